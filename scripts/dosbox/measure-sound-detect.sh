#!/usr/bin/env bash
# How often the loader's Sound Blaster / FM detection finds DOSBox's card.
#
#   measure-sound-detect.sh [-n RUNS] SNDPROBE.COM [SPEED...]
#
# For each SPEED (a DBX_CYCLES value: a number for cycles=fixed N, or max;
# default: max 200000) one headless DOSBox session (machine DBX_MACHINE,
# default svga_s3; SB16 at 220h, OPL auto) runs SNDPROBE.COM RUNS times
# (default 64) and prints one line:
#   SPEED  found F of RUNS  [other results: COUNT x RESULT ...]
# "found" is a run that reported DSP and FM chip at 220h ("6 220"). Exits 1
# when a speed had a run that did not find both.
#
# SNDPROBE.COM (built as build/tests/dosbox/SNDPROBE.COM) is the loader's own
# detect_sound object with a small start and report around it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

runs=64
if [ "${1:-}" = -n ]; then runs=${2:?-n needs a count}; shift 2; fi
probe=${1:?usage: measure-sound-detect.sh [-n RUNS] SNDPROBE.COM [SPEED...]}
shift
[ -f "$probe" ] || dbx_die "$probe: no such file"
[ $# -gt 0 ] || set -- max 200000

status=0
for speed in "$@"; do
  # A subshell per session: dbx_init's EXIT trap cleans each one up.
  (
    DBX_CYCLES=$speed
    dbx_init
    cp "$probe" "$DBX_C/SNDPROBE.COM"
    {
      printf '@echo off\r\n'
      for i in $(seq "$runs"); do printf 'SNDPROBE.COM >> C:\\OUT.TXT\r\n'; done
    } >"$DBX_C/RUN.BAT"
    printf 'call RUN.BAT\r\nexit\r\n' | dbx_write_config "${DBX_MACHINE:-svga_s3}" test
    dbx_start headless
    dbx_wait_exit $((30 + runs)) "the probe runs did not end"
    [ -f "$DBX_C/OUT.TXT" ] || dbx_die "no C:\\OUT.TXT written at $speed"
    tr -d '\r' <"$DBX_C/OUT.TXT" | awk -v speed="$speed" -v runs="$runs" '
      { n++; if ($0 == "6 220") found++; else other[$0]++ }
      END {
        line = sprintf("%-8s found %d of %d", speed, found, runs)
        if (n != runs) line = line sprintf(" (%d reports)", n)
        for (r in other) line = line sprintf("  %d x \"%s\"", other[r], r)
        print line
        exit !(found == runs && n == runs)
      }'
  ) || status=1
done
exit "$status"
