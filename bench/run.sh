#!/usr/bin/env bash
# Speed and memory of userexp and userimp on a large user base, each set
# against cat moving the same amount of data. See bench/README.md.
#
#   bash bench/run.sh            1,000,000 users, 5 timed runs of each
#   RUNS=9 COUNT=200000 bash bench/run.sh
#   BENCH_KEEP=1 bash bench/run.sh   leaves the scratch files in build/bench
#   PIN=0 bash bench/run.sh          lets the runs go to any processor
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

readonly runs="${RUNS:-5}"
readonly count="${COUNT:-1000000}"
readonly small_count=1000
readonly seed=1
readonly time_target=2.5
readonly memory_target_kib=8192
# Peak memory counts as "the same" for both sizes within this much; a few
# pages move between runs whatever the input.
readonly memory_slack_kib=256

# shellcheck source=tools/build_release.sh
source "$root/tools/build_release.sh"

echo "Building the release preset..."
build_release
bin="$root/build/release"
userexp="$bin/exporter/userexp"
userimp="$bin/importer/userimp"
genusers="$bin/tools/genusers"
makelog="$bin/tools/makelog"
runstats="$bin/tools/runstats"
if [[ ! -x "$runstats" ]]; then
  echo "runstats was not built (it needs a POSIX system); cannot measure." >&2
  exit 1
fi
# cat never syncs; the programs make what they wrote durable before they say
# they are done. The speed figures are taken with every sync made a no-op by
# eatmydata's library (the one its wrapper preloads, preloaded here directly,
# so the wrapper's own shell start-up stays out of the times); the durable
# runs are shown beside cat followed by "sync FILE".
if ! command -v eatmydata >/dev/null 2>&1; then
  echo "eatmydata is not installed: apt-get install eatmydata (make bench does)" >&2
  exit 1
fi
readonly no_syncs=libeatmydata.so

