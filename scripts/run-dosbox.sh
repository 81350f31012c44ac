#!/usr/bin/env bash
# Starts build/LOADER.EXE in a DOSBox window on one emulated adapter:
#
#   scripts/run-dosbox.sh [vesa|et4000|paradise|et3000|vga]    (default vesa)
#
# The emulated PC has a Sound Blaster 16 at 220h with its FM chip. DOSBox runs
# on a scratch copy of the program mounted as C:, with its own config and HOME,
# so the user's DOSBox settings are neither read nor changed. After the loader
# the DOS prompt stays, with the credits on screen: close the window or type
# exit. Environment: LOADER (default build/LOADER.EXE), DBX_CYCLES.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dosbox/lib.sh"

adapter=${1:-vesa}
machine=$(dbx_machine_for_adapter "$adapter") ||
  { echo "run-dosbox: unknown adapter '$adapter' (vesa, et4000, paradise, et3000, vga)" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "run-dosbox: no X display${DISPLAY:+ at $DISPLAY}; preview on the emulated PC instead: build/pcsim run build/LOADER.EXE --png out/" >&2
  exit 1
fi

loader=${LOADER:-$root/build/LOADER.EXE}
[ -f "$loader" ] || { echo "run-dosbox: $loader not found; build it with make" >&2; exit 1; }

dbx_init
cp "$loader" "$DBX_C/LOADER.EXE"
printf 'LOADER.EXE\r\n' | dbx_write_config "$machine" window
echo "run-dosbox: $adapter ($machine), Sound Blaster 16 at 220h; close the window or type exit when done" >&2
dbx_start audible
status=0
wait "$DBX_PID" || status=$?
DBX_PID=
[ "$status" = 0 ] || { echo "run-dosbox: DOSBox failed: $(tail -3 "$DBX_DIR/dosbox.log")" >&2; exit 1; }
