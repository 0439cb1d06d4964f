#!/usr/bin/env python3
"""Writes the credits catalogue the program carries: the packages it ships (the Debian packages
of the libraries it links, with what those need in turn, the interface's npm packages and the
ONNX Runtime build fetched from npm) and the licence texts its credits name, read from the
licence files on the build machine.

Usage: generate_credits.py OUT.cpp LINKED_LIBRARIES.txt WEB_DIR ONNXRUNTIME_DIR [LICENCES_DIR]

With LICENCES_DIR it also writes there, for an installed program's documentation, each licence
text as <key>.txt and the package list as packages.json.
"""
import ctypes
import json
import os
import re
import subprocess
import sys

LIB_DIRS = ["/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib", "/lib"]
# Licence texts the build machine may lack: named with where they are published.
PUBLISHED = {
    "CC-BY-4.0": "Creative Commons Attribution 4.0 International Public License (CC BY 4.0).\n"
                 "The full legal text: https://creativecommons.org/licenses/by/4.0/legalcode\n",
    "NVIDIA-Open-Model-License": "NVIDIA Open Model License Agreement.\n"
                                 "The full text: https://www.nvidia.com/en-us/agreements/enterprise-software/"
                                 "nvidia-open-model-license/\n",
}


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=False).stdout


def find_library(name):
    for d in LIB_DIRS:
        p = os.path.join(d, name)
        if os.path.exists(p):
            return os.path.realpath(p)
    return None


def closure(names):
    found = set()
    for name in names:
        path = find_library(name)
        if not path:
            continue
        found.add(path)
        for line in run(["ldd", path]).splitlines():
            m = re.search(r"=>\s+(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
            if m:
                found.add(os.path.realpath(m.group(1)))
    return sorted(found)


def owning_packages(paths):
    # One query for every file (merged /usr: a file may be registered without its /usr).
    candidates = []
    for path in paths:
        candidates.append(path)
        if path.startswith("/usr/"):
            candidates.append(path[len("/usr"):])
    packages = set()
    for line in run(["dpkg", "-S", *candidates]).splitlines():
        if ": " not in line:
            continue
        for pkg in line.split(": ", 1)[0].split(","):
            packages.add(pkg.strip())
    return sorted(p for p in packages if p)


UNNAMED = "see the package's copyright file"
# A "License:" field's first line: the licence's short name, on that line alone. The blanks
# after the colon never reach past it, so an empty first line (a file that gives the licence
# as prose below it) names nothing rather than the prose's first words.
LICENSE_LINE = re.compile(r"^License:[ \t]*([^\n]*?)[ \t]*$", re.M)
LICENCE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+_~/-]*")
OPERATORS = {",", "and", "or", "&"}


def is_licence_expression(value):
    """Short licence names joined by and, or and commas ("GPL-2+ or AFL-2.1, and Expat"), the
    last perhaps "with <name> exception": what a machine-readable copyright file writes there.
    Prose that an older file puts on its "License:" line is none."""
    value = re.sub(r"\s+with\s+\S.*\s+exception$", "", value, flags=re.I)
    words = value.replace(",", " , ").split()
    if not words or words[0].lower() in OPERATORS or words[-1].lower() in OPERATORS:
        return False
    after_name = False
    for w in words:
        if w.lower() in OPERATORS:
            after_name = False
        elif after_name or not LICENCE_NAME.fullmatch(w):
            return False
        else:
            after_name = True
    return True


def licence_in(text):
    m = LICENSE_LINE.search(text)
    return m.group(1) if m and is_licence_expression(m.group(1)) else None


def licence_of_copyright(text):
    # The licence of the upstream files: the "Files: *" stanza of a machine-readable file, else
    # the file's first "License:" line.
    for stanza in re.split(r"\n[ \t]*\n", text):
        if re.search(r"^Files:[ \t]*\*[ \t]*$", stanza, re.M):
            return licence_in(stanza) or UNNAMED
    return licence_in(text) or UNNAMED


def debian_licence(package):
    base = package.split(":")[0]
    path = f"/usr/share/doc/{base}/copyright"
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return UNNAMED
    return licence_of_copyright(text)


def debian_rows(linked_file):
    names = [l.strip() for l in open(linked_file) if l.strip() and not l.startswith("#")]
    rows = []
    packages = owning_packages(closure(names))
    versions = {}
    for line in run(["dpkg-query", "-W", "-f=${Package}:${Architecture} ${Version}\n", *packages]).splitlines():
        name, _, version = line.partition(" ")
        versions[name] = version
        versions[name.split(":")[0]] = versions.get(name.split(":")[0], version)
    for package in packages:
        version = versions.get(package) or versions.get(package.split(":")[0])
        if not version:
            continue
        rows.append({"name": package.split(":")[0], "version": version, "license": debian_licence(package),
                     "ecosystem": "debian"})
    return rows


