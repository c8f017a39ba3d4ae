# Sourced by the demo and the benchmark: builds the release preset, showing
# the build's own output only when it fails.

quietly() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "failed: $*" >&2
    exit 1
  fi
  rm -f "$log"
}

build_release() {
  echo "Building the release programs in build/release (about 3 minutes on" \
    "two processors the first time, seconds after) ..." >&2
  quietly cmake --preset release
  quietly cmake --build --preset release --parallel 2
}
