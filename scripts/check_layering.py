#!/usr/bin/env python3
"""Fails when a library includes a header of a library above it, or when folders of one
library include each other (directly or around a longer circle).

Libraries and what each may include are listed below; the layout picture in
docs/building.md draws the same order. Test code (tests, their support files and fixtures, test programs) may also
include the libraries its test program links. Folder circles are judged on the product code
alone: a test may reach into a neighbour folder's fixtures. Edges listed in
scripts/layering_allow.txt ("<library> <folder> -> <folder>") are left out of the circle
search; the file holds only circles that work under way removes.

Usage: scripts/check_layering.py [--graph] [--root DIR]
  --graph  also prints the library and folder edges
  --root   the checkout to check (default: the one holding this script)
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOW_FILE = "scripts/layering_allow.txt"

# Include root (a folder of the repository) -> library name.
LIBRARIES = {
    "base": "velto_base",
    "platform/interfaces": "velto_platform",
    "platform/linux": "velto_platform_linux",
    "platform/desktop": "velto_platform_desktop",
    "platform/fakes": "velto_platform_fakes",
    "text-normalisation": "velto_text_normalisation",
    "model-runners": "velto_model_runners",
    "asr": "velto_asr",
    "runtime-asset": "velto_runtime_asset",
    "stores": "velto_stores",
    "core": "velto_core",
    "relay": "velto_relay",
    "app": "velto_app_lib",
}

# What each library's product code may include besides itself (closed over below).
DEPS = {
    "velto_base": [],
    "velto_platform": [],
    "velto_platform_linux": ["velto_platform", "velto_base"],
    "velto_platform_desktop": ["velto_platform", "velto_base"],
    "velto_platform_fakes": ["velto_platform", "velto_base"],
    "velto_text_normalisation": ["velto_base"],
    "velto_model_runners": ["velto_base"],
    "velto_asr": ["velto_model_runners", "velto_base"],
    "velto_runtime_asset": ["velto_base"],
    "velto_stores": ["velto_base"],
    "velto_core": ["velto_stores", "velto_asr", "velto_text_normalisation", "velto_runtime_asset", "velto_platform"],
    "velto_relay": ["velto_base"],
    "velto_app_lib": ["velto_core", "velto_relay", "velto_platform_linux", "velto_platform_desktop"],
}

# What test code may include on top: the libraries its test program links.
TEST_DEPS = {
    "velto_base": [],
    "velto_platform_linux": [],
    "velto_platform_desktop": [],
    "velto_platform_fakes": [],
    "velto_asr": [],
    "velto_stores": [],
    "velto_runtime_asset": [],
    "velto_core": ["velto_platform_fakes", "velto_platform_linux"],
    "velto_app_lib": ["velto_platform_fakes"],
}

# Programs and folders that are no library's: the benchmarks, the model generators.
OUTSIDE = ("bench/", "tools/")

SOURCE = re.compile(r"\.(cpp|hpp|h|cc|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
TEST_FILE = re.compile(r"(_test|_test_support)\.(cpp|hpp)$|(^|/)test_support\.hpp$|(^|/)testing/")


def closure(deps):
    out = {}

    def visit(lib, seen):
        for d in deps.get(lib, []):
            if d not in seen:
                seen.add(d)
                visit(d, seen)
        return seen

    for lib in deps:
        out[lib] = visit(lib, set())
    return out


def library_of(rel):
    best = None
    for root in LIBRARIES:
        if rel.startswith(root + "/") and (best is None or len(root) > len(best)):
            best = root
    return best


def folder_of(rel, root):
    """The folder a file belongs to for the circle check: the first two folders below the
    library's root (velto_core/llm for velto_core/llm/local_runtime/x.cpp)."""
    parts = os.path.relpath(rel, root).split("/")[:-1]
    parts = [p for p in parts if p != "fuzz"]
    return "/".join(parts[:2]) if len(parts) >= 2 else None


