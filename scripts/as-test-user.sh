#!/usr/bin/env bash
# Runs one test as the unprivileged test user, with a home and a runtime directory of its own.
set -euo pipefail
user=$1
shift
uid=$(id -u "$user")
home=$(getent passwd "$user" | cut -d: -f6)
runtime=/tmp/veltrano-test-runtime-$uid
install -d -m 0700 -o "$user" "$runtime"
exec runuser -u "$user" -- env -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$home" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$runtime" TMPDIR="$home/tmp" \
  bash -c 'mkdir -p "$TMPDIR" && exec "$@"' as-test-user "$@"
