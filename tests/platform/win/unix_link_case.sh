#!/usr/bin/env bash
# Wine opens a Unix symbolic link as the file it points to, without a reparse
# point to see: the launcher log's creation, and the files and folders made
# below the temporary folder, must still refuse a link planted in their place
# and leave the link's target alone.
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
  local what=$1 expected=$2
  shift 2
  local got
  got=$("$wine_run" --prefix "$prefix" "$probe" "$@" | tr -d '\r')
  if [ "$got" = "$expected" ]; then
    echo "ok    $what"
  else
    echo "FAIL  $what: expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
}

expect "link to a file" "refused 1921" truncate "$(windows_path "$folder/launcher.log")"
expect "link to nothing" "refused 1921" truncate "$(windows_path "$folder/dangling.log")"
expect "plain new file" "created" truncate "$(windows_path "$folder/plain é.log")"

# Private folders: a level that is a link, a file link in a real level.
mkdir -p "$folder/elsewhere" "$folder/base/DRVO/Logs"
ln -s "$folder/elsewhere" "$folder/base/DRVO/Linked"
ln -s "$folder/victim" "$folder/base/DRVO/Logs/launcher.log"
base=$(windows_path "$folder/base")
expect "private: a level is a link" "refused 1921" private "$base" "DRVO/Linked" "launcher.log"
expect "private: the file is a link" "refused 1921" private "$base" "DRVO/Logs" "launcher.log"
expect "append: the file is a link" "refused" append "$base" "DRVO/Logs" "launcher.log"
expect "private: fresh chain" "created" private "$base" "DRVO/New é" "launcher.log"
expect "append: fresh file" "appended" append "$base" "DRVO/New é" "other.log"
if [ -e "$folder/elsewhere/launcher.log" ]; then
  echo "FAIL  a file was made through the linked level"
  failures=$((failures + 1))
fi
if [ "$(cat "$folder/base/DRVO/New é/other.log" 2>/dev/null)" != "appended" ]; then
  echo "FAIL  the appended file does not hold the line"
  failures=$((failures + 1))
fi
if [ "$(cat "$folder/victim")" != "keep me" ]; then
  echo "FAIL  the link's target was changed"
  failures=$((failures + 1))
fi
if [ -e "$folder/no-such-file" ]; then
  echo "FAIL  the dangling link's target was created"
  failures=$((failures + 1))
fi
exit $((failures != 0))
