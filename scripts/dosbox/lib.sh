# Shared shell code for running DOS programs in DOSBox 0.74, headless under Xvfb
# or in a window. Source it; every function is prefixed dbx_.
#
# One run owns: a scratch directory (C: drive, captures, HOME, config, logs), at
# most one Xvfb and one DOSBox process. dbx_init installs an EXIT trap and a
# watchdog, so both processes are stopped and the scratch directory is removed on
# every way out, including the caller being killed outright.
#
# Environment knobs:
#   DBX_KEEP=1        keep the scratch directory (its path is printed)
#   DBX_ARTIFACTS=DIR on failure, copy captures, logs and the files the DOS
#                     side wrote (*.TXT, *.BIN) there
#   DBX_CYCLES=N      emulated speed: a number for cycles=fixed N (default
#                     20000), or any other [cpu] cycles value as it is (max)

DBX_CYCLES=${DBX_CYCLES:-20000}

dbx_die() { echo "FAIL: $*" >&2; exit 1; }

# Monotonic-enough seconds with fractions, for deadlines and reports.
dbx_now() { date +%s.%N; }
dbx_elapsed() { awk -v a="$1" -v b="$(dbx_now)" 'BEGIN { printf "%.2f", b - a }'; }
dbx_before() { awk -v d="$1" -v n="$(dbx_now)" 'BEGIN { exit !(n < d) }'; }
dbx_deadline() { awk -v s="$1" -v n="$(dbx_now)" 'BEGIN { printf "%.3f", n + s }'; }
dbx_deadline_from() { awk -v t="$1" -v s="$2" 'BEGIN { printf "%.3f", t + s }'; }

# Map the user-facing adapter names to DOSBox machine types.
dbx_machine_for_adapter() {
  case "$1" in
    vesa) echo svga_s3 ;;
    et4000) echo svga_et4000 ;;
    paradise) echo svga_paradise ;;
    et3000) echo svga_et3000 ;;
    vga) echo vgaonly ;;
    *) return 1 ;;
  esac
}

dbx_init() {
  DBX_DIR=$(mktemp -d "${TMPDIR:-/tmp}/dosbox-run.XXXXXX")
  mkdir -p "$DBX_DIR/c" "$DBX_DIR/captures" "$DBX_DIR/home"
  DBX_C="$DBX_DIR/c"
  DBX_CAPTURES="$DBX_DIR/captures"
  DBX_START=$(dbx_now)
  DBX_XVFB_PID=
  DBX_PID=
  trap dbx_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  # If this shell dies without running its trap (SIGKILL from a test driver's
  # timeout), the watchdog stops whatever the run started and removes its files.
  local parent=$$ dir=$DBX_DIR keep=${DBX_KEEP:-}
  (
    trap '' INT TERM HUP
    while kill -0 "$parent" 2>/dev/null; do sleep 1; done
    for f in "$dir/dosbox.pid" "$dir/xvfb.pid"; do
      [ -s "$f" ] && kill -KILL "$(cat "$f")" 2>/dev/null
    done
    [ -n "$keep" ] || rm -rf "$dir"
  ) >/dev/null 2>&1 </dev/null &
  DBX_WATCHDOG_PID=$!
}

dbx_stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 0
}

