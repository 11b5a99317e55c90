#!/usr/bin/env python3
"""Builds manual.html at the repository root from docs/manual/manual_src.html.

Every <img src="..."> (a path relative to docs/manual/) is embedded as a
data: URI, so the manual is one self-contained file. A <figure data-optional>
whose picture does not exist yet is left out with a note on standard error;
any other missing picture is an error. Re-run after scripts/take_screenshots.sh.

    python3 scripts/build_manual.py [--check]

--check only reports whether manual.html is up to date (exit status 1 if not).
"""
import base64
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "docs" / "manual" / "manual_src.html"
TARGET = ROOT / "manual.html"

MIME = {".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".svg": "image/svg+xml"}
FIGURE = re.compile(r"[ \t]*<figure data-optional>.*?</figure>[ \t]*\n?", re.S)
IMG_SRC = re.compile(r'(<img\b[^>]*?\bsrc=")([^"]+)(")')
LOCAL_REF = re.compile(r'\b(?:src|href)="(?!#|https?:|mailto:|data:)([^"]+)"')


def picture(src: str) -> pathlib.Path:
    return (SOURCE.parent / src).resolve()


def drop_missing_figures(html: str) -> str:
    def keep(match: re.Match) -> str:
        sources = [m.group(2) for m in IMG_SRC.finditer(match.group(0))]
        missing = [s for s in sources if not picture(s).is_file()]
        if missing:
            print(f"build_manual: left out a figure, no picture yet: {', '.join(missing)}", file=sys.stderr)
            return ""
        return match.group(0)

    return FIGURE.sub(keep, html)


def embed(html: str) -> str:
    def data_uri(match: re.Match) -> str:
        path = picture(match.group(2))
        if not path.is_file():
            sys.exit(f"build_manual: missing picture {match.group(2)} ({path})")
        mime = MIME.get(path.suffix.lower())
        if mime is None:
            sys.exit(f"build_manual: unknown picture type {path.name}")
        encoded = base64.b64encode(path.read_bytes()).decode("ascii")
        return f"{match.group(1)}data:{mime};base64,{encoded}{match.group(3)}"

    return IMG_SRC.sub(data_uri, html)


def build() -> str:
    html = SOURCE.read_text(encoding="utf-8")
    html = embed(drop_missing_figures(html))
    local = LOCAL_REF.findall(html)
    if local:
        sys.exit(f"build_manual: references to local files remain: {', '.join(sorted(set(local)))}")
    return html


def main() -> int:
    html = build()
    if "--check" in sys.argv[1:]:
        current = TARGET.read_text(encoding="utf-8") if TARGET.is_file() else ""
        if current != html:
            print("build_manual: manual.html is out of date", file=sys.stderr)
            return 1
        return 0
    TARGET.write_text(html, encoding="utf-8", newline="\n")
    print(f"build_manual: wrote {TARGET.relative_to(ROOT)} ({len(html.encode('utf-8')) / 1000:.0f} kB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
