#!/usr/bin/env bash
# End-to-end runs of LOADER.EXE in DOSBox under a private Xvfb.
#
#   dosbox_test.sh CASE MACHINE
#
# CASE:
#   early_esc  Esc pressed during the draw (on a slower emulated CPU) does not
#              stop it: the picture is completed (seen during the fade, which
#              changes only the colours), then the run ends; errorlevel 0.
#   picture    the screen, captured while the loader waits, equals the stored
#              picture and palette; Esc; errorlevel 0.
#   nocard     no supported adapter: the exact no-card message on standard
#              output and its exit code.
#   keys       keys other than Esc during the wait change nothing; Esc ends it,
#              and afterwards the BIOS keyboard buffer holds that Esc alone.
#   music      the FM music on one Sound Blaster set-up, from DOSBox's raw OPL
#              capture: the emulated PC's notes, or silence (tests/dosbox/music.sh;
#              settings after MACHINE).
#   credits    the text screen right after the run: a blank row 0 and the
#              stored credits rows 0-23 below it, the cursor at row 23 column
#              0, the unread Esc in the keyboard buffer; errorlevel 0.
#   sound      the loader's sound detection (SNDPROBE.COM) finds the SB16 at
#              220h, DSP and FM chip, in each of 64 runs at cycles=max and at
#              cycles=fixed 200000 (fast CPUs, where 64 FM status reads alone
#              pass before the chip's timer has run out).
#
# Environment: LOADER (LOADER.EXE), ASSETS (directory with picture.bin,
# palette.bin, credits.bin), SCREEN_CHECK (the compare tool), READSCR
# (READSCR.COM), SNDPROBE (SNDPROBE.COM), MUSIC_CHECK and MUSIC_REFERENCE
# (music.sh); DBX_* knobs of scripts/dosbox/lib.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/dosbox/lib.sh"
source "$here/music.sh"

case_name=${1:?usage: dosbox_test.sh CASE MACHINE}
machine=${2:?usage: dosbox_test.sh CASE MACHINE}
: "${LOADER:?LOADER must name LOADER.EXE}"
[ -f "$LOADER" ] || dbx_die "$LOADER: no such file (build the loader first)"

# Bounds of every wait, in seconds of wall time. A run normally takes a few.
WINDOW_TIMEOUT=10
PICTURE_TIMEOUT=${PICTURE_TIMEOUT:-40}
EXIT_TIMEOUT=20

need_assets() {
  local f
  : "${ASSETS:?ASSETS must name the directory of picture.bin, palette.bin, credits.bin}"
  for f in "$@"; do [ -f "$ASSETS/$f" ] || dbx_die "$ASSETS/$f: no such file"; done
}

# start BAT_LINES...: copies the loader to C:, writes RUN.BAT (echo off, the
# given lines, then the errorlevel record) and starts DOSBox on $machine.
start() {
  local line
  dbx_init
  cp "$LOADER" "$DBX_C/LOADER.EXE"
  [ -z "${WITH_READSCR:-}" ] || cp "$READSCR" "$DBX_C/READSCR.COM"
  {
    printf '@echo off\r\n'
    dbx_bat_ready_line
    for line in "$@"; do printf '%s\r\n' "$line"; done
  } >"$DBX_C/RUN.BAT"
  printf 'call RUN.BAT\r\nexit\r\n' | dbx_write_config "$machine" test
}

start_windowed() {
  start "$@"
  dbx_start_xvfb
  dbx_start
  dbx_wait_window "$WINDOW_TIMEOUT"
  dbx_wait_ready "$WINDOW_TIMEOUT"
}

# Captures until the screen equals the stored picture. On timeout the last
# comparison's report is the failure message.
wait_for_picture() {
  local dl f report status
  dl=$(dbx_deadline "$PICTURE_TIMEOUT")
  while :; do
    if ! f=$(dbx_capture 5); then
      dbx_running || dbx_die "the run ended before the picture was complete (errorlevel $(dbx_errorlevel))"
      dbx_die "capture failed while waiting for the picture"
    fi
    status=0
    report=$("$SCREEN_CHECK" picture "$f" "$ASSETS/picture.bin" "$ASSETS/palette.bin") || status=$?
    case $status in
      0) echo "picture complete after $(dbx_elapsed "$DBX_T0") s" >&2; return 0 ;;
      1) ;;
      *) dbx_die "cannot compare $f" ;;
    esac
    dbx_running || dbx_die "DOSBox ended before the picture was complete; last capture: $report"
    dbx_before "$dl" || dbx_die "screen still not the stored picture after $PICTURE_TIMEOUT s: $report"
    rm -f "$f"
  done
}

esc_and_expect_errorlevel_0() {
  local t
  t=$(dbx_now)
  dbx_key_final Escape
  dbx_wait_exit "$EXIT_TIMEOUT" "Esc did not end the loader"
  echo "exit $(dbx_elapsed "$t") s after Esc" >&2
  [ "$(dbx_errorlevel)" = 0 ] || dbx_die "errorlevel $(dbx_errorlevel), expected 0"
}

