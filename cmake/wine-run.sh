#!/bin/sh
# Runs a cross-built Windows program under Wine, quietly and without
# prompts, in a private prefix under the build tree.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$here/build/win32/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# One server for the whole run, kept 30 s past its last program: a program
# that starts while a server without programs is shutting down gets
# "wine client error ... Connection reset by peer". This starts the server
# when none runs and does nothing otherwise.
wineserver -p30 >/dev/null 2>&1
exec wine "$@"
