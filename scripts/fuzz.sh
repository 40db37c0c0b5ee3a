#!/usr/bin/env bash
# Builds the libFuzzer targets in the clang AddressSanitizer + UndefinedBehaviorSanitizer build
# (the "asan" preset, build-asan: the same build whose test programs scripts/test.sh runs) and runs
# each one for VANTRIQ_FUZZ_SECONDS seconds (30 by default: the whole CI script stays inside its
# time on two cores; 60 for a longer run by hand). A target runs on one core, so as many run side by
# side as there are cores, each still for its whole time. Exits non-zero when a target finds a
# crash, a sanitizer report or a broken check; the input that caused it is kept in
# build-asan/artifacts.
#
# Corpus: each target starts from the committed inputs in tests/fuzz/corpus/<target> (so the short
# CI run begins where longer runs got to) and keeps what it finds in build-asan/corpus/<target>.
# A longer run by hand, ten minutes a target, that also merges back what adds coverage:
#   VANTRIQ_FUZZ_SECONDS=600 VANTRIQ_FUZZ_MERGE=1 bash scripts/fuzz.sh
# The merge (libFuzzer's -merge=1) adds to tests/fuzz/corpus/<target> only the inputs that reach
# code or branches the committed ones do not, the smallest of them for each; commit the new files
# while the whole of tests/fuzz/corpus stays under about 2 MB. An input that once crashed a target
# goes there too, once mended, beside the test that pins the fault.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${VANTRIQ_FUZZ_SECONDS:-30}
build=$root/build-asan
jobs=$(nproc)

cmake --preset asan
cmake --build "$build" -j "$jobs" --target vantriq_fuzz

mkdir -p "$build/artifacts" "$build/logs"

# fuzz_one <name>: runs one target, its output kept in build-asan/logs/<name>.log.
fuzz_one() {
  local name=$1
  local corpus=$build/corpus/$name
  local seeds=$root/tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$name-")
  [ -f "$root/tests/fuzz/$name.dict" ] && args+=(-dict="$root/tests/fuzz/$name.dict")
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # From the build folder: the engine's targets write the application log beside the working
  # directory, which must not be the source tree.
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/$name" "${args[@]}" "${dirs[@]}") >"$build/logs/$name.log" 2>&1
}

# finish <pid> <name>: waits for a running target and shows its output.
status=0
finish() {
  local rc=0
  wait "$1" || rc=$?
  echo "== fuzz $2 for ${seconds} s"
  cat "$build/logs/$2.log"
  if [ $rc -ne 0 ]; then
    echo "fuzz: $2 failed; see $build/artifacts"
    status=1
  elif [ "${VANTRIQ_FUZZ_MERGE:-0}" = 1 ]; then
    local seeds=$root/tests/fuzz/corpus/$2
    mkdir -p "$seeds"
    (cd "$build" && "$build/tests/fuzz/$2" -merge=1 "$seeds" "$build/corpus/$2")
  fi
}

pids=()
names=()
for source in tests/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  fuzz_one "$name" &
  pids+=($!)
  names+=("$name")
  # Once every core runs a target, the oldest is waited for before the next starts.
  if [ ${#pids[@]} -ge "$jobs" ]; then
    finish "${pids[0]}" "${names[0]}"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  finish "${pids[$i]}" "${names[$i]}"
done
exit $status
