#!/usr/bin/env bash
# The Debian package that `cmake --workflow --preset package` leaves in the
# build folder: it holds the programs and their manual pages and nothing else,
# its control fields are those of this build, the program unpacked from it
# works, and its page is the one the build made (the install test renders
# that). Needs dpkg-deb; nothing is installed on this machine.
#   package_test.sh [BUILD]    (BUILD defaults to build, the release build)
set -euo pipefail
build=${1:-build}
source=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "FAIL: $*"
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
deb=$build/brevimo_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb"
# OFF where the build was made without brv-check (its grammar could not be fetched).
with_check=$(sed -n 's/^BRV_CHECK:INTERNAL=//p' "$build/CMakeCache.txt")

# Modes, owners and paths; sizes and times vary from build to build.
contents=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/brv
-rwxr-xr-x root/root ./usr/bin/brv-check
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/brevimo/
-rw-r--r-- root/root ./usr/share/doc/brevimo/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/brv-check.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/brv.1.gz"
[ "$with_check" = ON ] || expected=$(grep -v 'brv-check' <<<"$expected")
[ "$contents" = "$expected" ] || fail "$deb holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brevimo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | head -n 1)" = "compacts JavaScript in scripts and web pages" ] ||
  fail "Description: $(field Description | head -n 1)"
# The run-time library the program links, as dpkg-shlibdeps found it: the
# C library only, since the C++ runtime is linked into the program.
field Depends | tr ',' '\n' | grep -q "^ *libc6 " || fail "Depends lacks libc6: $(field Depends)"
if field Depends | grep -q "libstdc++"; then fail "Depends names the C++ runtime, which is linked in: $(field Depends)"; fi
others=$(field Depends | tr ',' '\n' | grep -v "^ *libc6 " || true)
[ -z "$others" ] || fail "Depends names more than the C library: $(field Depends)"

builtPage=$(realpath "$build/brv.1.gz")
builtCheckPage=$(realpath "$build/brv-check.1.gz" 2>/dev/null || true)
work=$(mktemp -d /tmp/brv-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
cd "$work"
root/usr/bin/brv >out 2>&1 || fail "the packaged brv exited with $?"
printf 'Brevimo %s: compacts JavaScript in scripts and web pages\nusage: brv infile outfile\n' "$version" >want
cmp -s out want || fail "the packaged brv's usage: $(cat -A out)"
printf '<p>  a  </p>\n<script>\nvar  x = 1; // one\n</script>\n' >in.htm
root/usr/bin/brv in.htm out.htm >/dev/null 2>&1 || fail "the packaged brv could not compact a page"
printf '<p>  a  </p>\n<script>\nvar x=1;</script>\n' >want
cmp -s out.htm want || fail "the packaged brv wrote: $(cat -A out.htm)"
if [ "$with_check" = ON ]; then
  # brv-check from the package, with only the C library beside it.
  printf 'if (a in b) c();\n' >in.js
  out=$(root/usr/bin/brv-check in.js) && fail "the packaged brv-check found in.js safe"
  [ "$(tail -n 1 <<<"$out")" = "in.js: 1 place" ] || fail "the packaged brv-check printed: $out"
  [ "$(root/usr/bin/brv-check in.htm)" = "in.htm: safe" ] || fail "the packaged brv-check on a safe page: $(root/usr/bin/brv-check in.htm)"
fi
# The licence in Debian's machine-readable form: a header naming the format,
# a Files stanza for the whole source, and the text of each licence it names.
copyright=root/usr/share/doc/brevimo/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file does not start with the format line: $(head -n 1 "$copyright")"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no Files: * stanza"
grep -qx 'Copyright: .*the Brevimo authors' "$copyright" || fail "the copyright file does not name the Brevimo authors"
for licence in $(sed -n 's/^License: //p' "$copyright" | sort -u); do
  [ "$(grep -c "^License: $licence\$" "$copyright")" -ge 2 ] && grep -A1 "^License: $licence\$" "$copyright" | grep -q '^ ' ||
    fail "the copyright file names the licence $licence without its text"
done
# The Expat text is the one in LICENSE, line for line.
expat=$(awk '/^License: Expat$/ { n++ } n == 2 && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$copyright")
[ "$expat" = "$(sed -n '/^Permission/,$p' "$source/LICENSE")" ] || fail "the copyright file's Expat text is not that of LICENSE"
# brv-check holds the parser's runtime and grammar: a Files stanza each,
# with the copyright line and licence text of its LICENSE file (checked
# where this build fetched them).
[ "$with_check" = ON ] && for part in tree-sitter-0.25.1 tree-sitter-javascript-0.21.4; do
  licence=$source/third_party/$part/LICENSE
  [ -f "$licence" ] || fail "no $licence: run ./setup"
  stanza=$(awk -v files="Files: third_party/$part/*" '$0 == files { on = 1; next } on && /^(Files|License): / && !/^License: Expat$/ { on = 0 } on' "$copyright")
  [ -n "$stanza" ] || fail "the copyright file has no Files stanza for third_party/$part"
  line=$(sed -n 's/^Copyright (c) //p' "$licence")
  grep -qx "Copyright: $line" <<<"$stanza" || fail "the $part stanza lacks the copyright line $line"
  text=$(awk '/^License: Expat$/ { on = 1; next } on && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' <<<"$stanza")
  [ "$text" = "$(sed -n '/^Permission/,$p' "$licence")" ] || fail "the $part stanza's licence text is not that of its LICENSE"
done
# The pages are the ones the build made, which the install test renders.
cmp -s root/usr/share/man/man1/brv.1.gz "$builtPage" || fail "the packaged page is not the built one"
[ "$with_check" != ON ] || cmp -s root/usr/share/man/man1/brv-check.1.gz "$builtCheckPage" || fail "the packaged brv-check page is not the built one"
if [ "$with_check" = ON ]; then echo "package: $deb holds brv, brv-check, their manual pages and the copyright file, and they work"; else echo "package: $deb holds brv, its manual page and the copyright file (brv-check left out), and they work"; fi
