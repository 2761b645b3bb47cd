#!/usr/bin/env bash
# Checks brv-check's verdicts on real scripts and pages against a ground
# truth of its own (verify/brv-check/verify-check.mjs: brv's output parsed with acorn,
# not with the parser brv-check uses).
#
#   bash verify/brv-check/verify-check.sh [BRV-CHECK]
#
# Without BRV-CHECK only the ground truth is computed and reported.
# Variables: BRV (default build/brv, built when missing), FINDINGS (default
# build-verify/FINDINGS.md), CHECK_COMMIT (the commit BRV-CHECK was built
# from, for the report), JOBS (default 6).
#
# The corpus: every regular, non-empty .js file that the Debian packages in
# verify/brv-check/verify-packages.txt put under /usr/share/javascript or /usr/share/doc,
# and their HTML pages under /usr/share/doc that have some script code
# inline, unmodified, in byte order of their paths. Missing packages are
# installed with apt-get, acorn into build-verify/node_modules. Three more
# sets are reported apart: those files edited so that brv runs past its
# stops, the benchmark's large inputs, and the packages' modules under
# /usr/share/nodejs. The truth is kept in build-verify/ between runs while
# brv, the files and the verifier stay the same.
#
# A notes.md beside FINDINGS goes in at the top of it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
check=${1:-}
work=$root/build-verify
brv=${BRV:-$root/build/brv}
findings=${FINDINGS:-$work/FINDINGS.md}
jobs=${JOBS:-6}

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)

mapfile -t packages < <(grep -v '^#' "$here/verify-packages.txt" | grep .)
installed() { dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -c 'install ok installed' || true; }
if [ "$(installed "${packages[@]}")" -ne ${#packages[@]} ] || ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  missing=()
  for p in "${packages[@]}"; do [ "$(installed "$p")" = 1 ] || missing+=("$p"); done
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  echo "verify: installing ${#missing[@]} packages with apt-get" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update >/dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$work" "$(dirname "$findings")"
if ! cmp -s "$here/verify-package.json" "$work/package.json" || [ ! -d "$work/node_modules/acorn" ]; then
  cp "$here/verify-package.json" "$work/package.json"
  (cd "$work" && npm install --silent --no-audit --no-fund --ignore-scripts --save-exact >/dev/null)
fi

if [ ! -x "$brv" ]; then
  (cd "$root" && cmake --workflow --preset release >/dev/null)
fi

# The corpus list.
regular() { while IFS= read -r f; do if [ -f "$f" ] && [ ! -L "$f" ] && [ -s "$f" ]; then printf "%s\n" "$f"; fi; done; }
list=$work/corpus.txt
owned=$work/owned.txt
{ dpkg -L "${packages[@]}" 2>/dev/null || true; } > "$owned"
{
  { grep -E '^/usr/share/(javascript|doc)/.*\.js$' "$owned" || true; } | regular | LC_ALL=C sort -u
  { grep -E '^/usr/share/doc/.*\.html?$' "$owned" || true; } | regular | LC_ALL=C sort -u |
    while IFS= read -r f; do if grep -qi '<script' "$f"; then printf '%s\n' "$f"; fi; done
} > "$list"

# Two sets: the files as they are, and the files that brv stops on edited
# as bench/make-corpus.sh does (the meaning kept) so that brv runs on and the
# code after the first stop is checked too. The first set is what counts.
node "$here/verify-check.mjs" --edit "$list" "$work/edited" "$work/corpus-edited.txt"
verify() { # LIST FINDINGS CACHE [OPTION VALUE]...
  mkdir -p "$3"
  local args=(--brv "$brv" --list "$1" --out "$2" --modules "$work/node_modules" --cache "$3" --jobs "$jobs" "${@:4}")
  if [ -n "$check" ]; then
    args+=(--check "$check")
    [ -n "${CHECK_COMMIT:-}" ] && args+=(--commit "$CHECK_COMMIT")
  fi
  node "$here/verify-check.mjs" "${args[@]}"
}
verify "$list" "$work/findings-real.md" "$work/real"
echo "edited set:"
verify "$work/corpus-edited.txt" "$work/findings-edited.md" "$work/edited-truth"
# Third set: the benchmark's 4 and 10 MiB script and 10 MiB page (the same
# files, edited and joined by bench/make-corpus.sh): large inputs whole.
bash "$root/bench/make-corpus.sh" "$work/bench-corpus" 2>/dev/null
printf '%s\n' "$work/bench-corpus/script-4m.js" "$work/bench-corpus/script.js" "$work/bench-corpus/page.html" > "$work/corpus-large.txt"
echo "large set:"
verify "$work/corpus-large.txt" "$work/findings-large.md" "$work/large-truth"
# Fourth set: the CommonJS modules that came with those packages (their
# dependencies, under /usr/share/nodejs), every regular non-empty .js file.
{ grep -E '^/usr/share/nodejs/.*\.js$' "$owned" || true; } | regular | LC_ALL=C sort -u > "$work/corpus-nodejs.txt"
if [ -s "$work/corpus-nodejs.txt" ]; then
  echo "nodejs set:"
  verify "$work/corpus-nodejs.txt" "$work/findings-nodejs.md" "$work/nodejs-truth" --rewrites no
fi
{
  sed -n '1,/^- regenerate/p' "$work/findings-real.md"
  # What a person reading the runs has to add, kept beside the findings.
  if [ -s "$(dirname "$findings")/notes.md" ]; then echo; cat "$(dirname "$findings")/notes.md"; fi
  sed '1,/^- regenerate/d' "$work/findings-real.md"
  echo
  echo "# Second set: the files brv stops on or that hold a name ending in \"return\", edited as bench/make-corpus.sh does"
  echo
  echo "Copies under $work/edited/ with \"return -1\" made \"return 0,-1\" and such names spelled \"Return\", so that brv compacts on past the first stop and the rest of the code is checked too. Counts apart from the first set."
  echo
  sed -e '1,/^## Corpus/{/^## Corpus/!d}' -e 's/^## /### /' "$work/findings-edited.md"
  echo
  echo "# Third set: the benchmark's large inputs (bench/make-corpus.sh), whole"
  echo
  sed -e '1,/^## Corpus/{/^## Corpus/!d}' -e 's/^## /### /' "$work/findings-large.md"
  if [ -s "$work/corpus-nodejs.txt" ]; then
    echo
    echo "# Fourth set: the packages' own CommonJS modules under /usr/share/nodejs"
    echo
    sed -e '1,/^## Corpus/{/^## Corpus/!d}' -e 's/^## /### /' "$work/findings-nodejs.md"
  fi
} > "$findings"
echo "findings: $findings"
