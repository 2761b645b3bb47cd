#!/usr/bin/env bash
# brv-check's SARIF log holds to the SARIF 2.1.0 schema: the schema shipped
# with the SARIF multitool (fetched by ./setup, optional), checked with
# Python's jsonschema, and the multitool's own validator finds no error.
#   sarif_test.sh BRV-CHECK MULTITOOL-FOLDER
# Exits 77 (skipped) where the multitool or jsonschema is missing.
set -euo pipefail
check=$(realpath "$1") tool=$(realpath -m "$2")

if [ ! -x "$tool/Sarif.Multitool" ] || [ ! -f "$tool/sarif-2.1.0.json" ]; then
  echo "SKIP: the SARIF multitool is not in $tool (./setup fetches it from the npm registry)"
  exit 77
fi
if ! python3 -c 'import jsonschema' 2>/dev/null; then
  echo "SKIP: Python's jsonschema is missing (Debian's python3-jsonschema)"
  exit 77
fi

work=$(mktemp -d /tmp/brv-sarif-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Places of several kinds, with and without fixes, a stop, a page, a name
# that needs escaping in a URI, and bytes that are not UTF-8.
printf 'var a = 1;\nif (a in b) x();\nvar elsewhere = 2;\nreturn -1;\n' > 'a b.js'
printf '<p>x</p>\n<script>\nvar s = "\xe9\xff";\nx = y;\n(f)();\n</script>\n' > page.html
printf 'var a = 1;\n' > safe.js
status=0
"$check" --format=sarif 'a b.js' page.html safe.js > log.sarif || status=$?
[ "$status" = 1 ] || { echo "FAIL: brv-check exited $status"; exit 1; }

python3 - "$tool/sarif-2.1.0.json" log.sarif <<'PY'
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
log = json.load(open(sys.argv[2]))
validator = jsonschema.validators.validator_for(schema)(schema)
errors = sorted(validator.iter_errors(log), key=lambda e: list(e.path))
for e in errors:
    print("FAIL: schema:", "/".join(map(str, e.path)), e.message)
results = log["runs"][0]["results"]
rules = [r["id"] for r in log["runs"][0]["tool"]["driver"]["rules"]]
kinds = {r["ruleId"] for r in results}
want = {"words-joined", "word-split", "stop", "semicolon-to-line-break"}
if not want <= kinds:
    print("FAIL: results of", sorted(kinds), "not all of", sorted(want))
    errors.append(1)
for r in results:
    if rules[r["ruleIndex"]] != r["ruleId"]:
        print("FAIL: ruleIndex", r["ruleIndex"], "is not", r["ruleId"])
        errors.append(1)
if not any("fixes" in r for r in results):
    print("FAIL: no result has fixes")
    errors.append(1)
sys.exit(1 if errors else 0)
PY

"$tool/Sarif.Multitool" validate log.sarif --json-schema "$tool/sarif-2.1.0.json" --output checked.sarif --quiet >/dev/null 2>&1 || {
  echo "FAIL: the multitool's validator did not run"
  exit 1
}
python3 - checked.sarif <<'PY'
import json, sys
found = [r for run in json.load(open(sys.argv[1]))["runs"] for r in run.get("results", [])
         if r.get("level", "warning") == "error"]
for r in found:
    print("FAIL: validator:", r.get("ruleId"), r.get("message", {}).get("text", r.get("message")))
sys.exit(1 if found else 0)
PY
echo "ok"
