#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a while (default 30 seconds) from
# the seed corpus in fuzz/corpus. New inputs go to a scratch copy, so the
# checked-in corpus only changes when someone copies a finding there.
#   bash tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in text_to_int maximus_roundtrip transfer_reader access_classes; do
  mkdir -p "$scratch/$target"
  echo "== $target: ${seconds}s"
  # A failing input is kept under build/fuzz, named after its target.
  status=0
  build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" \
    -artifact_prefix="build/fuzz/${target}-" -print_final_stats=1 \
    "$scratch/$target" "fuzz/corpus/$target" >"$scratch/$target.log" 2>&1 ||
    status=$?
  grep -E '^(Done|SUMMARY|==[0-9]+==ERROR)' "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$scratch/$target.log" >&2
    echo "$target found a failing input: build/fuzz/${target}-*" >&2
    exit 1
  fi
done
