#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one test program in a home of its own: a fresh temporary folder holds
# HOME, the per-user settings store, LOCALAPPDATA (the profile folder) and
# TMPDIR (where the crash log goes), so window tests never see a user's real
# state, each other's, or what an earlier run left behind.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/voltrace-test.XXXXXX") || exit 1
mkdir -p "$base/home" "$base/config" "$base/data" "$base/cache" "$base/localappdata" "$base/tmp" "$base/runtime"
chmod 700 "$base/runtime"
HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_DATA_HOME="$base/data" \
XDG_CACHE_HOME="$base/cache" XDG_RUNTIME_DIR="$base/runtime" \
LOCALAPPDATA="$base/localappdata" TMPDIR="$base/tmp" \
  "$@"
status=$?
rm -rf "$base"
exit $status
