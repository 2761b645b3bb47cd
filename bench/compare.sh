#!/usr/bin/env bash
# Two builds of brv side by side, for a change to the engine:
#   bash bench/compare.sh OLD_BRV [NEW_BRV]
# NEW_BRV defaults to build-bench/brv. Needs bench/run.sh's build and corpus
# (run it once first). The old build, the new one and the floor take turns
# in each of RUNS rounds (default 31), with standard output to /dev/null and
# then to a file; each ratio is the median of the ratios of the two in the
# same round [quartiles]. A change too small to show against the round to
# round noise reads as 1.00 [0.98-1.02] or so: run it again before trusting it.
# The 10 MB and the 50 MB script and page; with two processors:
#   taskset -c 0,1 bash bench/compare.sh OLD_BRV
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
old=${1:?usage: bash bench/compare.sh OLD_BRV [NEW_BRV]}
new=${2:-$build/brv}
runs=${RUNS:-31}
timer=$build/bench/bench-timer
floor=$build/bench/brv-floor
for tool in "$timer" "$floor" "$old" "$new" "$build/corpus/script.js"; do
  [ -e "$tool" ] || { echo "no $tool: run bash bench/run.sh first, or name a built brv" >&2; exit 1; }
done
scratch=("$build"/compare-{old,new,floor}.{js,html} "$build/compare-stdout.tmp")
trap 'rm -f "${scratch[@]}"' EXIT

source "$root/bench/rounds.sh"
# "median [q1-q3]" of the per-round ratios of two "rounds" lines.
ratio() {
  local med q1 q3 lo hi
  read -r med q1 q3 lo hi <<<"$(paired "$1" "$2")"
  printf '%s [%s-%s]' "$med" "$q1" "$q3"
}

printf '%-13s %-12s %-22s %-22s %-22s\n' input stdout new/old old/floor new/floor
for name in script.js page.html script-50m.js page-50m.html; do
  [ -e "$build/corpus/$name" ] || continue  # a corpus made before the 50 MB inputs
  ext=${name##*.}
  for stdout in /dev/null "$build/compare-stdout.tmp"; do
    r=$("$timer" "$runs" "$stdout" -- "$old" "$build/corpus/$name" "$build/compare-old.$ext" \
        -- "$new" "$build/corpus/$name" "$build/compare-new.$ext" -- "$floor" "$build/corpus/$name" "$build/compare-floor.$ext")
    o=$(rounds "$r" 1)
    n=$(rounds "$r" 2)
    f=$(rounds "$r" 3)
    where=/dev/null
    [ "$stdout" = /dev/null ] || where="a file"
    printf '%-13s %-12s %-22s %-22s %-22s\n' "$name" "$where" "$(ratio "$n" "$o")" "$(ratio "$o" "$f")" "$(ratio "$n" "$f")"
  done
done
