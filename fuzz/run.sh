#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, address and undefined-
# behaviour sanitizers) in build/fuzz, writes their seed tables, replays the
# inputs kept in fuzz/regressions and fuzzes each target for a while.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS is the fuzzing time of each target (default 30); the targets are
# data_open key_open key_tree memo_chain table_check (default all), run
# one after the other. The corpus grows in build/fuzz/corpus/<target> and
# is kept between runs; a failing input is left in
# build/fuzz/artifacts/<target>.
# Any crash, sanitizer report or input that runs for more than 5 seconds
# (a walk that goes round a loop; every input takes milliseconds) fails
# the script.
# VDL_FUZZ_ARGS adds libFuzzer options (e.g. "-jobs=4 -workers=4").
# VDL_FUZZ_SEED is the random seed of the mutations (default 1, so that a
# run from an empty corpus takes the same path each time, as CI's does; 0
# lets libFuzzer pick one).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(data_open key_open key_tree memo_chain table_check)
build=${VDL_FUZZ_BUILD:-build/fuzz}
jobs=${VDL_FUZZ_BUILD_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

# The driver syncs what it writes; in memory that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

seeds="$build/seeds"
rm -rf "$seeds"
"$build/make_seeds" "$seeds"

# Runs a target, shows the lines that matter of its output, and stops the
# script when it fails (the whole output is shown then).
run_target() {
  local log=$1
  shift
  local rc=0
  "$@" >"$log" 2>&1 || rc=$?
  grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|Executed|SUMMARY)" "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "fuzz: ${1##*/} failed ($rc); its log is $log" >&2
    exit 1
  fi
}

for target in "${targets[@]}"; do
  exe="$build/${target}_fuzz"
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    echo "== fuzz $target: regressions"
    # Each ran slowly or crashed once; now each must take well under a second.
    run_target "$build/$target-regressions.log" "$exe" -runs=1 -timeout=3 -rss_limit_mb=2048 "fuzz/regressions/$target"/*
  fi
  echo "== fuzz $target: ${seconds}s"
  # shellcheck disable=SC2086
  run_target "$build/$target.log" "$exe" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -seed="${VDL_FUZZ_SEED:-1}" -artifact_prefix="$artifacts/" ${VDL_FUZZ_ARGS:-} "$corpus" "$seeds/$target"
done
echo "fuzz: no crash"
