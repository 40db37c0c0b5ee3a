#!/usr/bin/env bash
# Fails when a source file includes a header of a folder above its own. The folders of src/, from
# the ground floor up; a file may include headers of its own folder and of those below it:
#   core     start-up services, settings, logging, conversions, number text, hand-over
#   records  the drive's records (parameters, status, feedback, the trace's and tests' records)
#   formats  the file formats (workbooks, CSV)
#   bus      the lines to the drives: the serial port, the EtherCAT master layer and its lock
#   stores   the parameter stores and their files
#   osc      the oscilloscope's models, files and the JSON form of its configurations
#   device   the engine (CAN) and the EtherCAT motion and link
#   ui       the pages and windows
#   app      the application: the owner of the one driver, start-up and shut-down
set -euo pipefail
cd "$(dirname "$0")/.."

floors=(core records formats bus stores osc device ui app)
declare -A rank
for i in "${!floors[@]}"; do
  rank[${floors[$i]}]=$i
done

status=0
while IFS= read -r file; do
  own=${file#src/}
  own=${own%%/*}
  if [ -z "${rank[$own]+set}" ]; then
    echo "check-layers: $file lies in src/$own, which is not one of the floors: ${floors[*]}"
    status=1
    continue
  fi
  while IFS= read -r included; do
    top=${included%%/*}
    if [ -n "${rank[$top]+set}" ] && [ "${rank[$top]}" -gt "${rank[$own]}" ]; then
      echo "check-layers: $file ($own) includes $included ($top, a floor above)"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard 'src/*.h' 'src/*.cpp')
exit "$status"