def npm_rows(web_dir):
    manifest = json.load(open(os.path.join(web_dir, "package.json")))
    rows = []
    for name in sorted(manifest.get("dependencies", {})):
        pkg = json.load(open(os.path.join(web_dir, "node_modules", name, "package.json")))
        rows.append({"name": name, "version": pkg["version"], "license": pkg.get("license", "UNKNOWN"),
                     "ecosystem": "npm"})
    return rows


class OrtApiBase(ctypes.Structure):
    _fields_ = [("GetApi", ctypes.c_void_p), ("GetVersionString", ctypes.CFUNCTYPE(ctypes.c_char_p))]


def onnxruntime_version(ort_dir):
    # The version of the very library the program links, as the library itself reports it.
    lib = ctypes.CDLL(os.path.join(ort_dir, "lib", "libonnxruntime.so"))
    lib.OrtGetApiBase.restype = ctypes.POINTER(OrtApiBase)
    return lib.OrtGetApiBase().contents.GetVersionString().decode()


def onnxruntime_row(ort_dir):
    # The upstream build, fetched from the npm registry (scripts/fetch_onnxruntime.sh), not a
    # Debian package.
    return {"name": "onnxruntime", "version": onnxruntime_version(ort_dir), "license": "MIT", "ecosystem": "npm"}


def mit_text(web_dir):
    # The MIT terms as the interface's framework ships them, without its authors' line.
    text = open(os.path.join(web_dir, "node_modules", "preact", "LICENSE"), encoding="utf-8").read()
    body = [l for l in text.splitlines() if not l.lower().startswith("copyright") and l.strip() != "The MIT License (MIT)"]
    return "MIT License\n\n" + "\n".join(body).strip() + "\n"


def texts(web_dir):
    out = {"MIT": mit_text(web_dir)}
    for key in ("Apache-2.0", "MPL-2.0", "CC-BY-4.0"):
        path = f"/usr/share/common-licenses/{key}"
        out[key] = open(path, encoding="utf-8").read() if os.path.exists(path) else PUBLISHED[key]
    out["NVIDIA-Open-Model-License"] = PUBLISHED["NVIDIA-Open-Model-License"]
    return out


def cpp_string(text):
    # Raw string pieces under the compiler's literal length limit.
    pieces = [text[i:i + 12000] for i in range(0, len(text), 12000)] or [""]
    return "\n".join(f'R"velto_credits({p})velto_credits"' for p in pieces)


def write_if_changed(path, content):
    if not os.path.exists(path) or open(path, encoding="utf-8").read() != content:
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)


def main():
    out, linked, web_dir, ort_dir = sys.argv[1:5]
    rows = debian_rows(linked) + npm_rows(web_dir) + [onnxruntime_row(ort_dir)]
    rows.sort(key=lambda r: (r["name"].encode(), r["version"]))
    packages = json.dumps(rows, separators=(",", ":"), ensure_ascii=False)
    if len(sys.argv) > 5:
        licences = sys.argv[5]
        os.makedirs(licences, exist_ok=True)
        for key, text in texts(web_dir).items():
            write_if_changed(os.path.join(licences, f"{key}.txt"), text)
        write_if_changed(os.path.join(licences, "packages.json"), json.dumps(rows, indent=1, ensure_ascii=False) + "\n")
    lines = ["// Generated by generate_credits.py from this machine's licence files; do not edit.",
             '#include "velto_app_lib/credits/credits_catalog.hpp"', "",
             "namespace velto_app_lib::credits {", "",
             "std::string_view packages_document() {",
             f"  static constexpr std::string_view kPackages = {cpp_string(packages)};",
             "  return kPackages;", "}", "",
             "std::optional<std::string_view> licence_text(std::string_view key) {"]
    for i, (key, text) in enumerate(texts(web_dir).items()):
        lines.append(f"  static constexpr std::string_view kText{i} = {cpp_string(text)};")
        lines.append(f'  if (key == "{key}") return kText{i};')
    lines += ["  return std::nullopt;", "}", "", "}  // namespace velto_app_lib::credits", ""]
    write_if_changed(out, "\n".join(lines))


if __name__ == "__main__":
    main()
