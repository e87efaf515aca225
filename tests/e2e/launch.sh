#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs it and records its process id
# and, when it ends, its exit status and the time, for the test that owns $TAMSEL_STATE.
"$TAMSEL_BIN" "$@" &
child=$!
echo "$child" > "$TAMSEL_STATE/pid"
trap 'kill -KILL "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  rc=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$rc $(date +%s.%N)" > "$TAMSEL_STATE/exit.tmp"
mv "$TAMSEL_STATE/exit.tmp" "$TAMSEL_STATE/exit"
