#!/usr/bin/env bash
# What audio-shm-play.exe does on a console, under Wine: its live status line on a terminal (a
# pseudo-terminal from `script`, which Wine makes the program's console), none with --quiet;
# and Ctrl-C closing its channel: Wine turns the SIGINT a terminal's Ctrl-C sends into the
# console's CTRL_C_EVENT, as Windows does, so the test sends SIGINT to the player's process. A
# watching audio-shm-inspect.exe sees the channel closed (state 3) and ends; then the names are
# gone.
# Usage: tools_console_test.sh WINE_RUN TOOLS_DIR  (WINEPREFIX set, its wineserver running)
set -euo pipefail
wine_run=$1
tools=$2
name=ar_wintool_console_$$
work=$(mktemp -d)
player=
watcher=
cleanup() {
  for pid in $player $watcher; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*; do
    echo "--- $(basename "$f")"
    cat "$f"
  done
  exit 1
}

# The status line: Wine's console draws it with escape sequences, which are taken out here.
on_terminal() {
  timeout 120 script -qec "$wine_run $tools/audio-shm-play.exe -n ${name}_$1 --duration 0.5 --drain 0.1 $2" \
    /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\n'
}
status='[0-9]\.[0-9] *s *written *[0-9]+ *dropped *[0-9]+'
on_terminal shown "" >"$work/terminal.out"
grep -Eq "$status" "$work/terminal.out" || fail "no status line on a terminal"
grep -Eq "channel *closed" "$work/terminal.out" || fail "no summary on a terminal"
on_terminal quiet --quiet >"$work/quiet.out"
! grep -Eq "$status" "$work/quiet.out" || fail "a status line despite --quiet"
grep -Eq "channel *closed" "$work/quiet.out" || fail "no summary with --quiet"

"$wine_run" "$tools/audio-shm-play.exe" -n "$name" -q --duration 0 >"$work/play.out" \
  2>"$work/play.err" &
player=$!
# Until the channel exists and its blocks flow (the inspector fails while it does not exist).
for _ in $(seq 300); do
  if "$wine_run" "$tools/audio-shm-inspect.exe" "$name" >"$work/inspect.out" 2>&1 &&
    grep -q "unread 4" "$work/inspect.out"; then
    break
  fi
  sleep 0.1
done
grep -q "unread 4" "$work/inspect.out" || fail "the channel never filled"

"$wine_run" "$tools/audio-shm-inspect.exe" "$name" --watch --interval-ms 20 >"$work/watch.out" \
  2>&1 &
watcher=$!
sleep 1 # the watcher has the channel mapped
kill -INT "$player"
code=0
wait "$player" || code=$?
player=
[ "$code" -eq 130 ] || fail "the player exited with $code, not 130 (128 + SIGINT)"
grep -q "stopped by a signal, channel closed" "$work/play.out" || fail "no summary of the stop"

code=0
timeout 30 tail --pid="$watcher" -f /dev/null || true
wait "$watcher" || code=$?
watcher=
[ "$code" -eq 0 ] || fail "the watcher exited with $code"
tail -n 1 "$work/watch.out" | grep -q "state 0 (open) -> 3 (closed)" || fail "the watcher did not see state 3"

code=0
"$wine_run" "$tools/audio-shm-inspect.exe" "$name" >"$work/after.out" 2>&1 || code=$?
[ "$code" -eq 1 ] && grep -q "no such channel" "$work/after.out" || fail "the channel is still there"
echo "a status line on a terminal, none with --quiet; Ctrl-C closed the channel: the player exited"
echo "130, the watcher saw state 3, the names are gone"
