# The music case of dosbox_test.sh (sourced by it): the loader's FM music in
# DOSBox, through DOSBox's raw OPL capture, on one Sound Blaster set-up.
#
#   dosbox_test.sh music MACHINE SETTING...
#
# SETTINGs:
#   seconds=N   the notes of the first N s of the song must be those of the
#               emulated PC's OPL log ($MUSIC_REFERENCE), key-on by key-on
#               (music_check notes)
#   level=N     the loudness: DOSBox's mixer, recorded to a WAV (ctrl+F6),
#               against the emulated PC's render of $MUSIC_REFERENCE, N s
#               from each one's first sound (music_check level)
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

# DOSBox's log lines for ctrl+alt+F7, which toggles the OPL capture, and for
# ctrl+F6, which toggles the mixer's WAV capture (that one opens its file at
# once and records from then on, silence included).
MUSIC_ARMED_LINE="Preparing to capture Raw OPL"
MUSIC_DISARMED_LINE="Stopped Raw OPL capturing"
MUSIC_WAVE_STARTED_LINE="Capturing Wave Output to"
MUSIC_WAVE_STOPPED_LINE="Stopped capturing wave output"

music_capture_armed() {
  [ "$(dbx_log_count "$MUSIC_ARMED_LINE")" -gt "$(dbx_log_count "$MUSIC_DISARMED_LINE")" ]
}

# Toggles one of DOSBox's captures with the hotkey $1 until its log shows the
# line $2 once more ($3 says what that means). DOSBox drops keys for a moment
# after its window appears, longer on a loaded host, and no file shows an
# armed OPL capture before the first note: only the log does. So the hotkey
# is sent again until the line comes, slowly enough that a late one does not
# toggle the capture back.
music_toggle_capture() {
  local key=$1 line=$2 what=$3 dl resend=0 sent=0 before
  before=$(dbx_log_count "$line")
  dl=$(dbx_deadline 15)
  until [ "$(dbx_log_count "$line")" -gt "$before" ]; do
    dbx_running || dbx_die "DOSBox ended before its $what (errorlevel $(dbx_errorlevel))"
    dbx_before "$dl" || dbx_die "DOSBox's $what not within 15 s of $key"
    if ! dbx_before "$resend"; then
      dbx_keys_or_die "$key"
      sent=$((sent + 1))
      resend=$(dbx_deadline 2)
    fi
    sleep 0.05
  done
  echo "$what by hotkey $sent" >&2
}

# Arms the capture, then releases the loader from the .BAT's pause, sending
# the space again until DOS has moved on. Without an OPL (sbtype=none,
# oplmode=none) DOSBox has no capture to arm: "noarm" sends the hotkey once.
# "wave" starts the mixer's WAV capture instead.
music_arm_capture_and_start() {
  local dl resend=0
  case ${1:-} in
    noarm) dbx_keys_or_die ctrl+alt+F7 ;;
    wave) music_toggle_capture ctrl+F6 "$MUSIC_WAVE_STARTED_LINE" "WAV capture started" ;;
    *) music_toggle_capture ctrl+alt+F7 "$MUSIC_ARMED_LINE" "OPL capture armed" ;;
  esac
  dl=$(dbx_deadline 10)
  until [ -e "$DBX_C/GO.TXT" ]; do
    dbx_before "$dl" || dbx_die "the .BAT did not get past its pause"
    if ! dbx_before "$resend"; then
      dbx_keys_or_die space
      resend=$(dbx_deadline 0.5)
    fi
    sleep 0.05
  done
  [ -n "${1:-}" ] || music_capture_armed ||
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
    music_toggle_capture ctrl+alt+F7 "$MUSIC_DISARMED_LINE" "OPL capture stopped"
    span=$("$MUSIC_CHECK" span "$(music_capture_file)") || dbx_die "cannot read the capture $(music_capture_file)"
    echo "capture stopped at ${span} ms of song, after $(dbx_elapsed "$t") s of wall time" >&2
    [ "$span" -lt "$need" ] || return 0
    [ "$attempt" = 1 ] || dbx_die "the host ran the song too slowly: ${span} ms in ${wait_s} s of wall time, ${need} ms needed"
    [ "$span" -gt 0 ] || dbx_die "the capture holds no time at all after ${wait_s} s"
    wait_s=$(awk -v n="$need" -v s="$span" -v e="$(dbx_elapsed "$t")" 'BEGIN { w = e * n / s * 1.5; if (w > 60) w = 60; printf "%d", w + 1 }')
    echo "once more, waiting ${wait_s} s" >&2
  done
}

