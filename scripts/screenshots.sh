#!/usr/bin/env bash
# Remakes every screenshot the README shows from the current code, as a screen shows it: the
# tests that take the pictures run on a virtual X screen (Xvfb) under a window manager (openbox)
# and grab the screen where each window lies, so what one paint leaves for the next, a window's
# frame and a prompt over its window are in the picture as a user would see them.
#
#   bash scripts/screenshots.sh        # pictures into docs/screenshots/
#
# BUILD_DIR (default build/) is the build folder, VANTRIQ_SCREENSHOT_DIR the pictures' folder,
# JOBS the build's parallel jobs (default 3). Needs Xvfb and openbox (scripts/install-deps.sh
# installs both).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${VANTRIQ_SCREENSHOT_DIR:-$root/docs/screenshots}"

for tool in Xvfb openbox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "screenshots: $tool is missing; bash scripts/install-deps.sh installs it" >&2
    exit 1
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "${JOBS:-3}" --target vantriq_ui_tests

# A display number nobody uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
work="$(mktemp -d)"
touch "$work/started"
xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 2400x1400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
if [ ! -e "/tmp/.X11-unix/X$display" ]; then
  echo "screenshots: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 1

# The tests that take the README's pictures (and the review pictures beside them).
filter='*Screenshot*:UcDevErrorSimTest.MainWindowShowsTheLitPanels:UcServoParamEthTest.ReviewPicture'
mkdir -p "$out"
# Each test in a process of its own, as CTest runs them: no test's windows lie over another's.
mapfile -t tests < <("$build/tests/vantriq_ui_tests" --gtest_list_tests --gtest_filter="$filter" |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
failed=0
for test in "${tests[@]}"; do
  echo "screenshots: $test"
  if ! (cd "$work" && QT_QPA_PLATFORM=xcb VANTRIQ_SCREENSHOT_DIR="$out" \
    "$build/tests/vantriq_ui_tests" --gtest_filter="$test" >"$work/test.log" 2>&1); then
    echo "screenshots: $test failed:" >&2
    tail -n 40 "$work/test.log" >&2
    failed=1
  fi
done
# Pictures the README shows that no test made are stale.
missing=0
while read -r shot; do
  made="$out/$(basename "$shot")"
  if [ ! -f "$made" ] || [ "$made" -ot "$work/started" ]; then
    echo "screenshots: $shot was not remade" >&2
    missing=1
  fi
done < <(grep -o 'docs/screenshots/[A-Za-z0-9_.-]*\.png' "$root/README.md" | sort -u)
if [ "$failed" -ne 0 ] || [ "$missing" -ne 0 ]; then
  exit 1
fi
echo "screenshots: every picture of the README remade in $out"
