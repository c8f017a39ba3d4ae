#!/usr/bin/env bash
# Builds the packages of the release build and checks their contents: the
# .deb (listed with dpkg-deb -c) and the .tar.gz hold the three programs,
# their compressed manual pages, the docs and the copyright file, lintian
# finds no error in the .deb, and `cmake --install` into an empty prefix
# puts everything where it belongs.
set -euo pipefail

cd "$(dirname "$0")/.."
make --no-print-directory package >/dev/null

failures=0
fail() {
  echo "check_package: $*" >&2
  failures=$((failures + 1))
}

version="$(sed -n 's/^#define USERKIT_VERSION "\(.*\)"$/\1/p' \
  build/release/generated/userkit_version.h)"
[ -n "$version" ] || fail "no version in build/release/generated/userkit_version.h"

programs=(userexp userimp userview)
expected=()
for p in "${programs[@]}"; do
  expected+=("bin/$p" "share/man/man1/$p.1.gz")
done
expected+=(share/doc/userkit/README.md share/doc/userkit/formats.md
  share/doc/userkit/copyright share/doc/userkit/changelog.gz)

# ---- the .deb
deb=(build/release/userkit_"${version}"_*.deb)
if [ ! -f "${deb[0]}" ]; then
  fail "no .deb of version $version in build/release"
else
  listing="$(dpkg-deb -c "${deb[0]}")"
  echo "${deb[0]}:"
  echo "$listing" | awk '{print "  " $1 " " $NF}'
  for f in "${expected[@]}"; do
    grep -q -- " \./usr/$f\$" <<<"$listing" || fail "${deb[0]} lacks /usr/$f"
  done
  for p in "${programs[@]}"; do
    grep -q -- "^-rwxr-xr-x .* \./usr/bin/$p\$" <<<"$listing" ||
      fail "/usr/bin/$p in ${deb[0]} is not an executable file"
  done
  [ "$(dpkg-deb -f "${deb[0]}" Version)" = "$version" ] ||
    fail "${deb[0]} does not carry version $version"
  # Each package named once in Depends.
  depends="$(dpkg-deb -f "${deb[0]}" Depends)"
  echo "  Depends: $depends"
  doubled="$(tr ',' '\n' <<<"$depends" | awk '{print $1}' | sort | uniq -d)"
  [ -z "$doubled" ] || fail "${deb[0]} names $doubled twice in Depends"
  # Debian's own judgement: errors fail the check, warnings are shown, and
  # the programs are built with Debian's hardening flags.
  echo "lintian ${deb[0]}:"
  if ! lintian --fail-on error "${deb[0]}" 2>&1 | sed 's/^/  /'; then
    fail "lintian finds errors in ${deb[0]}"
  fi
  hardening="$(lintian --pedantic -I "${deb[0]}" 2>&1 | grep hardening- || true)"
  [ -z "$hardening" ] || fail "lintian finds the programs unhardened: $hardening"
fi

# ---- the .tar.gz
tgz=(build/release/userkit-"${version}"-*.tar.gz)
if [ ! -f "${tgz[0]}" ]; then
  fail "no .tar.gz of version $version in build/release"
else
  listing="$(tar -tzf "${tgz[0]}")"
  for f in "${expected[@]}"; do
    grep -q -- "/$f\$" <<<"$listing" || fail "${tgz[0]} lacks $f"
  done
fi

# ---- cmake --install into an empty prefix, and the programs run from it
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "cmake --install did not put $f into the prefix"
done
for p in "${programs[@]}"; do
  out="$("$prefix/bin/$p" --version)" || fail "$p --version failed"
  [ "$out" = "$p (userkit) $version" ] ||
    fail "$p --version says '$out', not '$p (userkit) $version'"
done
if command -v man >/dev/null; then
  for p in "${programs[@]}"; do
    MANPATH="$prefix/share/man" man -w "$p" >/dev/null 2>&1 ||
      fail "man does not find $p in the installed prefix"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "check_package: $failures failures" >&2
  exit 1
fi
echo "check_package: the packages and the installed tree hold the three programs, their manual pages, the docs and the copyright file; lintian finds no error (version $version)"
