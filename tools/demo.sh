#!/usr/bin/env bash
# First run: builds the kit, makes a small Maximus BBS and a small TBBS BBS in
# the build tree, moves the users across with userexp and userimp, and shows
# what came across. Run it from anywhere: bash tools/demo.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# A fixed seed, picked because its eight users show most of what the kit
# handles: a barred user, a deleted one, commas in names, cities and
# passwords, a lower-case name, a level above 10, users without ANSI or IBM.
readonly users_seed=262
readonly users_count=8
readonly old_users=3
readonly log_seed=7

section() {
  printf '\n==== %s ====\n\n' "$1"
}

# The programs draw their screen on the terminal when there is one and clear
# it first, which would wipe this demo's own output. In a session of their
# own they have no terminal, so their screen comes to standard error, here,
# in order, just as it does in CI.
run_program() {
  if command -v setsid >/dev/null; then
    setsid -w "$@" </dev/null 2>&1
  else
    "$@" </dev/null
  fi
}

# Runs a program in a directory; the demo stops when it fails.
run_in() {
  local directory="$1"
  shift
  local status=0
  (cd "$directory" && run_program "$@") || status=$?
  if [[ $status -ne 0 ]]; then
    echo "$(basename "$1") ended with exit code $status" >&2
    exit 1
  fi
}

# shellcheck source=tools/build_release.sh
source "$root/tools/build_release.sh"

section "Building the release preset"
build_release
bin="build/release"
userexp="$root/$bin/exporter/userexp"
userimp="$root/$bin/importer/userimp"
genusers="$root/$bin/tools/genusers"
makelog="$root/$bin/tools/makelog"
userview="$root/$bin/viewer/userview"
echo "Built userexp, userimp, userview and the sample tools in $bin/"

demo="build/demo"
rm -rf "$demo"
mkdir -p "$demo/maximus"
"$genusers" "$users_count" "$users_seed" realistic "$demo/maximus/USER.BBS"
"$makelog" "$old_users" "$log_seed" "$demo/tbbs"

section "The Maximus side: userview $demo/maximus/USER.BBS"
"$userview" "$demo/maximus/USER.BBS"

tbbs_before="$(ls -l "$demo/tbbs")"

section "Running userexp users.txt in $demo/maximus"
run_in "$demo/maximus" "$userexp" users.txt

section "The transfer file $demo/maximus/users.txt (every line ends CR LF)"
sed 's/\r$//' "$demo/maximus/users.txt" | cat -n

cp "$demo/maximus/users.txt" "$demo/tbbs/input.txt"

section "Looking before leaping: userimp --check in $demo/tbbs"
status=0
(cd "$demo/tbbs" && "$userimp" --check) || status=$?
# 1 only says that something deserves a look; the sample holds such users.
if [[ $status -gt 1 ]]; then
  echo "userimp --check ended with exit code $status" >&2
  exit 1
fi

section "Running userimp in $demo/tbbs (it reads input.txt)"
run_in "$demo/tbbs" "$userimp"

section "$demo/tbbs before the import"
printf '%s\n' "$tbbs_before"
section "$demo/tbbs after the import"
ls -l "$demo/tbbs"

section "The new user log: userview $demo/tbbs/USERLOG.BBS"
"$userview" "$demo/tbbs/USERLOG.BBS"

# Maximus 3.x keeps 460-byte records, and stores some passwords only as an
# MD5 digest; those users get a new password, and the screen counts them.
mkdir -p "$demo/maximus3"
"$genusers" --maximus3 "$users_count" "$users_seed" realistic \
  "$demo/maximus3/USER.BBS"

section "Running userexp users.txt on a Maximus 3.x USER.BBS in $demo/maximus3"
run_in "$demo/maximus3" "$userexp" users.txt

section "The transfer file $demo/maximus3/users.txt"
sed 's/\r$//' "$demo/maximus3/users.txt" | cat -n

section "Done"
cat <<EOF
The sample directories stay in the build tree:
  $root/$demo/maximus
      USER.BBS and the transfer file users.txt
  $root/$demo/maximus3
      a Maximus 3.x USER.BBS and its transfer file users.txt
  $root/$demo/tbbs
      the new USERLOG.BBS and USERLOG.PTR, the input.txt they were made
      from, and ULOGBBS.BAK and ULOGPTR.BAK, the backups of the old log

To run the programs there again by hand (on a terminal they clear the
screen and show a running count; Esc or Ctrl-C stops them):
  cd $root/$demo/maximus
  $userexp users.txt
  cp users.txt ../tbbs/input.txt
  cd ../tbbs
  $userimp --check
  $userimp
  $userview USERLOG.BBS

To list the users of any of the files: $userview FILE (--csv for scripts)
To put back a fresh TBBS directory: $makelog $old_users $log_seed $root/$demo/tbbs
For other sample users:             $genusers COUNT SEED realistic USER.BBS
For Maximus 3.x sample users:       $genusers --maximus3 COUNT SEED realistic USER.BBS
EOF
