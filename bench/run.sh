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

scratch="$root/build/bench"
rm -rf "$scratch"
mkdir -p "$scratch/big" "$scratch/small"
cleanup() {
  if [[ "${BENCH_KEEP:-0}" != 1 ]]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
stats="$scratch/stats"

# Every timed run, of the programs and of the tools they are set against,
# goes to the same one processor when taskset is there: on a virtual
# machine a run that moves between processors took up to a third longer
# now and then, which moved the medians more than any change of the
# programs did.
pin=()
if [[ "${PIN:-1}" == 1 ]] && command -v taskset >/dev/null 2>&1 &&
  taskset -c "$(($(nproc) - 1))" true 2>/dev/null; then
  pin=(taskset -c "$(($(nproc) - 1))")
fi

# measure DIR STDOUT PROGRAM [ARGS...]: one run in DIR, with no terminal and
# the screen (standard error) discarded; prints "wall_seconds peak_kib
# cpu_seconds" (CPU: user and system together).
measure() {
  local dir="$1" out="$2"
  shift 2
  local status=0
  (cd "$dir" && "${pin[@]}" "$runstats" "$stats" "$@" </dev/null >"$out" \
    2>/dev/null) || status=$?
  if [[ $status -ne 0 ]]; then
    echo "$* in $dir ended with exit code $status" >&2
    exit 1
  fi
  local seconds peak_kib user system
  read -r seconds peak_kib _ user system <"$stats"
  awk -v w="$seconds" -v k="$peak_kib" -v u="$user" -v s="$system" \
    'BEGIN { printf "%s %s %.6f\n", w, k, u + s }'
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

load_before="$(load_average)"
echo "Generating $count and $small_count realistic users..."
"$genusers" "$count" "$seed" realistic "$scratch/big/USER.BBS"
"$genusers" "$small_count" "$seed" realistic "$scratch/small/USER.BBS"

# ---------------------------------------------------------------- export

echo "Export: $runs runs each of userexp and cat, after one untimed run..."
measure "$scratch/big" /dev/null "$userexp" out.txt >/dev/null
measure "$scratch/big" "$scratch/big/copy" cat USER.BBS >/dev/null
: >"$scratch/exp.times"
: >"$scratch/exp.cat"
for ((i = 0; i < runs; i++)); do
  rm -f "$scratch/big/out.txt" "$scratch/big/copy"
  measure "$scratch/big" /dev/null "$userexp" out.txt >>"$scratch/exp.times"
  measure "$scratch/big" "$scratch/big/copy" cat USER.BBS >>"$scratch/exp.cat"
done
rm -f "$scratch/big/copy"
# For scale: cat copies a file to a file inside the kernel (copy_file_range),
# never touching the bytes; through a pipe every byte passes through a
# program once, as it must for any converter.
: >"$scratch/exp.pipe"
for ((i = 0; i < runs; i++)); do
  measure "$scratch/big" /dev/null sh -c 'cat USER.BBS | cat > copy' \
    >>"$scratch/exp.pipe"
  rm -f "$scratch/big/copy"
done
# For scale: a plain user-space copy in 64 KiB blocks, the block size of the
# programs' own files.
: >"$scratch/exp.dd"
for ((i = 0; i < runs; i++)); do
  measure "$scratch/big" /dev/null dd if=USER.BBS of=copy bs=64K \
    >>"$scratch/exp.dd"
  rm -f "$scratch/big/copy"
done
transfer="$scratch/big/out.txt"
lines=$(($(wc -l <"$transfer") - 1))

# ---------------------------------------------------------------- import

echo "Import: $runs runs each of userimp and cat, after one untimed run..."
fresh_tbbs "$scratch/tbbs" "$transfer"
measure "$scratch/tbbs" /dev/null "$userimp" >/dev/null
# cat's input: a real file of the new log's size (not a sparse one, which
# would cost cat no reads).
mv "$scratch/tbbs/USERLOG.BBS" "$scratch/log.copy"
log_bytes=$(stat -c %s "$scratch/log.copy")
measure "$scratch" "$scratch/log.cat" cat log.copy >/dev/null
: >"$scratch/imp.times"
: >"$scratch/imp.cat"
for ((i = 0; i < runs; i++)); do
  fresh_tbbs "$scratch/tbbs" "$transfer"
  rm -f "$scratch/log.cat"
  measure "$scratch/tbbs" /dev/null "$userimp" >>"$scratch/imp.times"
  measure "$scratch" "$scratch/log.cat" cat log.copy >>"$scratch/imp.cat"
done
rm -f "$scratch/log.cat"
: >"$scratch/imp.dd"
for ((i = 0; i < runs; i++)); do
  measure "$scratch" /dev/null dd if=log.copy of=log.dd bs=64K \
    >>"$scratch/imp.dd"
  rm -f "$scratch/log.dd"
done
rm -f "$scratch/log.copy"

# ---------------------------------------------------------------- memory

echo "Memory: $small_count users, 3 runs of each program..."
: >"$scratch/exp.small"
: >"$scratch/imp.small"
for ((i = 0; i < 3; i++)); do
  measure "$scratch/small" /dev/null "$userexp" out.txt >>"$scratch/exp.small"
  fresh_tbbs "$scratch/tbbs.small" "$scratch/small/out.txt"
  measure "$scratch/tbbs.small" /dev/null "$userimp" >>"$scratch/imp.small"
done

# ---------------------------------------------------------------- report

load_after="$(load_average)"
exp_time=$(cut -d' ' -f1 "$scratch/exp.times" | median)
exp_cpu=$(cut -d' ' -f3 "$scratch/exp.times" | median)
exp_cat_cpu=$(cut -d' ' -f3 "$scratch/exp.cat" | median)
imp_cpu=$(cut -d' ' -f3 "$scratch/imp.times" | median)
imp_cat_cpu=$(cut -d' ' -f3 "$scratch/imp.cat" | median)
exp_cat=$(cut -d' ' -f1 "$scratch/exp.cat" | median)
exp_pipe=$(cut -d' ' -f1 "$scratch/exp.pipe" | median)
exp_pipe_cpu=$(cut -d' ' -f3 "$scratch/exp.pipe" | median)
exp_dd=$(cut -d' ' -f1 "$scratch/exp.dd" | median)
exp_dd_cpu=$(cut -d' ' -f3 "$scratch/exp.dd" | median)
imp_dd=$(cut -d' ' -f1 "$scratch/imp.dd" | median)
imp_dd_cpu=$(cut -d' ' -f3 "$scratch/imp.dd" | median)
imp_time=$(cut -d' ' -f1 "$scratch/imp.times" | median)
imp_cat=$(cut -d' ' -f1 "$scratch/imp.cat" | median)
exp_small_kib=$(cut -d' ' -f2 "$scratch/exp.small" | largest)
exp_big_kib=$(cut -d' ' -f2 "$scratch/exp.times" | largest)
imp_small_kib=$(cut -d' ' -f2 "$scratch/imp.small" | largest)
imp_big_kib=$(cut -d' ' -f2 "$scratch/imp.times" | largest)
cat_kib=$(cut -d' ' -f2 "$scratch/exp.cat" | largest)

time_row() {
  awk -v name="$1" -v what="$2" -v t="$3" -v c="$4" -v tc="$5" -v cc="$6" \
      -v target="$time_target" 'BEGIN {
    ratio = t / c
    printf "%-8s %-28s %8.3f %8.3f %7.2fx  %-4s (<= %.1fx) %8.3f %8.3f\n",
      name, what, t, c, ratio, ratio <= target ? "ok" : "MISS", target, tc, cc }'
}

# A row with no target: the program set against another way of moving
# the same bytes.
scale_row() {
  awk -v what="$1" -v t="$2" -v c="$3" -v tc="$4" -v cc="$5" 'BEGIN {
    printf "%-8s %-28s %8.3f %8.3f %7.2fx  %-14s %8.3f %8.3f\n",
      "(scale)", what, t, c, t / c, "no target", tc, cc }'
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
  echo "         every timed run on processor $(($(nproc) - 1)) (${pin[*]})"
else
  echo "         runs not pinned to a processor (PIN=0, or no taskset)"
fi
echo "Input:   $count users ($(stat -c %s "$scratch/big/USER.BBS") bytes of USER.BBS);"
echo "         $lines transfer lines ($(stat -c %s "$transfer") bytes; deleted users are not exported);"
echo "         new USERLOG.BBS $log_bytes bytes"
echo
echo "Load average (1 min) before and after: $load_before, $load_after on $(nproc) cores"
if awk -v a="$load_before" -v b="$load_after" 'BEGIN { exit !(a > 1 || b > 1) }'; then
  echo "  Other work was running: wall times are inflated, the CPU columns much less."
fi
echo
echo "Median of $runs runs (seconds); the target is on wall time"
printf '%-8s %-28s %8s %8s %8s  %-14s %8s %8s\n' \
  program "compared with" wall "copy" ratio target cpu "copy cpu"
time_row userexp "cat USER.BBS > copy" "$exp_time" "$exp_cat" "$exp_cpu" "$exp_cat_cpu"
scale_row "cat USER.BBS | cat > copy" "$exp_time" "$exp_pipe" "$exp_cpu" "$exp_pipe_cpu"
scale_row "dd bs=64K USER.BBS" "$exp_time" "$exp_dd" "$exp_cpu" "$exp_dd_cpu"
time_row userimp "cat (new USERLOG.BBS size)" "$imp_time" "$imp_cat" "$imp_cpu" "$imp_cat_cpu"
scale_row "dd bs=64K (new log's size)" "$imp_time" "$imp_dd" "$imp_cpu" "$imp_dd_cpu"
echo
echo "Peak resident memory (MiB; cat: $(awk -v k="$cat_kib" 'BEGIN { printf "%.2f", k / 1024 }'))"
printf '%-8s %13s %13s %9s   %s\n' program "$small_count users" "$count users" "diff KiB" target
memory_row userexp "$exp_small_kib" "$exp_big_kib"
memory_row userimp "$imp_small_kib" "$imp_big_kib"
