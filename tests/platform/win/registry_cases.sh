#!/usr/bin/env bash
# The per-user setting reader against registry values written with Wine's own
# `reg add`, in a Wine prefix made for this run and removed afterwards.
#   registry_cases.sh WINE_RUN PLATFORM_PROBE_EXE
set -uo pipefail

wine_run=$1
probe=$2
prefix=$(mktemp -d /tmp/orvanel-wine-XXXXXX)
wine_server="$(dirname "$wine_run")/wine-server"
# One server for the prefix from the first case to the last, so that no case
# meets a server that is going away; it writes the registry out when it
# ends: wait for it before the prefix goes.
cleanup() {
  "$wine_server" stop "$prefix/p"
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine_server" start "$prefix/p"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

run() { "$wine_run" --prefix "$prefix/p" "$@"; }
key='HKCU\Software\DRVO'
failures=0

check() {
  local what=$1 expected=$2
  local got
  got=$(run "$probe" setting 'Software\DRVO' InstallPath | tr -d '\r')
  if [ "$got" = "$expected" ]; then
    echo "ok    $what"
  else
    echo "FAIL  $what: expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
}

set_value() {  # TYPE DATA
  run reg delete "$key" /f >/dev/null 2>&1
  run reg add "$key" /v InstallPath /t "$1" /d "$2" /f >/dev/null || {
    echo "FAIL  reg add $1 [$2]"
    failures=$((failures + 1))
  }
}

run reg delete "$key" /f >/dev/null 2>&1
check "missing key" "key_unavailable"

run reg add "$key" /f >/dev/null
check "key without the value" "value_unavailable"

set_value REG_SZ 'D:\Apps\Engine'
check "value without trailing backslash" 'found D:\Apps\Engine'

set_value REG_SZ 'D:\Apps\Engine\'
check "value with trailing backslash" 'found D:\Apps\Engine\'

set_value REG_SZ "C:\\Prog 'files' \"x\" Ünïcødé 日本\\"
check "spaces, quotes and letters outside ASCII" "found C:\\Prog 'files' \"x\" Ünïcødé 日本\\"

set_value REG_EXPAND_SZ '%USERPROFILE%\DRVO'
check "expandable text is not expanded" 'found %USERPROFILE%\DRVO'

long_ok=$(printf 'a%.0s' $(seq 1023))
set_value REG_SZ "$long_ok"
check "1023 characters fit the buffer" "found $long_ok"

set_value REG_SZ "${long_ok}a"
check "1024 characters do not" "value_unavailable"

set_value REG_SZ "$(printf 'b%.0s' $(seq 5000))"
check "far over-long value" "value_unavailable"

set_value REG_DWORD 42
check "a number is no path" "value_unavailable"

run reg delete "$key" /f >/dev/null 2>&1
run reg add "$key" /v InstallPath /t REG_SZ /f >/dev/null
check "empty value" "found "

if [ "$failures" -ne 0 ]; then
  echo "$failures registry case(s) failed"
  exit 1
fi
