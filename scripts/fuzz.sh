#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (the main build uses g++) and runs each one
# for VANTRIQ_FUZZ_SECONDS seconds (30 by default: ten targets keep the whole CI script inside its
# time on two cores; 60 for a longer run by hand). Exits non-zero when a target finds a crash, a
# sanitizer report or a broken check; the input that caused it is kept in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${VANTRIQ_FUZZ_SECONDS:-30}
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTRIQ_FUZZ=ON -DVANTRIQ_TESTS_ONLY=ON
cmake --build "$build" -j "$(nproc)" --target vantriq_fuzz

mkdir -p "$build/artifacts"
status=0
for source in tests/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  corpus=$build/corpus/$name
  seeds=$root/tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$name-")
  [ -f "$root/tests/fuzz/$name.dict" ] && args+=(-dict="$root/tests/fuzz/$name.dict")
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== fuzz $name for ${seconds} s"
  # From the build folder: the engine's targets write the application log beside the working
  # directory, which must not be the source tree.
  if ! (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/$name" "${args[@]}" "${dirs[@]}"); then
    echo "fuzz: $name failed; see $build/artifacts"
    status=1
  fi
done
exit $status