scratch="$root/build/bench"
rm -rf "$scratch"
mkdir -p "$scratch/big" "$scratch/small"
cleanup() {
  if [[ "${BENCH_KEEP:-0}" != 1 ]]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
stats="$scratch/stats"

# Every timed run, of the programs and of the tools they are set against,
# goes to the same processors when taskset is there: the last two (the
# programs move their file blocks on a second thread, which one processor
# would take turns with). Runs free to move among many processors varied
# more from run to run than a change of the programs did.
pin=()
processors="$(nproc)"
cpus="$(($(nproc) - 1))"
if (($(nproc) >= 2)); then cpus="$(($(nproc) - 2)),$cpus"; fi
if [[ "${PIN:-1}" == 1 ]] && command -v taskset >/dev/null 2>&1 &&
  taskset -c "$cpus" true 2>/dev/null; then
  pin=(taskset -c "$cpus")
  processors="$(($(nproc) >= 2 ? 2 : 1))"
fi

# measure DIR STDOUT PROGRAM [ARGS...]: one run in DIR, with no terminal and
# the screen (standard error) discarded; prints "wall_seconds peak_kib
# user_seconds system_seconds". PRELOAD, when set, is preloaded into it.
measure() {
  local dir="$1" out="$2"
  shift 2
  local status=0
  (cd "$dir" && LD_PRELOAD="${PRELOAD:-}" "${pin[@]}" "$runstats" "$stats" \
    "$@" </dev/null >"$out" 2>/dev/null) || status=$?
  if [[ $status -ne 0 ]]; then
    echo "$* in $dir ended with exit code $status" >&2
    exit 1
  fi
  local seconds peak_kib user system
  read -r seconds peak_kib _ user system <"$stats"
  echo "$seconds $peak_kib $user $system"
}

# The same, with every sync a no-op.
measure_fast() {
  PRELOAD="$no_syncs" measure "$@"
}

load_average() {
  cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo "?"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

largest() {
  sort -g | tail -n 1
}

# fresh_tbbs DIR TRANSFER: a TBBS directory as makelog lays it out, with the
# transfer file linked in as input.txt.
fresh_tbbs() {
  rm -rf "$1"
  "$makelog" 3 "$seed" "$1"
  ln "$2" "$1/input.txt" 2>/dev/null || cp "$2" "$1/input.txt"
}

file_system="$(stat -f -c %T "$scratch")"
if [[ "$file_system" == tmpfs ]]; then
  echo "WARNING: $scratch is on tmpfs, where cat itself is slow (page" >&2
  echo "allocation): every ratio comes out too kind. Use a disk." >&2
fi

load_before="$(load_average)"
echo "Generating $count and $small_count realistic users..."
"$genusers" "$count" "$seed" realistic "$scratch/big/USER.BBS"
"$genusers" "$small_count" "$seed" realistic "$scratch/small/USER.BBS"

# ---------------------------------------------------------------- export

echo "Export: $runs runs each of userexp and cat, after one untimed run..."
measure_fast "$scratch/big" /dev/null "$userexp" out.txt >/dev/null
measure_fast "$scratch/big" "$scratch/big/copy" cat USER.BBS >/dev/null
: >"$scratch/exp.times"
: >"$scratch/exp.cat"
for ((i = 0; i < runs; i++)); do
  rm -f "$scratch/big/out.txt" "$scratch/big/copy"
  measure_fast "$scratch/big" /dev/null "$userexp" out.txt >>"$scratch/exp.times"
  measure_fast "$scratch/big" "$scratch/big/copy" cat USER.BBS >>"$scratch/exp.cat"
done
rm -f "$scratch/big/copy"
# Durable: the program's own syncs, against cat and a sync of its copy.
: >"$scratch/exp.durable"
: >"$scratch/exp.cat.sync"
for ((i = 0; i < runs; i++)); do
  rm -f "$scratch/big/out.txt" "$scratch/big/copy"
  measure "$scratch/big" /dev/null "$userexp" out.txt >>"$scratch/exp.durable"
  measure "$scratch/big" /dev/null sh -c 'cat USER.BBS > copy && sync copy' \
    >>"$scratch/exp.cat.sync"
done
rm -f "$scratch/big/copy"
# For scale: cat copies a file to a file inside the kernel (copy_file_range),
# never touching the bytes; through a pipe every byte passes through a
# program once, as it must for any converter.
: >"$scratch/exp.pipe"
for ((i = 0; i < runs; i++)); do
  measure_fast "$scratch/big" /dev/null sh -c 'cat USER.BBS | cat > copy' \
    >>"$scratch/exp.pipe"
  rm -f "$scratch/big/copy"
done
# For scale: a plain user-space copy in 768 KiB blocks, the block size of the
# programs' own files.
: >"$scratch/exp.dd"
for ((i = 0; i < runs; i++)); do
  measure_fast "$scratch/big" /dev/null dd if=USER.BBS of=copy bs=768K \
    >>"$scratch/exp.dd"
  rm -f "$scratch/big/copy"
done
transfer="$scratch/big/out.txt"
lines=$(($(wc -l <"$transfer") - 1))

# ---------------------------------------------------------------- import

echo "Import: $runs runs each of userimp and cat, after one untimed run..."
fresh_tbbs "$scratch/tbbs" "$transfer"
measure_fast "$scratch/tbbs" /dev/null "$userimp" >/dev/null
# cat's input: a real file of the new log's size (not a sparse one, which
# would cost cat no reads).
mv "$scratch/tbbs/USERLOG.BBS" "$scratch/log.copy"
log_bytes=$(stat -c %s "$scratch/log.copy")
measure_fast "$scratch" "$scratch/log.cat" cat log.copy >/dev/null
: >"$scratch/imp.times"
: >"$scratch/imp.cat"
for ((i = 0; i < runs; i++)); do
  fresh_tbbs "$scratch/tbbs" "$transfer"
  rm -f "$scratch/log.cat"
  measure_fast "$scratch/tbbs" /dev/null "$userimp" >>"$scratch/imp.times"
  measure_fast "$scratch" "$scratch/log.cat" cat log.copy >>"$scratch/imp.cat"
done
rm -f "$scratch/log.cat"
: >"$scratch/imp.durable"
: >"$scratch/imp.cat.sync"
for ((i = 0; i < runs; i++)); do
  fresh_tbbs "$scratch/tbbs" "$transfer"
  rm -f "$scratch/log.cat"
  measure "$scratch/tbbs" /dev/null "$userimp" >>"$scratch/imp.durable"
  measure "$scratch" /dev/null sh -c 'cat log.copy > log.cat && sync log.cat' \
    >>"$scratch/imp.cat.sync"
done
rm -f "$scratch/log.cat"
: >"$scratch/imp.dd"
for ((i = 0; i < runs; i++)); do
  measure_fast "$scratch" /dev/null dd if=log.copy of=log.dd bs=768K \
    >>"$scratch/imp.dd"
  rm -f "$scratch/log.dd"
done
rm -f "$scratch/log.copy"

# ---------------------------------------------------------------- memory

echo "Memory: $small_count users, 3 runs of each program..."
: >"$scratch/exp.small"
: >"$scratch/imp.small"
for ((i = 0; i < 3; i++)); do
  measure_fast "$scratch/small" /dev/null "$userexp" out.txt >>"$scratch/exp.small"
  fresh_tbbs "$scratch/tbbs.small" "$scratch/small/out.txt"
  measure_fast "$scratch/tbbs.small" /dev/null "$userimp" >>"$scratch/imp.small"
done

# ---------------------------------------------------------------- report

load_after="$(load_average)"
exp_small_kib=$(cut -d' ' -f2 "$scratch/exp.small" | largest)
exp_big_kib=$(cut -d' ' -f2 "$scratch/exp.times" | largest)
imp_small_kib=$(cut -d' ' -f2 "$scratch/imp.small" | largest)
imp_big_kib=$(cut -d' ' -f2 "$scratch/imp.times" | largest)
cat_kib=$(cut -d' ' -f2 "$scratch/exp.cat" | largest)

# column FILE N: the median of column N of FILE.
column() {
  cut -d' ' -f"$2" "$1" | median
}

# row NAME WHAT PROGRAM_TIMES COPY_TIMES [TARGET]: the medians of wall, user
# and system time of the program and of the copy beside it, and the ratio of
# their wall times; with a target, ok or MISS.
row() {
  awk -v name="$1" -v what="$2" -v target="${5:-}" \
      -v t="$(column "$3" 1)" -v u="$(column "$3" 3)" -v s="$(column "$3" 4)" \
      -v c="$(column "$4" 1)" -v cu="$(column "$4" 3)" -v cs="$(column "$4" 4)" \
      'BEGIN {
    ratio = t / c
    verdict = target == "" ? "no target" : \
      sprintf("%-4s (<= %.1fx)", ratio <= target ? "ok" : "MISS", target)
    printf "%-8s %-31s %7.3f %7.3f %6.2fx  %-14s %6.3f %6.3f %6.3f %6.3f\n",
      name, what, t, c, ratio, verdict, u, s, cu, cs }'
}

# floor_row NAME PROGRAM_TIMES COPY_TIMES: the least wall time the program's
# own work allows, its CPU time (user and system, median) spread evenly over
# the processors it ran on, against the wall time the target allows. A floor
# above the target means no overlap of its threads can reach it here: only
# less work can.
floor_row() {
  awk -v name="$1" -v n="$processors" -v target="$time_target" \
      -v u="$(column "$2" 3)" -v s="$(column "$2" 4)" -v c="$(column "$3" 1)" \
      'BEGIN {
    floor = (u + s) / n; allowed = c * target
    printf "%-8s %13.3f %13.3f   %s\n", name, floor, allowed,
      floor <= allowed ? "within reach" : "out of reach on this machine" }'
}

