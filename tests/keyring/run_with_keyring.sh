#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked gnome-keyring (password
# "test") and fresh HOME and XDG folders. The daemon is stopped, the session ended and the
# folders removed afterwards; the command is killed after 60 s so nothing can hang.
set -u

if [ "${1:-}" = "--in-session" ]; then
  shift
  printf test | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
  keyring=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$keyring" 2>/dev/null; then
      echo "gnome-keyring-daemon did not come up:" >&2
      cat "$XDG_RUNTIME_DIR/keyring.log" >&2
      kill "$keyring" 2>/dev/null
      wait "$keyring" 2>/dev/null
      exit 1
    fi
    sleep 0.1
  done
  timeout -k 5 60 "$@"
  rc=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit "$rc"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-keyring-XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No display: the keyring must never try to show a prompt.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh "$0" --in-session "$@"
rc=$?
exit "$rc"
