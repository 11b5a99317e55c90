#!/usr/bin/env python3
"""Checks the include graph of src/ against the layering of docs/ARCHITECTURE.md.

Fails on an include of a folder above the including file's own, on a folder
that has no place in the layering, and on a test of the operating system or
the processor (#if on Q_OS_WIN, _WIN32, __linux__, ...) outside src/platform.

    scripts/check_layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

# Bottom first: each folder may include its own and the ones before it.
LAYERS = ["platform", "utils", "config", "quarantine", "account", "scanner",
          "watch", "history", "schedule", "protection", "headless", "gui", "main.cpp"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
CONDITION = re.compile(r'^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)')
SYSTEM_MACRO = re.compile(
    r'\b(Q_OS_\w+|Q_PROCESSOR_\w+|_WIN32|_WIN64|WIN32|_WINDOWS|__WINDOWS__|__CYGWIN__|__MINGW32__|__MINGW64__|'
    r'_MSC_VER|__linux__|__linux|linux|__gnu_linux__|__unix__|__unix|unix|__APPLE__|__MACH__|__FreeBSD__|'
    r'__NetBSD__|__OpenBSD__|__ANDROID__|__GLIBC__|__x86_64__|__amd64__|__i386__|_M_X64|_M_AMD64|_M_IX86|'
    r'__aarch64__|_M_ARM64|__arm__|__SSE\w*__|__AVX\w*__|__SHA__)\b')


def layer_of(src, path):
    rel = path.relative_to(src)
    return rel.parts[0] if len(rel.parts) > 1 else rel.name


def check(root):
    src = root / "src"
    rank = {name: i for i, name in enumerate(LAYERS)}
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        rel = path.relative_to(root)
        own = layer_of(src, path)
        if path.suffix != ".in" and own not in rank:
            problems.append(f"{rel}: the folder {own} has no place in the layering")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            included = INCLUDE.match(line)
            if included and own in rank:
                target = included.group(1)
                if target not in rank:
                    problems.append(f"{rel}:{number}: includes {target}/, which has no place in the layering")
                elif rank[target] > rank[own]:
                    problems.append(f"{rel}:{number}: {own} includes {target}/, a layer above it")
            condition = CONDITION.match(line)
            if condition and own != "platform" and SYSTEM_MACRO.search(condition.group(2)):
                problems.append(f"{rel}:{number}: asks which system it runs on outside src/platform: {line.strip()}")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) in the layering of {root / 'src'}")
        return 1
    print("The layering holds: no upward include, no system test outside src/platform.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
