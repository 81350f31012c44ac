#!/usr/bin/env bash
# Starts build/LOADER.EXE in a DOSBox window on one emulated adapter:
#
#   scripts/run-dosbox.sh [vesa|et4000|paradise|et3000|vga]    (default vesa)
#
# The emulated PC has a Sound Blaster 16 at 220h with its FM chip. DOSBox runs
# on a scratch copy of the program mounted as C:, with its own config and HOME,
# so the user's DOSBox settings are neither read nor changed, and plays
# through the host's sound output. After the loader the DOS prompt stays, with
# the credits on screen: close the window or type exit.
#
# Without an X display the show runs on the emulated PC instead (build/pcsim,
# same adapter, Sound Blaster at 220h, Esc after 30 s of waiting) and leaves
# picture.png, faded.png, credits.png and song.wav in PREVIEW (default
# build/preview). Environment: LOADER (default build/LOADER.EXE), PCSIM
# (default build/pcsim), PREVIEW, DBX_CYCLES.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dosbox/lib.sh"

adapter=${1:-vesa}
machine=$(dbx_machine_for_adapter "$adapter") ||
  { echo "run-dosbox: unknown adapter '$adapter' (vesa, et4000, paradise, et3000, vga)" >&2; exit 2; }
loader=${LOADER:-$root/build/LOADER.EXE}
[ -f "$loader" ] || { echo "run-dosbox: $loader not found; build it with make" >&2; exit 1; }

# The emulated PC's show: the screens as PNG, the music as WAV. The wait for
# Esc lasts 30 s, so the song plays that long before the fade.
preview_on_pcsim() {
  local pcsim=${PCSIM:-$root/build/pcsim} out=${PREVIEW:-$root/build/preview} f
  [ -x "$pcsim" ] || { echo "run-dosbox: $pcsim not found; build it with make" >&2; exit 1; }
  echo "run-dosbox: no X display${DISPLAY:+ at $DISPLAY}; running the show on the emulated PC ($adapter, Sound Blaster at 220h, 30 s of music)" >&2
  mkdir -p "$out"
  rm -f "$out/picture.png" "$out/faded.png" "$out/credits.png" "$out/song.wav"
  "$pcsim" run "$loader" --adapter "$adapter" --sound sb@220 --keys 'wait+30s:01,81' \
    --png "$out" --wav "$out/song.wav" ||
    { echo "run-dosbox: the emulated PC did not finish the show" >&2; exit 1; }
  for f in picture.png faded.png credits.png song.wav; do
    [ -f "$out/$f" ] && echo "$out/$f"
  done
  exit 0
}

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  preview_on_pcsim
fi

dbx_init
cp "$loader" "$DBX_C/LOADER.EXE"
printf 'LOADER.EXE\r\n' | dbx_write_config "$machine" window
echo "run-dosbox: $adapter ($machine), Sound Blaster 16 at 220h; close the window or type exit when done" >&2
dbx_start audible
status=0
wait "$DBX_PID" || status=$?
DBX_PID=
[ "$status" = 0 ] || { echo "run-dosbox: DOSBox failed: $(tail -3 "$DBX_DIR/dosbox.log")" >&2; exit 1; }