# 5000 cycles draw the picture in about two seconds, so the Esc is sure to
# come while it is being drawn.
case_early_esc() {
  local f report status
  need_assets picture.bin
  DBX_CYCLES=5000
  start_windowed LOADER.EXE "$(dbx_bat_record_errorlevel)"
  f=$(dbx_wait_graphics "$WINDOW_TIMEOUT") || dbx_die "the loader never switched to 640x480"
  status=0
  report=$("$SCREEN_CHECK" indices "$f" "$ASSETS/picture.bin") || status=$?
  [ "$status" = 1 ] || dbx_die "the picture was complete before Esc could be sent (status $status); nothing tested"
  echo "Esc at $(dbx_elapsed "$DBX_T0") s, during the draw: $report" >&2
  dbx_key_final Escape
  while :; do
    f=$(dbx_capture 5) || dbx_die "the run ended and no capture showed the complete picture (errorlevel $(dbx_errorlevel)); last: $report"
    status=0
    report=$("$SCREEN_CHECK" indices "$f" "$ASSETS/picture.bin") || status=$?
    [ "$status" = 0 ] && break
    [ "$status" = 1 ] || dbx_die "cannot compare $f"
    [ "$(dbx_png_size "$f")" = "640 480" ] || dbx_die "the loader left the graphics mode before the picture was complete"
    dbx_before "$(dbx_deadline_from "$DBX_T0" "$PICTURE_TIMEOUT")" || dbx_die "picture incomplete after $PICTURE_TIMEOUT s: $report"
    rm -f "$f"
  done
  echo "picture complete at $(dbx_elapsed "$DBX_T0") s" >&2
  dbx_wait_exit "$EXIT_TIMEOUT" "the loader did not end after the picture was complete"
  [ "$(dbx_errorlevel)" = 0 ] || dbx_die "errorlevel $(dbx_errorlevel), expected 0"
}

case_picture() {
  need_assets picture.bin palette.bin
  start_windowed LOADER.EXE "$(dbx_bat_record_errorlevel)"
  wait_for_picture
  esc_and_expect_errorlevel_0
}

# Without a display: no captures are needed, only the redirected output and
# the exit code.
case_nocard() {
  local report
  start 'LOADER.EXE > C:\OUT.TXT' "$(dbx_bat_record_errorlevel)"
  dbx_start headless
  dbx_wait_exit "$EXIT_TIMEOUT" "the loader did not end by itself (did it find an adapter?)"
  [ -f "$DBX_C/OUT.TXT" ] || dbx_die "no C:\\OUT.TXT written"
  report=$("$SCREEN_CHECK" nocard "$DBX_C/OUT.TXT" "$(dbx_errorlevel)") || dbx_die "$report"
}

# xdotool key names: letters (with and without shift), digits, Enter, space,
# Backspace, Tab, the arrows and Home (E0h-prefixed), a function key, Ctrl+C.
# Each of them, without the filter, ends the wait in DOSBox. Pause and
# Ctrl+Break are left out: in DOSBox they put nothing in the BIOS buffer even
# unfiltered, so they would test nothing here.
OTHER_KEYS=(a z q shift+b 1 Return space BackSpace Tab Up Down Left Right Home F1 ctrl+c)

# The .BAT of a run that READSCR.COM inspects afterwards. It runs straight
# after the loader, before anything can print: the errorlevel lines between
# them print nothing (echo is off) and read no keys.
READSCR_BAT=(LOADER.EXE "$(dbx_bat_record_errorlevel)" READSCR.COM 'if errorlevel 1 echo failed>>C:\READSCR.ERR')

start_with_readscr() {
  : "${READSCR:?READSCR must name READSCR.COM}"
  [ -f "$READSCR" ] || dbx_die "$READSCR: no such file"
  WITH_READSCR=1
  start_windowed "${READSCR_BAT[@]}"
}

check_state_after_run() {
  local report
  [ ! -s "$DBX_C/READSCR.ERR" ] && [ -f "$DBX_C/SCREEN.BIN" ] && [ -f "$DBX_C/STATE.BIN" ] ||
    dbx_die "READSCR.COM could not save the screen"
  report=$("$SCREEN_CHECK" state "$DBX_C/STATE.BIN") || dbx_die "after the run: $report"
}

case_keys() {
  local f report
  need_assets picture.bin palette.bin
  start_with_readscr
  wait_for_picture
  dbx_keys_or_die "${OTHER_KEYS[@]}"
  sleep 1
  dbx_running && [ ! -e "$DBX_C/RC.TXT" ] ||
    dbx_die "the loader ended after keys other than Esc (errorlevel $(dbx_errorlevel))"
  f=$(dbx_capture 5) || dbx_die "capture after the keys failed"
  report=$("$SCREEN_CHECK" picture "$f" "$ASSETS/picture.bin" "$ASSETS/palette.bin") ||
    dbx_die "the screen changed after keys other than Esc: $report"
  esc_and_expect_errorlevel_0
  check_state_after_run
}

case_credits() {
  local report
  need_assets credits.bin
  start_with_readscr
  dbx_wait_settled "$PICTURE_TIMEOUT" >/dev/null || dbx_die "the picture never stopped changing"
  esc_and_expect_errorlevel_0
  check_state_after_run
  report=$("$SCREEN_CHECK" credits "$DBX_C/SCREEN.BIN" "$ASSETS/credits.bin") || dbx_die "text screen: $report"
}

# Without a display, one DOSBox session per speed (the measurement script).
case_sound() {
  : "${SNDPROBE:?SNDPROBE must name SNDPROBE.COM}"
  DBX_MACHINE=$machine "$here/../../scripts/dosbox/measure-sound-detect.sh" -n 64 "$SNDPROBE" max 200000 ||
    dbx_die "a detection run did not find the card"
}

case "$case_name" in
  early_esc | picture | nocard | keys | credits | music | sound) ;;
  *) dbx_die "unknown case $case_name" ;;
esac
: "${SCREEN_CHECK:?SCREEN_CHECK must name the compare tool}"
"case_$case_name" "${@:3}"
echo "PASS $case_name $machine in $(dbx_elapsed "$DBX_START") s" >&2