music_wave_file() { find "$DBX_CAPTURES" -name '*.wav' | sort | head -1; }

# The mixer recorded from before the loader starts until $1 s of sound (and a
# half second more) are written, at the CPU's own speed: the capture's
# timeline is emulated time, so a slow host only takes longer. It gets
# MUSIC_SPAN_TIMEOUT s of wall time; a host too loaded for that gets one more
# run with twice the time.
music_record_wave() {
  local need attempt wav span=0 dl limit=$MUSIC_SPAN_TIMEOUT t
  need=$(awk -v s="$1" 'BEGIN { printf "%d", s * 1000 + 500 }')
  for attempt in 1 2; do
    if [ "$attempt" = 2 ]; then
      echo "once more, with ${limit} s" >&2
      dbx_restart
      dbx_wait_window "$WINDOW_TIMEOUT"
      dbx_wait_ready "$WINDOW_TIMEOUT"
    fi
    music_arm_capture_and_start wave
    t=$(dbx_now)
    dl=$(dbx_deadline "$limit")
    span=0
    while dbx_before "$dl"; do
      dbx_running || dbx_die "DOSBox ended while the song played (errorlevel $(dbx_errorlevel))"
      wav=$(music_wave_file)
      if [ -n "$wav" ] && [ -s "$wav" ]; then
        span=$("$MUSIC_CHECK" sound-span "$wav" 2>/dev/null) || span=0
        [ "$span" -ge "$need" ] && break
      fi
      sleep 0.3
    done
    if [ "$span" -ge "$need" ]; then
      music_toggle_capture ctrl+F6 "$MUSIC_WAVE_STOPPED_LINE" "WAV capture stopped"
      echo "${span} ms of sound recorded in $(dbx_elapsed "$t") s of wall time" >&2
      return 0
    fi
    [ "$attempt" = 1 ] || dbx_die "after ${limit} s the WAV capture holds ${span} ms of sound, not ${need}"
    limit=$((2 * limit))
  done
}

case_music() {
  local s seconds= silent= fast= level= dro report t
  : "${MUSIC_CHECK:?MUSIC_CHECK must name the music_check tool}"
  local conf=()
  for s in "$@"; do
    case $s in
      seconds=*) seconds=${s#seconds=} ;;
      level=*) level=${s#level=} ;;
      silent) silent=1 ;;
      fast=1) fast=1 ;;
      cycles=*) DBX_CYCLES=${s#cycles=} ;;
      sbtype=* | sbbase=* | oplmode=*) conf+=("$s") ;;
      *) dbx_die "music: unknown setting '$s'" ;;
    esac
  done
  [ "$(printf '%s' "${seconds:+x}${silent:+x}${level:+x}")" = x ] ||
    dbx_die "music: give one of seconds=N, level=N or silent"
  if [ -n "$seconds$level" ]; then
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

  if [ -n "$level" ]; then
    music_record_wave "$level"
  elif [ -n "$silent" ]; then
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

  if [ -n "$level" ]; then
    report=$("$MUSIC_CHECK" level "$(music_wave_file)" "$MUSIC_REFERENCE" "$level") || dbx_die "music: $report"
    echo "level: $report" >&2
  elif [ -n "$silent" ]; then
    report=$("$MUSIC_CHECK" silent "$DBX_CAPTURES") || dbx_die "$report"
    echo "silent: no OPL capture (no key-on)" >&2
  else
    dro=$(music_capture_file)
    [ -n "$dro" ] || dbx_die "no OPL capture: the loader played no note"
    report=$("$MUSIC_CHECK" notes "$dro" "$MUSIC_REFERENCE" "$seconds") || dbx_die "music: $report"
    echo "notes: $report" >&2
  fi
}
