#!/usr/bin/env python3
"""Reports what a build cost: the slowest translation units of a tree's last build (from its
ninja log) and the compiler time per thousand lines of our sources.

Usage: scripts/build_cost.py [build/release] [--top N] [--budget SECONDS]

Measure on a clean build with a cold compiler cache (CCACHE_DISABLE=1 scripts/build.sh ...):
files served from the cache take milliseconds. Exits 1 when a file took longer than the
budget (default 8 s), so that a check can hold the line.
"""
import argparse
import pathlib
import subprocess
import sys


def last_build(log_path):
    # .ninja_log v5: start_ms end_ms mtime output hash; a rebuilt output appears again later.
    entries = {}
    for line in log_path.read_text().splitlines():
        if line.startswith('#'):
            continue
        parts = line.split('\t')
        if len(parts) < 4:
            continue
        start, end, output = int(parts[0]), int(parts[1]), parts[3]
        entries[output] = (end - start) / 1000.0
    return entries


def batch_size(build, output):
    # CMake writes a unity batch as a source of #include lines beside its object.
    if '/Unity/' not in output:
        return 1
    source = build / output.removesuffix('.o')
    if not source.exists():
        return 1
    return max(1, sum(1 for line in source.read_text().splitlines() if line.startswith('#include')))


def source_lines(root):
    files = subprocess.run(['git', '-C', str(root), 'ls-files', '*.cpp', '*.hpp'], check=True,
                           capture_output=True, text=True).stdout.split()
    return sum(sum(1 for _ in open(root / f, 'rb')) for f in files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('build', nargs='?', default='build/release')
    parser.add_argument('--top', type=int, default=15)
    parser.add_argument('--budget', type=float, default=8.0)
    args = parser.parse_args()
    root = pathlib.Path(__file__).resolve().parent.parent
    build = pathlib.Path(args.build)
    if not build.is_absolute():
        build = root / build
    log = build / '.ninja_log'
    if not log.exists():
        sys.exit(f'build_cost: no ninja log in {build}')
    entries = last_build(log)
    objects = {k: v for k, v in entries.items() if k.endswith('.o')}
    compile_s = sum(objects.values())
    lines = source_lines(root)
    print(f'{len(objects)} files compiled in {compile_s:.0f} s of compiler time; '
          f'{lines} lines: {compile_s / (lines / 1000):.1f} s per thousand lines')
    # A unity batch compiles several files at once: its budget is theirs together.
    batch = {k: batch_size(build, k) for k in objects}
    print(f'slowest files (budget {args.budget:g} s each, a unity batch that many times its files):')
    for out, secs in sorted(objects.items(), key=lambda kv: -kv[1])[:args.top]:
        name = out.split('.dir/', 1)[-1].removesuffix('.o')
        if batch[out] > 1:
            target = out.split('/CMakeFiles/', 1)[-1].split('.dir/', 1)[0]
            name = f'{target}: {name.removeprefix("Unity/")} ({batch[out]} files)'
        print(f'  {secs:6.1f} s  {name}')
    over = [k for k, v in objects.items() if v > args.budget * batch[k]]
    if over:
        print(f'{len(over)} files over the budget')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