def source_files(root_dir):
    for dirpath, dirnames, filenames in os.walk(root_dir):
        rel_dir = os.path.relpath(dirpath, root_dir)
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and d not in ("build", "node_modules")
                       and not (rel_dir == "." and d.startswith("build"))]
        for f in filenames:
            if SOURCE.search(f):
                rel = os.path.normpath(os.path.join(rel_dir, f))
                yield rel


def resolve(files, include, rel):
    """The repository path of an include, or None for a system or generated header."""
    local = os.path.normpath(os.path.join(os.path.dirname(rel), include))
    if local in files:
        return local
    for root in LIBRARIES:
        candidate = os.path.join(root, include)
        if candidate in files:
            return candidate
    return None


def load_allowed_edges(root_dir):
    path = os.path.join(root_dir, ALLOW_FILE)
    edges = set()
    if not os.path.exists(path):
        return edges
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r"(\S+)\s+(\S+)\s*->\s*(\S+)", line)
            if not m:
                sys.exit(f"{ALLOW_FILE}:{n}: expected \"<library> <folder> -> <folder>\"")
            edges.add(m.groups())
    return edges


def circles(graph):
    """The strongly connected components of more than one folder (Tarjan's algorithm)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def connect(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            connect(v)
    return out


def main(argv):
    show_graph = "--graph" in argv
    root_dir = argv[argv.index("--root") + 1] if "--root" in argv else ROOT
    product_may = closure(DEPS)
    allowed_edges = load_allowed_edges(root_dir)
    problems = []
    lib_edges = defaultdict(set)
    folder_edges = defaultdict(lambda: defaultdict(set))  # library -> folder -> {folder}
    edge_example = {}
    files = set(source_files(root_dir))
    for rel in sorted(files):
        if rel.startswith(OUTSIDE):
            continue
        root = library_of(rel)
        if root is None:
            continue
        lib = LIBRARIES[root]
        is_test = bool(TEST_FILE.search(rel))
        may = set(product_may[lib]) | {lib}
        if is_test:
            for extra in TEST_DEPS.get(lib, []):
                may |= product_may[extra] | {extra}
        with open(os.path.join(root_dir, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            target = resolve(files, include, rel)
            if target is None:
                continue
            target_root = library_of(target)
            if target_root is None:
                continue
            target_lib = LIBRARIES[target_root]
            if target_lib != lib:
                lib_edges[lib].add(target_lib)
            if target_lib not in may:
                problems.append(f"{rel}: includes \"{include}\" of {target_lib}, which {lib}"
                                f"{' tests' if is_test else ''} may not use")
                continue
            if target_lib == lib and not is_test:
                a, b = folder_of(rel, root), folder_of(target, root)
                if a and b and a != b:
                    folder_edges[lib][a].add(b)
                    edge_example.setdefault((lib, a, b), f"{rel} includes \"{include}\"")

    used_allowances = set()
    for lib, graph in sorted(folder_edges.items()):
        kept = {a: {b for b in bs if (lib, a, b) not in allowed_edges} for a, bs in graph.items()}
        used_allowances |= {(lib, a, b) for a, bs in graph.items() for b in bs if (lib, a, b) in allowed_edges}
        for component in circles(kept):
            members = set(component)
            lines = [f"  {edge_example[(lib, a, b)]}" for a in component for b in sorted(kept.get(a, ()))
                     if b in members]
            problems.append(f"{lib}: folders {', '.join(component)} include each other:\n" + "\n".join(lines))
    for lib, a, b in sorted(allowed_edges - used_allowances):
        problems.append(f"{ALLOW_FILE}: {lib} {a} -> {b} is no longer included: remove it")

    if show_graph:
        for lib in sorted(lib_edges):
            print(f"{lib} -> {', '.join(sorted(lib_edges[lib]))}")
        for lib, graph in sorted(folder_edges.items()):
            for a in sorted(graph):
                print(f"  {lib} {a} -> {', '.join(sorted(graph[a]))}")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check_layering: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
