#!/usr/bin/env bash
# Wine opens a Unix symbolic link as the file it points to, without a reparse
# point to see: the launcher log's creation must still refuse a link planted
# in its place and leave the link's target alone.
#   unix_link_case.sh WINE_RUN PLATFORM_PROBE_EXE WINE_PREFIX
set -uo pipefail

wine_run=$1
probe=$2
prefix=$3
folder=$(mktemp -d /tmp/orvanel-link-XXXXXX)
trap 'rm -rf "$folder"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8

echo "keep me" >"$folder/victim"
ln -s "$folder/victim" "$folder/launcher.log"
ln -s "$folder/no-such-file" "$folder/dangling.log"
windows_path() { echo "Z:${1//\//\\}"; }

failures=0
expect() {
  local what=$1 path=$2 expected=$3
  local got
  got=$("$wine_run" --prefix "$prefix" "$probe" truncate "$(windows_path "$path")" | tr -d '\r')
  if [ "$got" = "$expected" ]; then
    echo "ok    $what"
  else
    echo "FAIL  $what: expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
}

expect "link to a file" "$folder/launcher.log" "refused 1921"
expect "link to nothing" "$folder/dangling.log" "refused 1921"
expect "plain new file" "$folder/plain é.log" "created"
if [ "$(cat "$folder/victim")" != "keep me" ]; then
  echo "FAIL  the link's target was changed"
  failures=$((failures + 1))
fi
if [ -e "$folder/no-such-file" ]; then
  echo "FAIL  the dangling link's target was created"
  failures=$((failures + 1))
fi
exit $((failures != 0))
