#!/usr/bin/env bash
# The examples in README.md and in the manual pages are what brv and
# brv-check print.
# - Every shell session shown (lines starting with "$ ") is replayed in a
#   temporary folder with the built programs first on PATH: "$ cat FILE" of
#   a file that is not there yet, or that an earlier "$ cat" made, makes it
#   from the lines shown under it (a file a command wrote is compared);
#   any other command must print exactly the lines shown under it (a file
#   shown with "cat" may lack the last line feed).
# - Every example of code and its result in the README's table of code
#   that cannot be compacted safely, and in the manual's CAVEATS, is run
#   through brv; the table below pairs them, and each must stand in the
#   documents as written.
#   documented_examples_test.sh BUILD SOURCE
# Exits 77 (skipped) when man is missing to render the page, but only off CI.
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2")

work=$(mktemp -d /tmp/brv-examples-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! command -v man >/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL: man is missing on CI"; exit 1; }
  echo "SKIP: man is missing (Debian's man-db), so the manual page cannot be read"
  exit 77
fi
# The page as a reader sees it, in plain ASCII, wide enough not to wrap the examples.
rendered() { MANWIDTH=200 LC_ALL=C man -l "$1" 2>/dev/null | col -bx; }
manual=$(rendered "$source/doc/brv.1")
readme=$(cat "$source/README.md")

# ---- sessions ---------------------------------------------------------------
# Prints each session as blocks: "$ command" lines, then the lines shown.
# README sessions are code blocks indented by four blanks; the manual's are
# indented further than its text.
readmeSessions() { awk '/^    \$ / { inside = 1 } inside && /^    / { sub(/^    /, ""); print; next } inside { print "#end"; inside = 0 }' <<<"$readme"; }
manualSessions() {
  rendered "$1" | awk '/^EXAMPLES/ { on = 1; next } /^[A-Z]/ { on = 0 }
    on && !inside && match($0, /^ +\$ /) { inside = 1; indent = RLENGTH - 2 }
    on && inside && substr($0, 1, indent) ~ /^ +$/ && length($0) > indent { print substr($0, indent + 1); next }
    inside { print "#end"; inside = 0 }'
}

# The sessions of one document share a folder, in the order they are shown.
replay() {
  local document=$1 session=$2 dir=$3
  local command="" shown=""
  finish() {
    [ -n "$command" ] || return 0
    # A file not there yet, or one that an earlier "cat" made, is made anew;
    # one a command wrote is compared.
    if [[ $command =~ ^cat\ ([^ ]+)$ ]] && { [ ! -e "$dir/${BASH_REMATCH[1]}" ] || [ -e "$dir/.made-${BASH_REMATCH[1]}" ]; }; then
      printf '%s' "$shown" >"$dir/${BASH_REMATCH[1]}"
      : >"$dir/.made-${BASH_REMATCH[1]}"
    else
      local printed
      printed=$(cd "$dir" && PATH="$build:$PATH" bash -c "$command" 2>&1; echo x)
      printed=${printed%x}
      # A file that ends without a line feed is shown as if it had one, as
      # a terminal shows it before the next prompt.
      [[ $command == cat\ * && $printed != *$'\n' ]] && printed+=$'\n'
      [ "$printed" = "$shown" ] || fail "$document: \$ $command"$'\n'"shows:"$'\n'"$shown"$'\n'"prints:"$'\n'"$printed"
    fi
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == '$ '* ]]; then
      finish
      command=${line#\$ } shown=""
    else
      shown+=$line$'\n'
    fi
  done < <(printf '%s' "$session")
  finish
}

sessions=0
# brv-check's page where this build has brv-check.
documents=(README.md brv.1)
[ -x "$build/brv-check" ] && documents+=(brv-check.1)
for document in "${documents[@]}"; do
  if [ "$document" = README.md ]; then all=$(readmeSessions); else all=$(manualSessions "$source/doc/$document"); fi
  session=""
  dir=$(mktemp -d "$work/$document-XXXXXX")
  while IFS= read -r line; do
    if [ "$line" = "#end" ]; then
      [ -n "$session" ] && { replay "$document" "$session" "$dir"; sessions=$((sessions + 1)); }
      session=""
    else
      session+=$line$'\n'
    fi
  done <<<"$all"$'\n#end'
done
[ "$sessions" -ge 5 ] || fail "found only $sessions example sessions in the documents"

# ---- code and what it becomes --------------------------------------------------
# CODE <tab> RESULT <tab> WHERE (R: the README's table, M: the manual's
# CAVEATS) [<tab> BEFORE], with ⏎ for a line feed as the README writes it.
# With BEFORE, BEFORE and CODE are compacted together and the output must
# end in RESULT. A RESULT of "Internal error 1" means the run stops.
while IFS=$'\t' read -r code result where before; do
  [ -n "$code" ] || continue
  printf '%s' "$before${code//⏎/$'\n'}" >"$work/in.js"
  rm -f "$work/out.js"
  (cd "$work" && "$build/brv" in.js out.js >progress) && status=0 || status=$?
  if [ "$result" = "Internal error 1" ]; then
    tail -c 17 "$work/progress" | grep -qx "Internal error 1" && [ "$status" = 1 ] ||
      fail "$code: does not stop with Internal error 1"
  else
    expected=${result//⏎/$'\n'}
    output=$(cat "$work/out.js"; echo x)
    [ -n "$before" ] && output=${output: -$((${#expected} + 1))}
    [ "$status" = 0 ] && [ "$output" = "${expected}x" ] ||
      fail "$code: brv gives $(cat -A "$work/out.js" 2>/dev/null), the documents $result"
  fi
  if [[ $where == *R* ]]; then
    grep -qF -- "\`$code\`" <<<"$readme" || fail "README.md does not show \`$code\`"
    [ "$result" = "Internal error 1" ] || grep -qF -- "\`$result\`" <<<"$readme" || fail "README.md does not show \`$result\`"
  fi
  if [[ $where == *M* ]]; then
    while IFS= read -r part; do
      grep -qF -- "$part" <<<"$manual" || fail "the manual page does not show: $part"
    done < <(printf '%s\n%s\n' "${code//⏎/$'\n'}" "${result//⏎/$'\n'}")
  fi
done <<'TABLE'
x = {a: 1};⏎y = 1;	x={a:1}y=1;	R
var o = {⏎a: 1⏎};⏎var p = 2;	var o={a:1}var p=2;	R
var o = {⏎a: 1⏎};;⏎var p = 2;	var o={a:1};⏎var p=2;	R
var o = {⏎a: 1⏎};⏎var p = 2;⏎	var o={a:1}var p=2⏎	M
var o = {⏎a: 1⏎};;⏎var p = 2;⏎	var o={a:1};⏎var p=2⏎	M
a in b	ainb	RM
x instanceof Y	xinstanceofY	RM
for (i in o)	for(iino)	RM
for (var i in o)	for(var iino)	RM
break outer	breakouter	RM
return -1	Internal error 1	RM
return !x	Internal error 1	RM
return _x	Internal error 1	RM
elsewhere	else where	RM
returnValue	return Value	RM
returned	return ed	RM
noreturn = 1	Internal error 1	RM
function  f()	functionf()	RM
function /* c */ f()	functionf()	RM
a = 1 // note⏎b = 2	a=1b=2	RM
x = y;⏎(function () {})();	x=y⏎(function(){})();	R
x = y;⏎(function () {})();⏎	x=y⏎(function(){})()⏎	M
case 1:	case1:	RM	function(a) {
var  x	varx	RM	function(a) {
throw  e	throwe	R	function(a) {
var x	var x	M	function(a) {
`a  b`	`ab`	M
TABLE

if [ "$failures" -gt 0 ]; then
  echo "$failures documented examples differ from what brv prints"
  exit 1
fi
echo "documented examples: every session and every code example is what brv prints"
