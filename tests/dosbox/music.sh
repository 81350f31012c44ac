# The music case of dosbox_test.sh (sourced by it): the loader's FM music in
# DOSBox, through DOSBox's raw OPL capture, on one Sound Blaster set-up.
#
#   dosbox_test.sh music MACHINE SETTING...
#
# SETTINGs:
#   seconds=N   the notes of the first N s of the song must be those of the
#               emulated PC's OPL log ($MUSIC_REFERENCE), key-on by key-on
#               (music_check notes)
#   silent      no note at all, the show otherwise the same: the picture
#               appears, Esc ends it with errorlevel 0
#   fast=1      DOSBox's fast forward (alt+F12 held) while the song plays, so
#               seconds of song take a fraction of that in wall time; the
#               song clock is the emulated PIT, so its timing stays exact
#   sbtype=, sbbase=, oplmode=   the [sblaster] settings
#   cycles=     DBX_CYCLES (a number for fixed N, or max)
#
# Each run holds the loader at a "pause" in the .BAT until the capture is
# armed: DOSBox's capture begins at the first key-on after ctrl+alt+F7, and
# the song starts within a millisecond of the loader, sooner than xdotool
# could send the hotkey. Fast forward begins only after the loader runs: an
# Alt held down while it hooks INT 9 stays down for the BIOS (the filter
# swallows the release), and Esc is then Alt+Esc, which does not end the
# wait in DOSBox.
#
# Environment: MUSIC_CHECK (the music_check tool), MUSIC_REFERENCE (the
# emulated PC's --opl-log of the same song, for seconds=), ASSETS (silent).

# Bound on the wall time a fast-forwarded run may take to cover the song.
MUSIC_SPAN_TIMEOUT=${MUSIC_SPAN_TIMEOUT:-60}

# music_conf_set KEY VALUE: one setting of the written dosbox.conf, which
# must already have that key exactly once.
music_conf_set() {
  local conf=$DBX_DIR/dosbox.conf
  [ "$(grep -c "^$1=" "$conf")" = 1 ] || dbx_die "dosbox.conf has no single '$1=' line to set"
  sed -i "s|^$1=.*|$1=$2|" "$conf"
}

# DOSBox's log lines for ctrl+alt+F7, which toggles the OPL capture.
MUSIC_ARMED_LINE="Preparing to capture Raw OPL"
MUSIC_DISARMED_LINE="Stopped Raw OPL capturing"

music_capture_armed() {
  [ "$(dbx_log_count "$MUSIC_ARMED_LINE")" -gt "$(dbx_log_count "$MUSIC_DISARMED_LINE")" ]
}

# Toggles DOSBox's OPL capture with ctrl+alt+F7 until its log shows the line
# $1 once more ($2 says what that means). DOSBox drops keys for a moment after
# its window appears, longer on a loaded host, and no file shows an armed
# capture before the first note: only the log does. So the hotkey is sent
# again until the line comes, slowly enough that a late one does not toggle
# the capture back.
music_toggle_capture() {
  local line=$1 what=$2 dl resend=0 sent=0 before
  before=$(dbx_log_count "$line")
  dl=$(dbx_deadline 15)
  until [ "$(dbx_log_count "$line")" -gt "$before" ]; do
    dbx_running || dbx_die "DOSBox ended before its OPL capture was $what (errorlevel $(dbx_errorlevel))"
    dbx_before "$dl" || dbx_die "DOSBox's OPL capture was not $what within 15 s of ctrl+alt+F7"
    if ! dbx_before "$resend"; then
      dbx_keys_or_die ctrl+alt+F7
      sent=$((sent + 1))
      resend=$(dbx_deadline 2)
    fi
    sleep 0.05
  done
  echo "OPL capture $what by hotkey $sent" >&2
}

# Arms the capture, then releases the loader from the .BAT's pause, sending
# the space again until DOS has moved on. Without an OPL (sbtype=none,
# oplmode=none) DOSBox has no capture to arm: "noarm" sends the hotkey once.
music_arm_capture_and_start() {
  local dl resend=0
  if [ "${1:-}" = noarm ]; then
    dbx_keys_or_die ctrl+alt+F7
  else
    music_toggle_capture "$MUSIC_ARMED_LINE" armed
  fi
  dl=$(dbx_deadline 10)
  until [ -e "$DBX_C/GO.TXT" ]; do
    dbx_before "$dl" || dbx_die "the .BAT did not get past its pause"
    if ! dbx_before "$resend"; then
      dbx_keys_or_die space
      resend=$(dbx_deadline 0.5)
    fi
    sleep 0.05
  done
  [ "${1:-}" = noarm ] || music_capture_armed ||
    dbx_die "a late ctrl+alt+F7 toggled DOSBox's OPL capture off again"
}

# The capture file, once DOSBox has opened it (at the first key-on).
music_capture_file() { find "$DBX_CAPTURES" -name '*.dro' | sort | head -1; }

music_wait_capture_started() {
  local dl
  dl=$(dbx_deadline "$PICTURE_TIMEOUT")
  until [ -n "$(music_capture_file)" ]; do
    dbx_running || dbx_die "DOSBox ended before the first note (errorlevel $(dbx_errorlevel))"
    dbx_before "$dl" || dbx_die "no note within $PICTURE_TIMEOUT s: the capture was armed, but DOSBox saw no key-on"
    sleep 0.1
  done
}

