#!/bin/sh
# Runs a command under a private session bus with an unlocked GNOME Keyring, in a temporary home so
# the user's own keyring is never touched. The throwaway keyring needs a non-empty password: with an
# empty one the daemon makes no default collection.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
dbus-run-session -- sh -c 'printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' sh "$@" || status=$?
exit $status
