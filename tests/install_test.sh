#!/usr/bin/env bash
# The installed tree, as a user gets it from `cmake --install`: this build
# tree is installed into a temporary prefix, and then
# - the prefix holds exactly the program, its manual page, its copyright
#   file, the library, its headers and the CMake package files;
# - the installed brv prints its usage with the project's version and
#   compacts a small script;
# - the installed manual page renders with man and groff without a warning;
# - the example consumers find the package there, build with warnings as
#   errors, and print the compacted text and the checker's report.
# Run by ctest (tests/CMakeLists.txt) with the build's own settings:
#   install_test.sh BUILD SOURCE VERSION LIBDIR BUILD_TYPE GENERATOR CXX CXXFLAGS LDFLAGS
# Exits 77 (skipped) when man or groff is missing, but only off CI: there a
# missing tool is a failure.
set -euo pipefail
build=$1 source=$2 version=$3 libdir=$4 build_type=$5 generator=$6 cxx=$7 cxxflags=$8 ldflags=$9
# OFF: the build was made without brv-check (its grammar could not be fetched).
with_check=${10:-ON}

work=$(mktemp -d /tmp/brv-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*"
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

config=$(tr '[:upper:]' '[:lower:]' <<<"${build_type:-noconfig}")
expected="bin/brv
bin/brv-check
include/brevimo/check.hpp
include/brevimo/compact.hpp
include/brevimo/output_text.hpp
include/brevimo/pass.hpp
include/brevimo/progress_writer.hpp
include/brevimo/verdict.hpp
include/check/check.hpp
include/compact/compact.hpp
$libdir/cmake/brevimo/brevimoConfig-$config.cmake
$libdir/cmake/brevimo/brevimoConfig.cmake
$libdir/cmake/brevimo/brevimoConfigVersion.cmake
$libdir/libcheck.a
$libdir/libcompact.a
share/doc/brevimo/copyright
share/man/man1/brv-check.1.gz
share/man/man1/brv.1.gz"
[ "$with_check" = ON ] || expected=$(grep -v 'check' <<<"$expected")
actual=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "installed files differ; expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$actual"
[ -x "$prefix/bin/brv" ] || fail "bin/brv is not executable"
[ "$with_check" != ON ] || [ -x "$prefix/bin/brv-check" ] || fail "bin/brv-check is not executable"

# The installed program, run from elsewhere than the build tree.
mkdir "$work/run"
cd "$work/run"
"$prefix/bin/brv" >out 2>err || fail "brv without arguments exited with $?"
printf 'Brevimo %s: compacts JavaScript in scripts and web pages\nusage: brv infile outfile\n' "$version" >want
cmp -s out want || fail "usage text: $(cat -A out)"
[ ! -s err ] || fail "brv wrote to standard error: $(cat err)"
printf 'var  a = 1;\n// gone\nb = a  +  2;\n' >in.js
"$prefix/bin/brv" in.js out.js >out 2>err || fail "brv in.js out.js exited with $?"
printf 'var a=1\nb=a+2\n' >want
cmp -s out.js want || fail "compacted script: $(cat -A out.js)"
[ ! -s err ] || fail "brv wrote to standard error: $(cat err)"

if [ "$with_check" = ON ]; then
  # The installed brv-check on a script that brv would stop on, and on that
  # script written as it says.
  printf 'function f() {\n  return -1;\n}\n' >stop.js
  status=0
  "$prefix/bin/brv-check" stop.js >out 2>err || status=$?
  [ "$status" = 1 ] || fail "brv-check stop.js exited with $status"
  grep -q "^stop.js:2:10: error: brv stops here" out || fail "brv-check stop.js printed: $(cat out)"
  grep -qx '    write:  return (-1);' out || fail "brv-check stop.js offered no rewrite: $(cat out)"
  [ ! -s err ] || fail "brv-check wrote to standard error: $(cat err)"
  printf 'function f() {\n  return (-1);\n}\n' >fixed.js
  "$prefix/bin/brv-check" fixed.js >out 2>err || fail "brv-check fixed.js exited with $?: $(cat out)"
  [ "$(cat out)" = "fixed.js: safe" ] || fail "brv-check fixed.js printed: $(cat out)"
fi

# The consumer: only the installed package is on the search path, and the
# compiler and flags are the build's, with warnings as errors on top.
consumer=$work/consumer
cmake -S "$source/examples/consumer" -B "$consumer" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags -Wall -Wextra -Wpedantic -Werror" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configuring the consumer"; }
grep -qx "brevimo_DIR:PATH=$prefix/$libdir/cmake/brevimo" "$consumer/CMakeCache.txt" ||
  fail "the consumer found brevimo elsewhere: $(grep '^brevimo_DIR' "$consumer/CMakeCache.txt")"
