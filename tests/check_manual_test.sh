#!/usr/bin/env bash
# The examples of brv-check's manual page are what the programs print: each
# ".EX" block of doc/brv-check.1 is played in a temporary folder, a
# "$ cat FILE" line writing FILE from the lines after it, any other "$ "
# line run with the built brv-check and brv first on PATH and its standard
# output compared with the lines after it.
#   check_manual_test.sh BUILD SOURCE
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)

work=$(mktemp -d /tmp/brv-check-manual-XXXXXX)
trap 'rm -rf "$work"' EXIT
export PATH="$build:$PATH"

fail() {
  echo "FAIL: $*"
  exit 1
}

# The blocks, unescaped (\e is a backslash, \- a minus), one line each,
# with a line "@@" after each block.
awk '/^\.EX$/ { inside = 1; next } /^\.EE$/ { inside = 0; print "@@"; next }
     inside { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print }' "$source/doc/brv-check.1" >"$work/blocks"
[ -s "$work/blocks" ] || fail "no examples in the manual page"

cd "$work"
mode= target= command= expected=
finish() {
  case $mode in
    cat) printf '%s' "$expected" >"$target" ;;
    run)
      got=$(bash -c "$command" 2>&1 || true)
      [ "$got" = "${expected%$'\n'}" ] || fail "\$ $command printed:"$'\n'"$got"$'\n'"the page says:"$'\n'"$expected"
      ;;
  esac
  mode= expected=
}
count=0
while IFS= read -r line; do
  if [ "$line" = "@@" ]; then
    finish
  elif [[ $line == '$ cat '* ]]; then
    finish
    mode=cat target=${line#'$ cat '}
  elif [[ $line == '$ '* ]]; then
    finish
    mode=run command=${line#'$ '}
    count=$((count + 1))
  else
    expected+="$line"$'\n'
  fi
done <"$work/blocks"
[ "$count" -gt 0 ] || fail "no commands in the examples"
echo "manual page: its $count example commands print what it says"
