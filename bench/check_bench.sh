#!/usr/bin/env bash
# brv-check's speed and peak memory on the benchmark's 10 MB script and
# 10 MB page (bench/make-corpus.sh):
#   bash bench/check_bench.sh
# Builds a release build in build-check-bench/, makes the corpus there, runs
# brv-check RUNS times (default 5) on each input and prints the median time
# as MB/s and the largest peak resident memory (from /usr/bin/time -v), with
# the bound it must stay within: 40 times the input plus 64 MiB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-check-bench
corpus=$build/corpus
runs=${RUNS:-5}

[ -x /usr/bin/time ] || {
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y time
}

"$root/setup"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target brv-check -j 8 >/dev/null
bash "$root/bench/make-corpus.sh" "$corpus" >/dev/null 2>&1

printf '%-10s %12s %10s %9s %12s %12s %8s\n' input bytes places seconds MB/s "peak MiB" "bound MiB"
for input in script.js page.html; do
  file=$corpus/$input
  size=$(stat -c %s "$file")
  times=()
  peak=0
  for _ in $(seq "$runs"); do
    log=$(mktemp)
    status=0
    /usr/bin/time -v "$build/brv-check" "$file" >"$log.out" 2>"$log" || status=$?
    [ "$status" -le 1 ] || { cat "$log"; exit 1; }
    places=$(tail -n 1 "$log.out")
    elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
    rm -f "$log" "$log.out"
    # m:ss.ss to seconds
    seconds=$(awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' <<<"$elapsed")
    times+=("$seconds")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  awk -v input="$input" -v size="$size" -v places="${places##*: }" -v t="$median" -v peak="$peak" 'BEGIN {
    mbs = t > 0 ? size / 1e6 / t : 0
    printf "%-10s %12d %10s %9.2f %12.1f %12.1f %8.1f\n", input, size, places, t, mbs, peak / 1024, (40 * size) / 1048576 + 64
  }'
done
