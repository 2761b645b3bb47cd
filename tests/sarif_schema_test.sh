#!/usr/bin/env bash
# brv-check's SARIF reports, held to the SARIF 2.1.0 schema and the
# validator's own rules by the validator ./setup fetches: every kind of
# place the fixtures below reach, rewrites with fixes, a stop, a page, the
# warning for a script-like name, a file that cannot be read, names and
# bytes that are not ASCII or not UTF-8, and the log after --fix.
#   sarif_schema_test.sh BRV_CHECK SOURCE
# Exits 77 (skipped) where ./setup could not fetch the validator.
set -euo pipefail
check=$(realpath "$1") source=$(realpath "$2")
tool=$source/third_party/sarif-multitool-linux-5.7.0
if [ ! -x "$tool/Sarif.Multitool" ] || [ ! -f "$tool/sarif-2.1.0.json" ]; then
  echo "SKIP: the SARIF validator is missing from third_party/ (./setup fetches it from the npm registry)"
  exit 77
fi

work=$(mktemp -d /tmp/brv-sarif-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The validator unpacks itself where it is told, not into the home folder,
# and needs no ICU library.
export DOTNET_BUNDLE_EXTRACT_BASE_DIR=$work/.unpacked DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1

printf 'if (a in b) c();\nx = {\n};\ny = 2;\nfunction f() {\n  return -1;\n}\nrreturn = 1;\n' >places.js
printf 'var s = "\xc3\xa9\xf0\x9f\x98\x80"; if (a in b) f();\r\nif (c in d) g();\r\n' >unicode.js
printf 'x = "\xff\x01"; if (a in b) f();\n' >bytes.js
printf '<p>a</p>\n<script>\nx(); // c </script>\n<p>b</p>\n<script type="text/template">\n<p>  a  </p>\n</script>\n' >page.html
printf 'a = 1;\n' >$'w \xe9.mjs'
printf 'a = 1;\n' >safe.js
cp places.js fixed.js

failures=0
validate() {
  local name=$1
  shift
  "$check" --format=sarif "$@" >"$name.sarif" 2>/dev/null || true
  local said
  said=$("$tool/Sarif.Multitool" validate -j "$tool/sarif-2.1.0.json" "$name.sarif" 2>&1) || true
  # The project has no web site to give as the tool's informationUri.
  local faults
  faults=$(grep -E ': (error|warning) ' <<<"$said" | grep -v ' SARIF2005: ' || true)
  if [ -n "$faults" ] || ! grep -q 'Analysis completed successfully' <<<"$said"; then
    echo "FAIL: brv-check --format=sarif $*"
    echo "$faults"
    [ -n "$faults" ] || echo "$said"
    failures=$((failures + 1))
  fi
}
validate all places.js unicode.js bytes.js page.html $'w \xe9.mjs' safe.js missing.js
validate safe safe.js
validate none missing.js
validate fixed --fix fixed.js
[ "$failures" -eq 0 ] || exit 1
echo "every log is valid SARIF 2.1.0"