cmake --build "$consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building the consumer"; }
"$consumer/compact-string" >out 2>err || fail "the consumer exited with $?"
printf 'function next(n){var step=1\nreturn n+step}\n' >want
cmp -s out want || fail "the consumer printed: $(cat -A out)"
[ ! -s err ] || fail "the consumer wrote to standard error: $(cat err)"
if [ "$with_check" = ON ]; then
  status=0
  "$consumer/check-string" >out 2>err || status=$?
  [ "$status" = 1 ] || fail "the checking consumer exited with $status"
  grep -q '^lookup.js:2:9: error: words joined: "key in cache" becomes "keyincache"$' out ||
    fail "the checking consumer printed: $(cat -A out)"
  [ "$(tail -n 1 out)" = "lookup.js: 1 place" ] || fail "the checking consumer's summary: $(tail -n 1 out)"
fi

# The installed headers are the whole face: none includes a header of the
# pass's own folders. A program written for 1.2, by the headers' old names
# and comparing compactText's result with a PassEnd, still compiles.
! grep -rn '#include "\(compact\|check\)/' "$prefix/include/brevimo" || fail "an installed header includes an internal one"
old_names='#include <compact/compact.hpp>'
[ "$with_check" != ON ] || old_names+=$'\n#include <check/check.hpp>'
printf '%s\n%s\n' "$old_names" 'int main() {
    static const unsigned char text[] = "a  =  1";
    brv::OutputText output;
    brv::DiscardProgress progress;
    switch (brv::compactText({text, 7}, brv::ScanMode::Code, output, progress)) {
        case brv::PassEnd::Finished: return output.size() == 3 ? 0 : 1;
        default: return 1;
    }
}' >"$work/old_names.cpp"
"$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$work/old_names.cpp" ||
  fail "a source that includes the 1.2 header names does not compile"

# The manual pages, last: off CI a machine without man may skip them.
missing=()
command -v man >/dev/null || missing+=(man)
command -v groff >/dev/null || missing+=(groff)
if [ ${#missing[@]} -gt 0 ]; then
  [ "${CI:-}" = true ] && fail "missing on CI: ${missing[*]}"
  echo "SKIP: the manual page was not rendered; missing: ${missing[*]} (Debian's man-db, groff-base)"
  exit 77
fi
# Each page: man finds it by name under the prefix, as it would under
# ~/.local; man and groff render it without a warning; it has the sections
# named; its footer names the version of the program it was installed with.
checkPage() {
  local name=$1
  shift
  local page=$prefix/share/man/man1/$name.1.gz warnings text heading
  [ "$(MANPATH="$prefix/share/man" man -w "$name")" = "$page" ] || fail "man -w $name does not find $page"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page: $warnings"
  [ -z "$warnings" ] || fail "man warns on $name's page: $warnings"
  warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || fail "groff on $name's page: $warnings"
  [ -z "$warnings" ] || fail "groff warns on $name's page: $warnings"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  for heading in NAME SYNOPSIS DESCRIPTION DIAGNOSTICS "EXIT STATUS" EXAMPLES CAVEATS "$@"; do
    grep -qx "$heading" <<<"$text" || fail "$name's page has no $heading section"
  done
  grep -q "^Brevimo $version  " <<<"$text" || fail "$name's page footer does not name Brevimo $version"
}
checkPage brv
[ "$with_check" != ON ] || checkPage brv-check "SEE ALSO"
echo "installed tree: brv, brv-check, their manual pages and the libraries work from $prefix"
