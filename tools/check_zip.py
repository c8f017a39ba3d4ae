#!/usr/bin/env python3
"""Checks that the Windows package holds the three programs and the docs."""
import sys
import zipfile

WANTED = ("userexp.exe", "userimp.exe", "userview.exe", "README.md",
          "docs/formats.md")


def main():
    if len(sys.argv) != 2:
        print("usage: check_zip.py PACKAGE.zip", file=sys.stderr)
        return 2
    names = zipfile.ZipFile(sys.argv[1]).namelist()
    missing = [w for w in WANTED
               if not any(n.endswith("/" + w) for n in names)]
    if missing:
        print(f"check_zip: {sys.argv[1]} lacks {', '.join(missing)}",
              file=sys.stderr)
        return 1
    print(f"check_zip: {sys.argv[1]} holds the three programs and the docs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
