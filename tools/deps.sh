#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed; installs the
# missing ones when run as root. Quiet when everything is there.
set -euo pipefail

# libtomlplusplus-dev reads NG's access class table (TOML). strace records
# the programs' file calls for the crash-state test; acl (setfacl, getfacl)
# and util-linux (setpriv) set up the ownership and permission tests;
# e2fsprogs (chattr) locks files for the tests of immutable and append-only
# files; python3 runs the crash-state test; the power-cut test also needs
# e2fsprogs (mkfs.ext4, e2fsck), xfsprogs (mkfs.xfs, xfs_repair),
# btrfs-progs (mkfs.btrfs, btrfs check), mount (losetup) and procps (pgrep).
packages=(cmake make g++ libgtest-dev libsqlite3-dev libtomlplusplus-dev strace acl util-linux e2fsprogs xfsprogs btrfs-progs mount procps python3 "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing the Debian packages ${missing[*]} (a minute or a few) ..." >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
