#!/usr/bin/env bash
# Installs what is needed, builds the tool, the simulated drive, the simulated EtherCAT master
# library (beside the executable, where the tool loads it from) and the parameter database,
# starts the simulated drive on a pseudo-terminal and then the tool, with that pseudo-terminal
# offered as a serial port (VANTRIQ_EXTRA_PORTS). The tool starts in the build folder, which holds
# Config/Vantriq.db (the database is opened relative to the working directory). The simulated
# drive is stopped when the tool exits.
# Options for the simulated drive go in DRIVESIM_ARGS (see build/sim/drive/drivesim --help),
# e.g. DRIVESIM_ARGS="--id 1,2,5 --pace --split" scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Vantriq drivesim SoemDll vantriq_database

work=$(mktemp -d)
drivesim_pid=
cleanup() {
  if [ -n "$drivesim_pid" ]; then
    kill "$drivesim_pid" 2>/dev/null || true
    wait "$drivesim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2086 # DRIVESIM_ARGS is split into options on purpose
build/sim/drive/drivesim ${DRIVESIM_ARGS:-} >"$work/drivesim.out" &
drivesim_pid=$!

# The first line of its output is the pseudo-terminal's path.
port=
for _ in $(seq 50); do
  port=$(head -n 1 "$work/drivesim.out" 2>/dev/null || true)
  if [ -n "$port" ]; then
    break
  fi
  if ! kill -0 "$drivesim_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: the simulated drive did not start" >&2
  exit 1
fi
echo "run.sh: simulated drive on $port"

cd build
if [ ! -f Config/Vantriq.db ]; then
  echo "run.sh: build/Config/Vantriq.db is missing" >&2
  exit 1
fi
VANTRIQ_EXTRA_PORTS="$port${VANTRIQ_EXTRA_PORTS:+:$VANTRIQ_EXTRA_PORTS}" ./Vantriq "$@"
