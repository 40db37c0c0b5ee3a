#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build (with the benchmarks built
# but not run, and a 30 s soak of the serial link) with its tests under a comma-decimal locale, a
# clang AddressSanitizer + UndefinedBehaviorSanitizer build of the test programs and the fuzz
# targets with the tests under the users' own locale, a ThreadSanitizer build of the core, engine
# and UI tests, and the fuzz targets run from the AddressSanitizer build. Prints the time of each
# stage at the end (bench/README.md keeps the measured ones). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# stage <title>: closes the stage before and starts the next, for the times printed at the end.
stage_names=()
stage_times=()
stage_begin=$SECONDS
stage() {
  if [ ${#stage_names[@]} -gt ${#stage_times[@]} ]; then
    stage_times+=($((SECONDS - stage_begin)))
  fi
  stage_begin=$SECONDS
  if [ $# -gt 0 ]; then
    stage_names+=("$1")
    echo "== $1"
  fi
}

stage "install packages"
bash scripts/install-deps.sh

jobs=$(nproc)
# Most tests spend their time waiting on a simulated drive, bus or window, not computing: the
# plain suite uses about a core for every eight tests it runs at once. Four tests a core keep the
# cores busy, as many as the memory holds at half a gigabyte a test (a sanitizer build's window
# tests take up to 0.4 GB), and never fewer than one a core.
mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
test_jobs=$((4 * jobs))
if [ $((mem_kb / 500000)) -lt "$test_jobs" ]; then
  test_jobs=$((mem_kb / 500000))
fi
if [ "$test_jobs" -lt "$jobs" ]; then
  test_jobs=$jobs
fi
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

stage "format"
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror

stage "layers: no file includes a header of a folder above its own"
bash scripts/check-layers.sh

stage "plain build (with the benchmarks)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRIQ_BENCH=ON
cmake --build build -j "$jobs"

# Under a locale whose decimal separator is a comma: every number the tool reads from or writes to
# a file keeps its fixed format whatever the user's locale.
stage "plain tests under de_DE.UTF-8"
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 ctest --test-dir build -j "$test_jobs" --timeout 300

stage "soak: 30 s of numbered frames from the simulated drive, paced, split and with garbage"
build/bench/SoakLink --seconds 30

# clang compiles this build in about half the time g++ takes, and the fuzz targets share it.
stage "AddressSanitizer + UndefinedBehaviorSanitizer build (clang, with the fuzz targets)"
cmake --preset asan
cmake --build build-asan -j "$jobs"

# Under the users' own locale (Chinese), with its text and number forms.
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests under zh_CN.UTF-8"
LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$test_jobs" --timeout 600

stage "ThreadSanitizer build of the core, engine and UI tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTRIQ_SANITIZE=thread \
  -DVANTRIQ_TESTS_ONLY=ON
cmake --build build-tsan -j "$jobs" --target vantriq_unit_tests vantriq_integration_tests \
  vantriq_ui_tests drivesim

stage "ThreadSanitizer tests"
# Every test runs here. Five hold a live simulated drive to its reply time-outs while the UI
# or a flood of replies is busy: beside other tests on a loaded machine this build's slow-down
# alone can let one of those waits run out, so they run after the rest, one at a time.
tsan_alone='^(ReadIntervals/WriteVerifyWhileAutoReadTest\.|WaitedRequestSimTest\.RepliesNobodyWaitsFor|ScreenshotTest\.OscilloscopeViewLiveTrace|UcDevErrorSimTest\.WriteWithReadBack|UcServoParamSimTest\.EnterWritesTheSetValue)'
export TSAN_OPTIONS="halt_on_error=1 history_size=7 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
ctest --test-dir build-tsan -L "core|engine|ui" -E "$tsan_alone" -j "$test_jobs" --timeout 600
ctest --test-dir build-tsan -L "core|engine|ui" -R "$tsan_alone" -j 1 --timeout 600
unset TSAN_OPTIONS

if [ -f "$root/scripts/fuzz.sh" ]; then
  stage "fuzz targets (run from the AddressSanitizer build)"
  bash "$root/scripts/fuzz.sh"
fi

stage
echo "== stage times (s)"
for i in "${!stage_names[@]}"; do
  printf '%6d  %s\n' "${stage_times[$i]}" "${stage_names[$i]}"
done
printf '%6d  total\n' "$SECONDS"
echo "== all tests passed"
