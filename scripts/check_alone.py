#!/usr/bin/env python3
"""Fails when a source file of a unity tree compiles only beside the files before it in its
batch: every file must compile on its own.

Compiling each of the tree's files by itself costs about two and a half times the whole
AddressSanitizer tree, far beyond the test command's budget, so the check first finds the files
that may lean on a neighbour, and compiles those alone (-fsyntax-only, with the tree's own
command). A file is suspect when it names, unqualified, one of our namespace-scope names (a
function, type, alias, constant, using-declaration or macro) that it could find from its
namespaces, but none of whose declarations is in the file or the headers it includes; when it
uses a third-party namespace (fmt, nlohmann, asio, spdlog, httplib, gtest's testing) or gtest's
macros without including that library; when it writes chrono or string literals without a
using-directive for them; or when a header it includes hands out a std::unique_ptr to a class
it only declares, whose definition the file does not see. A file that leans on something else
of a neighbour (an overload, a specialisation, a standard header) slips through; --all compiles
every file alone and finds those too.

Usage: scripts/check_alone.py [BUILD_TREE] [--all] [-j JOBS]
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

STRIP = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    r'|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*',
    re.S | re.M)
TOKEN = re.compile(r'[A-Za-z_]\w*|::|->|&&|\d[\w.\']*|[.(){}<>*&=,;\[\]]')
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
UNIQUE_RETURN = re.compile(r'unique_ptr<\s*([A-Za-z_]\w*)\s*>\s*[A-Za-z_]\w*\s*\(')
USING_NAMESPACE = re.compile(r'\busing\s+namespace\s+([\w:]+)\s*;')
FORWARD = re.compile(r'\b(?:class|struct)\s+([A-Za-z_]\w*)\s*;')
CHRONO_LITERAL = re.compile(r'^\d[\d\']*(ns|us|ms|s|min|h)$')
KEYWORDS = set("""alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t
class co_await co_return co_yield concept const consteval constexpr constinit const_cast continue
decltype default delete do double dynamic_cast else enum explicit export extern false float for
friend goto if inline int long mutable namespace new noexcept not nullptr operator or private
protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef typeid
typename union unsigned using virtual void volatile wchar_t while override final""".split())
TYPE_KEYWORDS = {'void', 'bool', 'char', 'int', 'long', 'short', 'unsigned', 'signed', 'float', 'double', 'auto',
                 'wchar_t', 'char8_t', 'char16_t', 'char32_t'}
USING_NAME = re.compile(r'\busing\s+(?:typename\s+)?[\w:]*::(\w+)\s*;')
# The kinds of namespace-scope names a file can lean on.
KINDS = {'function', 'prototype', 'class', 'struct', 'union', 'enum', 'typedef', 'variable',
         'externvar', 'alias', 'name', 'macro'}
# Third-party namespaces and the include paths that bring them.
THIRD_PARTY = {'fmt': ('fmt/', 'spdlog/'), 'nlohmann': ('nlohmann/',), 'asio': ('asio',),
               'spdlog': ('spdlog/',), 'httplib': ('httplib',), 'testing': ('gtest/', 'gmock/')}
GTEST_MACROS = re.compile(r'^(TEST|TEST_F|TEST_P|EXPECT_[A-Z_]+|ASSERT_[A-Z_]+|SCOPED_TRACE)$')
LITERAL_NAMESPACES = ('std', 'std::literals', 'std::chrono', 'std::chrono_literals', 'std::literals::chrono_literals',
                      'std::string_literals', 'std::string_view_literals', 'std::literals::string_view_literals',
                      'std::literals::string_literals')


def read(path):
    with open(path, errors='replace') as f:
        return f.read()


def unanonymous(scope):
    return '::'.join(p for p in scope.split('::') if p and not p.startswith('__anon'))


class Tree:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.sources = []  # (file, directory, arguments)
        self.parsed = {}
        for entry in json.loads(read(os.path.join(self.build, 'compile_commands.json'))):
            args = shlex.split(entry['command'])
            if os.path.basename(args[0]) == 'ccache':
                args = args[1:]
            src = entry['file']
            files = re.findall(r'#include "([^"]+)"', read(src)) if '/Unity/' in src else [src]
            for f in files:
                self.sources.append((f, entry['directory'], args))
        self.closures = {}
        self.resolved = {}

    def shown(self, path):
        return os.path.relpath(path, ROOT if path.startswith(ROOT + os.sep) else self.build)

    def ours(self, path):
        return path.startswith(ROOT + os.sep) or path.startswith(self.build + os.sep)

    def parse(self, path):
        if path not in self.parsed:
            text = read(path)
            code = STRIP.sub(' ', text)
            self.parsed[path] = (INCLUDE.findall(text), TOKEN.findall(code), code)
        return self.parsed[path]

    def resolve(self, quote, name, here, dirs):
        key = (quote, name, here if quote == '"' else None, dirs)
        if key not in self.resolved:
            found = None
            for d in ([here] if quote == '"' else []) + list(dirs):
                p = os.path.normpath(os.path.join(d, name))
                if os.path.isfile(p):
                    found = p
                    break
            self.resolved[key] = found
        return self.resolved[key]

    def closure(self, path, args):
        dirs = include_dirs(args)
        key = (path, dirs)
        if key in self.closures:
            return self.closures[key]
        own, system, todo = set(), set(), [path]
        while todo:
            f = todo.pop()
            if f in own:
                continue
            own.add(f)
            for quote, name in self.parse(f)[0]:
                found = self.resolve(quote, name, os.path.dirname(f), dirs)
                if found and self.ours(found):
                    todo.append(found)
                else:
                    system.add(name)
        self.closures[key] = (own, system)
        return own, system


def include_dirs(args):
    dirs = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ('-I', '-isystem', '-iquote'):
            dirs.append(args[i + 1])
            i += 2
            continue
        if a.startswith('-I'):
            dirs.append(a[2:])
        i += 1
    return tuple(dirs)


def read_tags(files):
    """Namespace-scope names by name: [(file, scope, kind)], and each file's namespaces, the
    classes it defines and the members of its classes."""
    out = subprocess.run(['ctags', '-L', '-', '--languages=C++', '--kinds-C++=*', '--fields=+nKZ',
                          '--extras=-F', '--output-format=json', '-f', '-'],
                         input='\n'.join(sorted(files)), capture_output=True, text=True, check=True).stdout
    names = collections.defaultdict(list)
    namespaces = collections.defaultdict(set)
    defined = collections.defaultdict(set)
    members = collections.defaultdict(set)
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get('_type') != 'tag':
            continue
        path = os.path.normpath(tag['path'] if os.path.isabs(tag['path']) else os.path.join(ROOT, tag['path']))
        kind, scope = tag.get('kind'), unanonymous(tag.get('scope', ''))
        if kind == 'namespace':
            namespaces[path].add(unanonymous((scope + '::' if scope else '') + tag['name']))
        if tag.get('scopeKind') == 'namespace':
            namespaces[path].add(scope)
        elif tag.get('scopeKind') in ('class', 'struct', 'union', 'enum'):
            members[path].add(tag['name'])
        if kind in ('class', 'struct'):
            defined[path].add(tag['name'])
        if kind in KINDS and tag.get('scopeKind') in (None, 'namespace'):
            names[tag['name']].append((path, scope, kind))
    return names, namespaces, defined, members


def visible(scope, namespaces):
    return not scope or any(n == scope or n.startswith(scope + '::') for n in namespaces)


def suspects(tree):
    for f, _, args in tree.sources:
        if tree.ours(f):
            tree.closure(f, args)
    every = set().union(*(own for own, _ in tree.closures.values())) if tree.closures else set()
    names, namespaces, defined, members = read_tags(every)
    found = {}
    # A header is read once for all the files that include it.
    matches = {}

    def found_in(pattern, header):
        if (pattern, header) not in matches:
            matches[pattern, header] = set(pattern.findall(tree.parse(header)[2]))
        return matches[pattern, header]

    for f, _, args in tree.sources:
        if not tree.ours(f):
            continue
        own, system = tree.closure(f, args)
        opened = set(namespaces[f]) | set().union(*(found_in(USING_NAMESPACE, h) for h in own))
        seen_defined = set().union(*(defined[h] for h in own))
        seen_members = set().union(*(members[h] for h in own))
        # The names a namespace in view ends or goes on with: our own testing helpers' namespaces.
        in_view = {part for h in own for n in namespaces[h] for part in (n.split('::')[1:] or [n])}
        seen_scopes = {}

        def in_sight(scope):
            if scope not in seen_scopes:
                seen_scopes[scope] = visible(scope, opened)
            return seen_scopes[scope]
        tokens = tree.parse(f)[1]
        # Names the file declares itself: after a type (or auto), before what a declaration goes on with.
        local = {t for i, t in enumerate(tokens[1:-1], 1)
                 if ((tokens[i - 1][:1].isalpha() or tokens[i - 1][:1] == '_') and tokens[i - 1] not in KEYWORDS
                     or tokens[i - 1] in TYPE_KEYWORDS or tokens[i - 1] in ('>', '*', '&', '&&'))
                 and tokens[i + 1] in ('=', '{', ';', ',', ')', '(', '[', ':')}
        local |= set().union(*(found_in(USING_NAME, h) for h in own))
        why = set()
        for i, t in enumerate(tokens):
            prev = tokens[i - 1] if i else ''
            nxt = tokens[i + 1] if i + 1 < len(tokens) else ''
            if t[0].isdigit():
                if CHRONO_LITERAL.match(t) and not any(u in LITERAL_NAMESPACES for u in opened):
                    why.add('the literal ' + t)
                continue
            if not (t[0].isalpha() or t[0] == '_') or t in KEYWORDS or prev in ('::', '.', '->'):
                continue
            # A namespace of ours of that name (our own testing helpers) is found as any other name.
            ours_too = t in in_view
            if (nxt == '::' and t in THIRD_PARTY and not ours_too and
                    not any(s.startswith(p) for s in system for p in THIRD_PARTY[t])):
                why.add(t + '::')
            if GTEST_MACROS.match(t) and not any(s.startswith(('gtest/', 'gmock/')) for s in system):
                why.add(t)
            # A name right after a type is being declared here; a member of a class in view is
            # most likely what an unqualified use inside its member functions means.
            if (prev[:1].isalpha() or prev[:1] == '_') and prev not in KEYWORDS or t in seen_members or t in local:
                continue
            decls = [d for d in names.get(t, ()) if (in_sight(d[1]) or d[2] == 'macro')
                     and (nxt in ('(', '<') or d[2] not in ('function', 'prototype'))]
            if decls and not any(d[0] in own for d in decls):
                why.add(t)
        for h in own:
            for cls in found_in(UNIQUE_RETURN, h):
                if cls in found_in(FORWARD, h) and cls not in seen_defined:
                    why.add('a std::unique_ptr to the undefined ' + cls)
        if why:
            found[f] = sorted(why)
    return found


def compile_alone(tree, files, jobs):
    commands = {f: (d, a) for f, d, a in tree.sources}

    def run(f):
        directory, args = commands[f]
        cmd, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ('-o', '-c', '-MF', '-MT', '-MQ'):
                skip = True
                continue
            if a in ('-MD', '-MMD'):
                continue
            cmd.append(a)
        result = subprocess.run(cmd + ['-fsyntax-only', f], cwd=directory, capture_output=True, text=True)
        return f, result.returncode, result.stderr

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(run, sorted(files)))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('build', nargs='?', default=os.path.join(ROOT, 'build', 'asan'))
    parser.add_argument('--all', action='store_true', help='compile every source alone')
    parser.add_argument('-j', '--jobs', type=int, default=2)
    parser.add_argument('--list', action='store_true', help='only list the suspects and why')
    args = parser.parse_args(argv)
    tree = Tree(args.build)
    if args.all:
        checked = {f: [] for f, _, _ in tree.sources if tree.ours(f)}
    else:
        checked = suspects(tree)
    if args.list:
        for f, why in sorted(checked.items()):
            print(tree.shown(f), ', '.join(why[:8]))
        return 0
    failed = 0
    for f, status, errors in compile_alone(tree, checked, args.jobs):
        if status != 0:
            failed += 1
            print(f'{tree.shown(f)} does not compile on its own'
                  + (f' (it names {", ".join(checked[f][:6])})' if checked[f] else '') + ':', file=sys.stderr)
            print(errors, file=sys.stderr)
    total = sum(1 for f, *_ in tree.sources if tree.ours(f))
    print(f'check_alone: {len(checked)} of {total} files compiled alone, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
