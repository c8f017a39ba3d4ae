#!/usr/bin/env python3
"""Checks that the Windows package holds the three programs, the license and
the docs: the Windows README, in CR LF line ends and without the Linux
commands, and the file formats."""
import sys
import zipfile

WANTED = ("userexp.exe", "userimp.exe", "userview.exe", "README.txt",
          "LICENSE.txt", "docs/formats.md")
# What a Windows sysop cannot run.
LINUX_ONLY = ("apt ", "make ", "man ")


def main():
    if len(sys.argv) != 2:
        print("usage: check_zip.py PACKAGE.zip", file=sys.stderr)
        return 2
    package = zipfile.ZipFile(sys.argv[1])
    names = package.namelist()
    missing = [w for w in WANTED
               if not any(n.endswith("/" + w) for n in names)]
    if missing:
        print(f"check_zip: {sys.argv[1]} lacks {', '.join(missing)}",
              file=sys.stderr)
        return 1
    readme = package.read(next(n for n in names if n.endswith("/README.txt")))
    problems = []
    if readme.count(b"\n") != readme.count(b"\r\n"):
        problems.append("README.txt has line ends other than CR LF")
    problems += [f"README.txt mentions {word.strip()!r}" for word in LINUX_ONLY
                 if word.encode() in readme]
    if any(n.endswith("/README.md") for n in names):
        problems.append("the Linux README.md is in the package")
    if problems:
        print(f"check_zip: {sys.argv[1]}: {'; '.join(problems)}",
              file=sys.stderr)
        return 1
    print(f"check_zip: {sys.argv[1]} holds the three programs and the "
          "Windows docs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