# Waits until the part of the capture DOSBox has written out covers $1 ms.
music_wait_span() {
  local dl dro span=0
  dl=$(dbx_deadline "$MUSIC_SPAN_TIMEOUT")
  while :; do
    dro=$(music_capture_file)
    if [ -n "$dro" ] && [ -s "$dro" ]; then
      span=$("$MUSIC_CHECK" span "$dro") || dbx_die "cannot read the capture $dro while it is written"
      [ "$span" -ge "$1" ] && return 0
    fi
    dbx_running || dbx_die "DOSBox ended while the song played (errorlevel $(dbx_errorlevel))"
    dbx_before "$dl" || dbx_die "after $MUSIC_SPAN_TIMEOUT s the capture covers ${span} ms of the song, not $1"
    sleep 0.2
  done
}

# The song at the CPU's own speed: without fast forward DOSBox keeps the
# capture's written part to itself until the capture ends, so the song is
# given wall time, four times its span at first (hosts here run fixed
# 200000 cycles at a half to a third of real time: 9.3 s of wall time gave
# 3.1 s of song), and the capture is then stopped and measured: it must
# reach a little past the compared span, for notes that start late within
# the tolerance. A host too loaded to cover the span in that
# time gets one more run, with the wait its measured speed asks for.
music_play_at_own_speed() {
  local seconds=$1 need wait_s attempt t span
  need=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 + 250 }')
  wait_s=$((4 * seconds))
  for attempt in 1 2; do
    if [ "$attempt" = 2 ]; then
      dbx_restart
      dbx_wait_window "$WINDOW_TIMEOUT"
      dbx_wait_ready "$WINDOW_TIMEOUT"
    fi
    music_arm_capture_and_start
    music_wait_capture_started
    t=$(dbx_now)
    sleep "$wait_s"
    # The hotkey again makes DOSBox write the file out while the song goes on.
    music_toggle_capture "$MUSIC_DISARMED_LINE" stopped
    span=$("$MUSIC_CHECK" span "$(music_capture_file)") || dbx_die "cannot read the capture $(music_capture_file)"
    echo "capture stopped at ${span} ms of song, after $(dbx_elapsed "$t") s of wall time" >&2
    [ "$span" -lt "$need" ] || return 0
    [ "$attempt" = 1 ] || dbx_die "the host ran the song too slowly: ${span} ms in ${wait_s} s of wall time, ${need} ms needed"
    [ "$span" -gt 0 ] || dbx_die "the capture holds no time at all after ${wait_s} s"
    wait_s=$(awk -v n="$need" -v s="$span" -v e="$(dbx_elapsed "$t")" 'BEGIN { w = e * n / s * 1.5; if (w > 60) w = 60; printf "%d", w + 1 }')
    echo "once more, waiting ${wait_s} s" >&2
  done
}

case_music() {
  local s seconds= silent= fast= dro report t
  : "${MUSIC_CHECK:?MUSIC_CHECK must name the music_check tool}"
  local conf=()
  for s in "$@"; do
    case $s in
      seconds=*) seconds=${s#seconds=} ;;
      silent) silent=1 ;;
      fast=1) fast=1 ;;
      cycles=*) DBX_CYCLES=${s#cycles=} ;;
      sbtype=* | sbbase=* | oplmode=*) conf+=("$s") ;;
      *) dbx_die "music: unknown setting '$s'" ;;
    esac
  done
  { [ -n "$seconds" ] && [ -z "$silent" ]; } || { [ -z "$seconds" ] && [ -n "$silent" ]; } ||
    dbx_die "music: give either seconds=N or silent"
  if [ -n "$seconds" ]; then
    : "${MUSIC_REFERENCE:?MUSIC_REFERENCE must name the OPL log of the emulated PC}"
    [ -f "$MUSIC_REFERENCE" ] || dbx_die "$MUSIC_REFERENCE: no such file (built with the loader)"
  else
    need_assets picture.bin palette.bin
  fi

  start 'pause >nul' 'echo go>C:\GO.TXT' LOADER.EXE "$(dbx_bat_record_errorlevel)"
  for s in "${conf[@]}"; do music_conf_set "${s%%=*}" "${s#*=}"; done
  dbx_start_xvfb
  dbx_start
  dbx_wait_window "$WINDOW_TIMEOUT"
  dbx_wait_ready "$WINDOW_TIMEOUT"

  if [ -n "$silent" ]; then
    music_arm_capture_and_start noarm
    wait_for_picture
    sleep 2
  elif [ -n "$fast" ]; then
    music_arm_capture_and_start
    t=$(dbx_now)
    xdotool keydown --window "$DBX_WID" alt+F12 2>>"$DBX_DIR/xdotool.log" || dbx_die "xdotool could not hold alt+F12"
    # A little past the compared span, for notes that start late within the
    # tolerance.
    music_wait_span "$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 + 500 }')"
    xdotool keyup --window "$DBX_WID" alt+F12 2>>"$DBX_DIR/xdotool.log" || dbx_die "xdotool could not release alt+F12"
    echo "$seconds s of song captured in $(dbx_elapsed "$t") s of wall time" >&2
  else
    music_play_at_own_speed "$seconds"
  fi
  esc_and_expect_errorlevel_0

  if [ -n "$silent" ]; then
    report=$("$MUSIC_CHECK" silent "$DBX_CAPTURES") || dbx_die "$report"
    echo "silent: no OPL capture (no key-on)" >&2
  else
    dro=$(music_capture_file)
    [ -n "$dro" ] || dbx_die "no OPL capture: the loader played no note"
    report=$("$MUSIC_CHECK" notes "$dro" "$MUSIC_REFERENCE" "$seconds") || dbx_die "music: $report"
    echo "notes: $report" >&2
  fi
}
