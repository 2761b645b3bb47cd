#!/usr/bin/env bash
# The README's workflow for a site, as a user runs it: examples/site's
# Makefile (check, fix a copy, compact) and examples/pre-commit in a git
# repository, with this build's brv and brv-check.
#   site_workflow_test.sh BUILD SOURCE
# Exits 77 (skipped) where make or git is missing.
set -euo pipefail
for tool in make git; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
build=$(realpath "$1") source=$(realpath "$2")
export BRV_CHECK=$build/brv-check
work=$(mktemp -d /tmp/brv-site-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
run_make() { make -s -C "$work/site" BRV="$build/brv" BRV_CHECK="$BRV_CHECK" "$@" >"$work/make.out" 2>&1; }

# ---- the Makefile -------------------------------------------------------
cp -r "$source/examples/site" "$work/site"
rm -rf "$work/site/build" "$work/site/dist"
if ! run_make; then fail "make on the example site: $(cat "$work/make.out")"; fi
for name in app.js index.html; do
  cmp -s "$source/examples/site/src/$name" "$work/site/src/$name" || fail "make changed src/$name"
  [ -s "$work/site/dist/$name" ] || fail "dist/$name was not written"
  "$BRV_CHECK" "$work/site/build/fixed/$name" >/dev/null || fail "build/fixed/$name is not safe"
done
run_make || fail "a second make failed"
grep -q . "$work/make.out" && fail "a second make did something: $(cat "$work/make.out")"

# A source that no rewrite can save (a global named with "return" in it):
# the build stops, and neither its copy nor its compacted file is left.
printf 'var rreturn = 1;\n' >"$work/site/src/global.js"
if run_make; then fail "make went through a script brv stops on"; fi
grep -q 'global.js: fixed 0 places, 1 left' "$work/make.out" || fail "make did not show the place left: $(cat "$work/make.out")"
[ -e "$work/site/build/fixed/global.js" ] && fail "the unfixed copy was left behind"
[ -e "$work/site/dist/global.js" ] && fail "a script brv stops on was compacted"

# ---- the pre-commit hook ------------------------------------------------
repo=$work/repo
git init -q "$repo"
git -C "$repo" config user.email test@example.org
git -C "$repo" config user.name test
cp "$source/examples/pre-commit" "$repo/.git/hooks/pre-commit"
printf 'if (a in b) f();\n' >"$repo/app.js"
printf 'not a script\n' >"$repo/notes.txt"
git -C "$repo" add app.js notes.txt
if git -C "$repo" commit -q -m one >"$work/hook.out" 2>&1; then fail "the hook let an unsafe script through"; fi
grep -q '^app.js:1:5: error: words joined' "$work/hook.out" || fail "the hook did not report the place: $(cat "$work/hook.out")"
# Fixed in the working copy only: the staged text is what is checked.
(cd "$repo" && "$BRV_CHECK" --fix app.js >/dev/null)
if git -C "$repo" commit -q -m one >"$work/hook.out" 2>&1; then fail "the hook checked the working copy, not the staged text"; fi
git -C "$repo" add app.js
git -C "$repo" commit -q -m one >"$work/hook.out" 2>&1 || fail "the hook refused a safe script: $(cat "$work/hook.out")"
# Nothing to check: a commit without scripts or pages.
printf 'more\n' >>"$repo/notes.txt"
git -C "$repo" commit -q -am two >"$work/hook.out" 2>&1 || fail "the hook refused a commit without scripts: $(cat "$work/hook.out")"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "the site workflow and the pre-commit hook work"