dbx_cleanup() {
  local rc=$?
  set +e
  dbx_stop_pid "$DBX_PID"
  dbx_stop_pid "$DBX_XVFB_PID"
  [ -z "${DBX_WATCHDOG_PID:-}" ] || kill "$DBX_WATCHDOG_PID" 2>/dev/null || true
  if [ "$rc" != 0 ] && [ -n "${DBX_ARTIFACTS:-}" ] && [ -n "${DBX_DIR:-}" ]; then
    rm -rf "$DBX_ARTIFACTS"
    mkdir -p "$DBX_ARTIFACTS"
    cp -r "$DBX_DIR"/*.log "$DBX_DIR"/dosbox.conf "$DBX_CAPTURES" "$DBX_ARTIFACTS"/ 2>/dev/null
    find "$DBX_C" -maxdepth 1 -type f \( -iname '*.txt' -o -iname '*.bin' \) -exec cp {} "$DBX_ARTIFACTS"/ \;
    echo "files of the failed run: $DBX_ARTIFACTS" >&2
  fi
  if [ -n "${DBX_DIR:-}" ]; then
    if [ -n "${DBX_KEEP:-}" ]; then
      echo "scratch directory kept: $DBX_DIR" >&2
    else
      rm -rf "$DBX_DIR"
    fi
  fi
  exit "$rc"
}

# Starts an Xvfb of our own; the server picks a free display number itself
# (-displayfd), so parallel runs never collide. -noreset: without it a share of
# DOSBox starts die with "Couldn't open X11 display" when the server resets
# between clients.
dbx_start_xvfb() {
  local dl
  : >"$DBX_DIR/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$DBX_DIR/display" >"$DBX_DIR/xvfb.log" 2>&1 </dev/null &
  DBX_XVFB_PID=$!
  echo "$DBX_XVFB_PID" >"$DBX_DIR/xvfb.pid"
  dl=$(dbx_deadline 10)
  while ! grep -q '[0-9]' "$DBX_DIR/display"; do
    kill -0 "$DBX_XVFB_PID" 2>/dev/null || dbx_die "Xvfb exited at start: $(tail -3 "$DBX_DIR/xvfb.log")"
    dbx_before "$dl" || dbx_die "Xvfb did not report a display within 10 s"
    sleep 0.02
  done
  export DISPLAY=":$(tr -dc 0-9 <"$DBX_DIR/display")"
}

# dbx_write_config MACHINE MODE, autoexec lines on stdin.
# MODE test: fixed speed, unscaled surface output, dummy audio (set by
# dbx_start). MODE window: the same emulated PC, scaled up for a person.
dbx_write_config() {
  local machine=$1 mode=$2 scaler=none cycles=$DBX_CYCLES
  [ "$mode" = window ] && scaler=normal2x
  case $cycles in *[!0-9]* | '') ;; *) cycles="fixed $cycles" ;; esac
  {
    cat <<EOF
[sdl]
fullscreen=false
output=surface
autolock=false

[dosbox]
machine=$machine
captures=$DBX_CAPTURES
memsize=16

[render]
frameskip=0
aspect=false
scaler=$scaler

[cpu]
core=normal
cputype=auto
cycles=$cycles

[sblaster]
sbtype=sb16
sbbase=220
irq=7
dma=1
hdma=5
oplmode=auto

[dos]
keyboardlayout=none

[autoexec]
mount c "$DBX_C"
c:
EOF
    cat
  } >"$DBX_DIR/dosbox.conf"
  [ "$(sed -n '/^\[autoexec\]/,$p' "$DBX_DIR/dosbox.conf" | wc -c)" -lt 4096 ] ||
    dbx_die "autoexec too long for DOSBox (4096 bytes): move it into a .BAT"
}

# The first line of a run's .BAT after "@echo off": a file that tells the host
# DOS is running. Hotkeys must wait for it: a ctrl+F5 that reaches DOSBox
# before its first frame has a size aborts DOSBox (libpng: "Invalid IHDR data"),
# and keys sent earlier are lost.
dbx_bat_ready_line() { printf 'echo ready>C:\\READY.TXT\r\n'; }

dbx_wait_ready() {
  local dl
  dl=$(dbx_deadline "$1")
  until [ -e "$DBX_C/READY.TXT" ]; do
    dbx_running || dbx_die "DOSBox exited before DOS ran the .BAT: $(tail -3 "$DBX_DIR/dosbox.log")"
    dbx_before "$dl" || dbx_die "DOS did not start the .BAT within $1 s"
    sleep 0.03
  done
}

# Lines for a .BAT that append the current errorlevel, exactly, to C:\RC.TXT.
# "if errorlevel N" is true for N and above, so each value needs the pair.
dbx_bat_record_errorlevel() {
  local n
  for n in $(seq 0 255); do
    printf 'if errorlevel %d if not errorlevel %d echo %d>>C:\\RC.TXT\r\n' "$n" $((n + 1)) "$n"
  done
}

# dbx_start [headless|audible]: starts DOSBox on the written config, silent
# (SDL's dummy audio driver, which still lets DOSBox capture sound). headless:
# no X display either (no hotkeys, so no captures; exit codes and redirected
# output still work). audible: the host's sound output, for a person.
dbx_start() {
  local env=(HOME="$DBX_DIR/home" SDL_AUDIODRIVER=dummy)
  case "${1:-}" in
    headless) env+=(SDL_VIDEODRIVER=dummy) ;;
    audible) env=(HOME="$DBX_DIR/home") ;;
  esac
  # Line-buffered, so the log tells while DOSBox runs what it did (an armed
  # capture, say), not only once it ends.
  (
    cd "$DBX_DIR" && exec env "${env[@]}" stdbuf -oL -eL dosbox -conf "$DBX_DIR/dosbox.conf"
  ) >"$DBX_DIR/dosbox.log" 2>&1 </dev/null &
  DBX_PID=$!
  echo "$DBX_PID" >"$DBX_DIR/dosbox.pid"
  DBX_T0=$(dbx_now)
}

dbx_running() { kill -0 "$DBX_PID" 2>/dev/null; }

# Ends DOSBox and starts it afresh on the same config and C:, without the
# files the last run wrote there (*.TXT), its captures or its log.
dbx_restart() {
  dbx_stop_pid "$DBX_PID"
  DBX_PID=
  find "$DBX_C" -maxdepth 1 -type f -iname '*.txt' -delete
  rm -rf "${DBX_CAPTURES:?}"/*
  dbx_start "$@"
}

# How many lines of DOSBox's log so far hold the fixed text $1.
dbx_log_count() { grep -cF -- "$1" "$DBX_DIR/dosbox.log" 2>/dev/null || true; }

# Sets DBX_WID to DOSBox's X window.
dbx_wait_window() {
  local dl
  dl=$(dbx_deadline "${1:-10}")
  DBX_WID=
  while [ -z "$DBX_WID" ]; do
    dbx_running || dbx_die "DOSBox exited before its window appeared: $(tail -3 "$DBX_DIR/dosbox.log")"
    dbx_before "$dl" || dbx_die "no DOSBox window within ${1:-10} s"
    sleep 0.03
    DBX_WID=$(xdotool search --pid "$DBX_PID" 2>/dev/null | tail -1) || true
  done
}

# xdotool key names, e.g. dbx_key Escape; dbx_key ctrl+c Return. XSendEvent
# to the window: no focus needed.
dbx_key() {
  xdotool key --window "$DBX_WID" --delay 60 "$@" 2>>"$DBX_DIR/xdotool.log"
}

# Sends keys that must all arrive; fails the run otherwise.
dbx_keys_or_die() {
  dbx_key "$@" && return 0
  # A window that vanished under xdotool means DOSBox is on its way out.
  sleep 0.5
  dbx_running || dbx_die "DOSBox had already ended when keys $* were sent (errorlevel $(dbx_errorlevel))"
  dbx_die "xdotool could not send keys $*: $(tail -1 "$DBX_DIR/xdotool.log")"
}

# Sends the key that should end the program. DOSBox may be gone before the
# key's release event is sent; whether the run ended is dbx_wait_exit's to say.
dbx_key_final() { dbx_key "$@" || true; }

# Waits for DOSBox to end (the autoexec ends with exit). Fails after $1 s.
dbx_wait_exit() {
  local dl
  dl=$(dbx_deadline "$1")
  while dbx_running; do
    dbx_before "$dl" || dbx_die "DOSBox still running after ${1} s${2:+: $2}"
    sleep 0.05
  done
  wait "$DBX_PID" 2>/dev/null || true
  DBX_PID=
  rm -f "$DBX_DIR/dosbox.pid"
}

# Saves the emulated screen with DOSBox's ctrl+F5 and prints the new PNG's path.
# DOSBox writes the file at the end of the next rendered frame; the file is used
# once its size has stopped changing.
dbx_capture() {
  local before dl resend f s1 s2
  before=$(find "$DBX_CAPTURES" -name '*.png' | wc -l)
  dl=$(dbx_deadline "${1:-5}")
  resend=0
  # DOSBox ignores keys for a moment after its window appears, so a hotkey
  # that produced nothing is sent again.
  until [ "$(find "$DBX_CAPTURES" -name '*.png' | wc -l)" -gt "$before" ]; do
    dbx_running || { echo "DOSBox exited while waiting for a capture" >&2; return 1; }
    dbx_before "$dl" || { echo "no capture file within ${1:-5} s" >&2; return 1; }
    if ! dbx_before "$resend"; then
      dbx_key ctrl+F5 || return 1
      resend=$(dbx_deadline 0.5)
    fi
    sleep 0.03
  done
  # DOSBox numbers its captures upwards: the last name is the new file.
  f=$(find "$DBX_CAPTURES" -name '*.png' | sort | tail -1)
  s1=-1
  s2=$(stat -c %s "$f")
  while [ "$s1" != "$s2" ] || [ "$s2" = 0 ]; do
    dbx_before "$dl" || { echo "capture $f unfinished after ${1:-5} s" >&2; return 1; }
    sleep 0.03
    s1=$s2
    s2=$(stat -c %s "$f")
  done
  echo "$f"
}

# Width and height of a PNG, from its IHDR chunk.
dbx_png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%d %d\n", $3 * 256 + $4, $7 * 256 + $8 }'
}

# Captures until the emulated screen is 640x480 (the program's graphics mode
# is on) and prints that capture's path.
dbx_wait_graphics() {
  local dl f
  dl=$(dbx_deadline "$1")
  while :; do
    f=$(dbx_capture 5) || return 1
    [ "$(dbx_png_size "$f")" = "640 480" ] && { echo "$f"; return 0; }
    rm -f "$f"
    dbx_before "$dl" || { echo "screen not 640x480 within $1 s" >&2; return 1; }
  done
}

# Captures until two captures in a row are identical (the drawing has stopped)
# and prints the last one's path.
dbx_wait_settled() {
  local dl f prev=
  dl=$(dbx_deadline "$1")
  while :; do
    f=$(dbx_capture 5) || return 1
    if [ -n "$prev" ] && cmp -s "$prev" "$f"; then
      rm -f "$prev"
      echo "$f"
      return 0
    fi
    [ -n "$prev" ] && rm -f "$prev"
    prev=$f
    dbx_before "$dl" || { echo "screen still changing after $1 s" >&2; return 1; }
    sleep 0.2
  done
}

# The errorlevel recorded by dbx_bat_record_errorlevel, or "none".
dbx_errorlevel() {
  if [ -s "$DBX_C/RC.TXT" ]; then
    tr -dc '0-9\n' <"$DBX_C/RC.TXT" | head -1
  else
    echo none
  fi
}
