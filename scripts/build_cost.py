#!/usr/bin/env python3
"""Reports what a build cost: the slowest translation units of a tree's last build (from its
ninja log) and the compiler time per thousand lines of our sources.

Usage: scripts/build_cost.py [build/release] [--top N] [--budget SECONDS] [--alone [SOURCE...]]

Measure on a clean build with a cold compiler cache (CCACHE_DISABLE=1 scripts/build.sh ...):
files served from the cache take milliseconds. A build runs more jobs than cores, so the log's
times are those of files sharing a core; --alone compiles each of our sources (or the ones
named) by itself, one at a time, and reports those times instead. Exits 1 when a file took
longer than the budget (default 8 s), so that a check can hold the line.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import time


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


def sources_and_commands(build):
    # A unity batch's command compiles each of its files alone when pointed at the file.
    commands = {}
    for entry in json.loads((build / 'compile_commands.json').read_text()):
        source = pathlib.Path(entry['file'])
        command = entry['command']
        # A compiler launcher (ccache) would answer from its cache.
        first, _, rest = command.partition(' ')
        if pathlib.Path(first).name == 'ccache':
            command = rest
        if '/Unity/' in entry['file'] and source.exists():
            for line in source.read_text().splitlines():
                m = re.match(r'#include "(.*)"', line)
                if m:
                    commands[m.group(1)] = (entry['directory'], command, entry['file'])
        else:
            commands[entry['file']] = (entry['directory'], command, entry['file'])
    return commands


def compile_alone(build, root, wanted, budget):
    commands = sources_and_commands(build)
    names = [str((root / w).resolve()) for w in wanted] or sorted(commands)
    times, failed = [], []
    for name in names:
        if name not in commands:
            print(f'build_cost: no command compiles {name}', file=sys.stderr)
            continue
        directory, command, compiled = commands[name]
        command = re.sub(r' -o \S+', ' -o /dev/null', command)
        command = re.sub(r' -MD -MT \S+ -MF \S+', '', command)
        command = command.replace(' -c ' + compiled, ' -c ' + name)
        start = time.monotonic()
        if subprocess.run(command, shell=True, cwd=directory).returncode != 0:
            failed.append(name)
        times.append((time.monotonic() - start, name))
    times.sort(reverse=True)
    for secs, name in times[:max(15, len([t for t in times if t[0] > budget]))]:
        print(f'  {secs:6.1f} s  {pathlib.Path(name).relative_to(root)}')
    over = [t for t in times if t[0] > budget]
    print(f'{len(times)} files compiled alone; {len(over)} over the budget of {budget:g} s')
    for name in failed:
        print(f'build_cost: {name} does not compile alone', file=sys.stderr)
    return 1 if over or failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('build', nargs='?', default='build/release')
    parser.add_argument('--top', type=int, default=15)
    parser.add_argument('--budget', type=float, default=8.0)
    parser.add_argument('--alone', nargs='*', metavar='SOURCE')
    args = parser.parse_args()
    root = pathlib.Path(__file__).resolve().parent.parent
    build = pathlib.Path(args.build)
    if not build.is_absolute():
        build = root / build
    if args.alone is not None:
        return compile_alone(build, root, args.alone, args.budget)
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
