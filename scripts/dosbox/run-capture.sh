#!/usr/bin/env bash
# Runs LOADER.EXE once in DOSBox under a private Xvfb and keeps what it showed:
#
#   scripts/dosbox/run-capture.sh MACHINE OUTDIR
#
# MACHINE is a DOSBox machine type (svga_s3, vesa_nolfb, svga_et4000, ...) or
# one of the adapter names of run-dosbox.sh (vesa, et4000, paradise, et3000, vga).
# Once the screen has stopped changing (the picture is drawn) it is saved as
# OUTDIR/MACHINE.png, then Esc is pressed. After the run: OUTDIR/MACHINE.rc (the
# errorlevel), OUTDIR/MACHINE.out (standard output, when there was any) and
# OUTDIR/MACHINE-text.bin (the 80x25 text page left behind, char/attribute
# pairs; only when READSCR.COM is built). Environment: LOADER (default
# build/LOADER.EXE), READSCR (default build/tests/dosbox/READSCR.COM), DBX_*.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/dosbox/lib.sh"

[ $# -eq 2 ] || { echo "usage: run-capture.sh MACHINE OUTDIR" >&2; exit 2; }
machine=$(dbx_machine_for_adapter "$1") || machine=$1
out=$2
loader=${LOADER:-$root/build/LOADER.EXE}
readscr=${READSCR:-$root/build/tests/dosbox/READSCR.COM}
[ -f "$loader" ] || { echo "run-capture: $loader not found; build it with make" >&2; exit 1; }
mkdir -p "$out"

dbx_init
cp "$loader" "$DBX_C/LOADER.EXE"
{
  printf '@echo off\r\n'
  dbx_bat_ready_line
  printf 'LOADER.EXE > C:\\OUT.TXT\r\n'
  dbx_bat_record_errorlevel
  if [ -f "$readscr" ]; then printf 'READSCR.COM\r\n'; fi
} >"$DBX_C/RUN.BAT"
if [ -f "$readscr" ]; then cp "$readscr" "$DBX_C/READSCR.COM"; fi
printf 'call RUN.BAT\r\nexit\r\n' | dbx_write_config "$machine" test
dbx_start_xvfb
dbx_start
dbx_wait_window 10
dbx_wait_ready 10

# Two identical captures in a row: the draw is over. A program that ends by
# itself (the no-card path) leaves no picture.
prev=
dl=$(dbx_deadline 60)
while dbx_running; do
  f=$(dbx_capture 5 2>/dev/null) || break
  if [ -n "$prev" ] && cmp -s "$prev" "$f"; then
    cp "$f" "$out/$machine.png"
    echo "run-capture: screen saved after $(dbx_elapsed "$DBX_T0") s: $out/$machine.png ($(dbx_png_size "$f" | tr ' ' x))" >&2
    dbx_key_final Escape
    break
  fi
  prev=$f
  dbx_before "$dl" || { echo "run-capture: screen still changing after 60 s; pressing Esc" >&2; dbx_key_final Escape; break; }
  sleep 0.2
done
dbx_wait_exit 30 "the loader did not end after Esc"

dbx_errorlevel >"$out/$machine.rc"
note=
if [ -s "$DBX_C/OUT.TXT" ]; then
  cp "$DBX_C/OUT.TXT" "$out/$machine.out"
  note=", standard output in $out/$machine.out"
fi
if [ -f "$DBX_C/SCREEN.BIN" ]; then cp "$DBX_C/SCREEN.BIN" "$out/$machine-text.bin"; fi
echo "run-capture: errorlevel $(cat "$out/$machine.rc")$note" >&2