memory_row() {
  awk -v name="$1" -v small="$2" -v big="$3" -v slack="$memory_slack_kib" \
      -v limit="$memory_target_kib" 'BEGIN {
    diff = big - small; if (diff < 0) diff = -diff
    same = diff <= slack
    under = small < limit && big < limit
    printf "%-8s %13.2f %13.2f %9d   %-4s (same within %d KiB, < %.0f MiB)\n",
      name, small / 1024, big / 1024, big - small,
      same && under ? "ok" : "MISS", slack, limit / 1024 }'
}

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
if ((${#pin[@]})); then
  echo "         every timed run on processors $cpus (${pin[*]})"
else
  echo "         runs not pinned to processors (PIN=0, or no taskset)"
fi
echo "Files:   $scratch ($file_system)"
echo "Input:   $count users ($(stat -c %s "$scratch/big/USER.BBS") bytes of USER.BBS);"
echo "         $lines transfer lines ($(stat -c %s "$transfer") bytes; deleted users are not exported);"
echo "         new USERLOG.BBS $log_bytes bytes"
echo
echo "Load average (1 min) before and after: $load_before, $load_after on $(nproc) cores"
if awk -v a="$load_before" -v b="$load_after" 'BEGIN { exit !(a > 1 || b > 1) }'; then
  echo "  Other work was running: wall times are inflated, the CPU columns much less."
fi
echo
echo "Median of $runs runs (seconds); the target is on wall time. Syncs made"
echo "no-ops by eatmydata except in the durable rows; c. = the copy beside it."
printf '%-8s %-31s %7s %7s %7s  %-14s %6s %6s %6s %6s\n' \
  program "compared with" wall copy ratio target user sys c.user c.sys
row userexp "cat USER.BBS > copy" "$scratch/exp.times" "$scratch/exp.cat" "$time_target"
row "(scale)" "dd bs=768K USER.BBS" "$scratch/exp.times" "$scratch/exp.dd"
row "(scale)" "cat USER.BBS | cat > copy" "$scratch/exp.times" "$scratch/exp.pipe"
row durable "cat USER.BBS > copy; sync copy" "$scratch/exp.durable" "$scratch/exp.cat.sync"
row userimp "cat (new USERLOG.BBS size)" "$scratch/imp.times" "$scratch/imp.cat" "$time_target"
row "(scale)" "dd bs=768K (new log's size)" "$scratch/imp.times" "$scratch/imp.dd"
row durable "cat, sync (new log's size)" "$scratch/imp.durable" "$scratch/imp.cat.sync"
echo
echo "Processor floor (seconds): CPU time / $processors processors, against $time_target x cat's wall time"
printf '%-8s %13s %13s   %s\n' program floor allowed verdict
floor_row userexp "$scratch/exp.times" "$scratch/exp.cat"
floor_row userimp "$scratch/imp.times" "$scratch/imp.cat"
echo
echo "Peak resident memory (MiB; cat: $(awk -v k="$cat_kib" 'BEGIN { printf "%.2f", k / 1024 }'))"
printf '%-8s %13s %13s %9s   %s\n' program "$small_count users" "$count users" "diff KiB" target
memory_row userexp "$exp_small_kib" "$exp_big_kib"
memory_row userimp "$imp_small_kib" "$imp_big_kib"
