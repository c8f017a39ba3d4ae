#!/usr/bin/env bash
# userview's peak memory on a small and a large user base: every listing
# must stay under 8 MiB whatever the size, and --compare within its stated
# bound (16 bytes a user of each file on top of a listing's memory).
#
#   bash bench/userview_memory.sh            # the release build, 1,000,000 users
#   BIN=build/default COUNT=100000 bash bench/userview_memory.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly small_count=1000
readonly big_count="${COUNT:-1000000}"
readonly listing_limit_kib=$((8 * 1024))

if [[ -z "${BIN:-}" ]]; then
  # shellcheck source=tools/build_release.sh
  source "$root/tools/build_release.sh"
  build_release
  bin="$root/build/release"
else
  bin="$(cd "$BIN" && pwd)"
fi
runstats="$bin/tools/runstats"

scratch="$root/build/userview_memory"
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
stats="$scratch/stats"

# make DIR COUNT: USER.BBS, the transfer file and USERLOG.BBS of COUNT users.
make_base() {
  local dir="$1" count="$2"
  mkdir -p "$dir"
  "$bin/tools/genusers" "$count" 42 realistic "$dir/USER.BBS"
  "$bin/tools/makelog" 3 7 "$dir" >/dev/null
  (cd "$dir" && setsid -w "$bin/exporter/userexp" USERS.TXT </dev/null \
    >/dev/null 2>&1)
  (cd "$dir" && setsid -w "$bin/importer/userimp" USERS.TXT </dev/null \
    >/dev/null 2>&1)
}

# peak DIR ARGS...: userview's peak resident memory in KiB, output discarded.
peak() {
  local dir="$1"
  shift
  local status=0
  (cd "$dir" && "$runstats" "$stats" "$bin/viewer/userview" "$@" \
    </dev/null >/dev/null 2>/dev/null) || status=$?
  if [[ $status -gt 1 ]]; then
    echo "userview $* ended with exit code $status" >&2
    exit 1
  fi
  local peak_kib
  read -r _ peak_kib _ <"$stats"
  echo "$peak_kib"
}

make_base "$scratch/small" "$small_count"
make_base "$scratch/big" "$big_count"

failed=0
printf '%-40s %12s %12s\n' "run" "$small_count users" "$big_count users"
for args in "USER.BBS" "--csv USER.BBS" "USERS.TXT" "USERLOG.BBS" \
  "--compare USER.BBS USERLOG.BBS"; do
  # shellcheck disable=SC2086
  small=$(peak "$scratch/small" $args)
  # shellcheck disable=SC2086
  big=$(peak "$scratch/big" $args)
  printf '%-40s %9s KiB %9s KiB\n' "userview $args" "$small" "$big"
  limit=$listing_limit_kib
  if [[ $args == --compare* ]]; then
    limit=$((listing_limit_kib + (2 * 16 * big_count + 1023) / 1024))
  fi
  if ((big > limit)); then
    echo "  over the limit of $limit KiB" >&2
    failed=1
  fi
done
exit "$failed"
