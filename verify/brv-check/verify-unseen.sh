#!/usr/bin/env bash
# How much of code never seen before brv compacts into files that mean what
# the original meant, before any fix and after "brv-check --fix", with the
# files no rewrite can save told apart (verify/brv-check/verify-unseen.mjs).
#
#   bash verify/brv-check/verify-unseen.sh BRV-CHECK
#
# The code: the npm packages in verify/brv-check/verify-unseen-packages.txt (the rule
# that chose them is at its top), fetched with "npm pack" into
# build-unseen/packages/ and unpacked there; they are never committed.
# PACKAGES names another list (verify/brv-check/verify-unseen-packages-2.txt,
# a second set chosen the same way), whose packages and report go to a
# folder of its own, build-unseen-NAME/ for NAME.txt.
# acorn comes as for verify/brv-check/verify-check.sh, into build-verify/.
# Variables: BRV (default build/brv, built when missing), JOBS (default 6),
# PACKAGES, REPORT (default build-unseen/REPORT.md, or in that folder).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
check=${1:?usage: bash verify/brv-check/verify-unseen.sh BRV-CHECK}
check=$(cd "$(dirname "$check")" && pwd)/$(basename "$check")
packages=${PACKAGES:-$here/verify-unseen-packages.txt}
[ -f "$packages" ] || { echo "verify-unseen: no list $packages" >&2; exit 2; }
packages=$(cd "$(dirname "$packages")" && pwd)/$(basename "$packages")
if [ "$packages" = "$here/verify-unseen-packages.txt" ]; then
  work=$root/build-unseen
else
  work=$root/build-unseen-$(basename "$packages" .txt)
fi
modules=$root/build-verify
brv=${BRV:-$root/build/brv}
jobs=${JOBS:-6}
report=${REPORT:-$work/REPORT.md}

command -v npm >/dev/null && command -v node >/dev/null || {
  echo "verify-unseen: node and npm are needed (apt-get install nodejs npm)" >&2
  exit 2
}
mkdir -p "$work/packages" "$modules"
if ! cmp -s "$here/verify-package.json" "$modules/package.json" || [ ! -d "$modules/node_modules/acorn" ]; then
  cp "$here/verify-package.json" "$modules/package.json"
  (cd "$modules" && npm install --silent --no-audit --no-fund --ignore-scripts --save-exact >/dev/null)
fi
if [ ! -x "$brv" ]; then
  (cd "$root" && cmake --workflow --preset release >/dev/null)
fi

# Each package once, by its pinned version; one that cannot be had is told.
missing=()
while IFS= read -r package; do
  dir=$work/packages/$package
  [ -d "$dir" ] && continue
  tgz=$(cd "$work/packages" && npm pack "$package" --silent --ignore-scripts 2>/dev/null | tail -n 1) || true
  if [ -z "$tgz" ] || [ ! -f "$work/packages/$tgz" ]; then
    missing+=("$package")
    continue
  fi
  mkdir -p "$dir.part"
  tar -xzf "$work/packages/$tgz" -C "$dir.part" --no-same-owner --no-same-permissions --warning=no-unknown-keyword
  rm -f "$work/packages/$tgz"
  mv "$dir.part" "$dir"
done < <(grep -v '^#' "$packages" | grep .)
printf '%s\n' "${missing[@]}" > "$work/missing.txt"
[ ${#missing[@]} -eq 0 ] || echo "verify-unseen: not fetched: ${missing[*]}" >&2

# Every regular file named .js, .html or .htm, in byte order of its path.
find "$work/packages" -type f \( -name '*.js' -o -name '*.html' -o -name '*.htm' \) -size +0 -print |
  LC_ALL=C sort > "$work/files.txt"
node "$here/verify-unseen.mjs" --brv "$brv" --check "$check" --list "$work/files.txt" --work "$work" \
  --modules "$modules/node_modules" --jobs "$jobs" --out "$report" --missing "$work/missing.txt" \
  --packages "${packages#"$root"/}"
