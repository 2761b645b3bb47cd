#!/usr/bin/env bash
# brv-check's speed and peak memory on every shape of input it must take in
# its stride, each at three sizes or more:
#   bash bench/check_bench.sh
# Builds a release build in build-check-bench/, makes the inputs there
# (bench/make-corpus.sh --check-shapes, and generated ones), runs brv-check
# RUNS times (default 3) on each input and prints the median wall time as
# MB/s, the CPU seconds (user and system, of that run) and CPU seconds per
# MB, the largest peak resident memory (from /usr/bin/time) and the bound
# it must stay within, 40 times the input and 64 MiB. Then, for each shape,
# a least-squares line of CPU and wall seconds against size with its R², and
# the machine's load before and after. SHAPES (default all) picks shapes by
# name; JOBS passes -j to brv-check.
#   script   the benchmark's script (real libraries, edited so that brv runs
#            to the end), 4, 10 and 64 MiB
#   page     the benchmark's page, 10 and 50 MiB
#   unseen   other libraries, edited the same way, 3, 10 and 30 MiB
#   oneline  minified scripts joined on one line, 3, 10 and 50 MiB
#   minified the largest one-line minified script without "//" in it, once, 5 and
#            15 times on one line (1.6 MB and 4.9 MB)
#   assign   lines of "aN = bN", 2, 5, 10 and 20 MB
#   random   random bytes named .js, 2, 5 and 10 MB
#   dense    functions as code compiled to JavaScript writes them, dense with
#            tokens, on one line (a local "returned" in one in a hundred), 1,
#            3 and 10 MB
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-check-bench
corpus=$build/corpus
runs=${RUNS:-3}
shapes=${SHAPES:-script page unseen oneline minified assign random dense}
jobs=()
[ -z "${JOBS:-}" ] || jobs=(-j "$JOBS")

[ -x /usr/bin/time ] || {
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y time
}

"$root/setup"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target brv-check -j 8 >/dev/null
[ -s "$corpus/minified.js" ] || bash "$root/bench/make-corpus.sh" --check-shapes "$corpus" >/dev/null 2>&1

# The generated shapes: the same bytes every time.
python3 - "$corpus" <<'PY'
import os, random, sys
out = sys.argv[1]
def write(name, data):
    path = os.path.join(out, name)
    if not os.path.exists(path) or os.path.getsize(path) != len(data):
        with open(path, 'wb') as f:
            f.write(data)
for mb in (2, 5, 10, 20):
    lines, size, i = [], 0, 0
    while size < mb * 1000000:
        line = "a%d = b%d\n" % (i % 1000, i % 997)
        lines.append(line); size += len(line); i += 1
    write("assign-%dm.js" % mb, "".join(lines).encode())
for mb in (2, 5, 10):
    write("random-%dm.js" % mb, random.Random(18).randbytes(mb * 1000000))
for mb in (1, 3, 10):
    parts, size, i = ["var Module=function(){"], 22, 0
    while size < mb * 1000000 - 40:
        if i % 100 == 7:
            f = ("function f%d(a,b){a=a|0;b=b|0;var returned=0;returned=(a+b|0)>>>0;HEAP32[returned>>2]=b;"
                 "return returned|0}") % i
        else:
            f = ("function f%d(a,b){a=a|0;b=b|0;var c=0,d=0;c=(a+b|0)>>>%d;HEAP32[c>>2]=d+(a<<3)|0;"
                 "d=HEAPU8[(b|0)+%d>>0]|0;if((c|0)<(d|0)){c=d-1|0}else{d=f%d(c,d)|0}return c+d|0}") % (
                     i, i % 31, i % 97, max(0, i - 1))
        parts.append(f); size += len(f); i += 1
    parts.append("return{f0:f0}}();\n")
    write("dense-%dm.js" % mb, "".join(parts).encode())
one = open(os.path.join(out, "minified.js"), 'rb').read().rstrip(b"\n").rstrip(b";")
for n in (5, 15):
    write("minified-x%d.js" % n, b";".join([one] * n) + b"\n")
PY

files_of() {
  case $1 in
    script) echo script-4m.js script.js script-64m.js ;;
    page) echo page.html page-50m.html ;;
    unseen) echo unseen-3m.js unseen.js unseen-30m.js ;;
    oneline) echo oneline-3m.js oneline.js oneline-50m.js ;;
    minified) echo minified.js minified-x5.js minified-x15.js ;;
    assign) echo assign-2m.js assign-5m.js assign-10m.js assign-20m.js ;;
    random) echo random-2m.js random-5m.js random-10m.js ;;
    dense) echo dense-1m.js dense-3m.js dense-10m.js ;;
    *) echo "check_bench: no shape $1" >&2; exit 2 ;;
  esac
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
printf '%-9s %-18s %10s %8s %8s %8s %7s %9s %9s %6s\n' shape input MB wall-s MB/s cpu-s cpu-s/MB "peak MiB" "bound MiB" status
for shape in $shapes; do
  for input in $(files_of "$shape"); do
    file=$corpus/$input
    size=$(stat -c %s "$file")
    rows=$(mktemp)
    for _ in $(seq "$runs"); do
      log=$(mktemp)
      status=0
      /usr/bin/time -f '%e %U %S %M' -o "$log" "$build/brv-check" "${jobs[@]}" "$file" >/dev/null || status=$?
      [ "$status" -le 1 ] || { echo "check_bench: brv-check $input exited $status" >&2; exit 1; }
      echo "$(tail -n 1 "$log") $status" >>"$rows"
      rm -f "$log"
    done
    # The median run by wall time; the largest peak of all.
    read -r wall user sys _ status < <(sort -g "$rows" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }')
    peak=$(awk '$4 > m { m = $4 } END { print m }' "$rows")
    rm -f "$rows"
    awk -v shape="$shape" -v input="$input" -v size="$size" -v wall="$wall" -v user="$user" -v sys="$sys" \
        -v peak="$peak" -v status="$status" 'BEGIN {
      mb = size / 1e6; cpu = user + sys
      printf "%-9s %-18s %10.2f %8.2f %8.1f %8.2f %7.3f %9.1f %9.1f %6s\n", shape, input, mb, wall,
             (wall > 0 ? mb / wall : 0), cpu, cpu / mb, peak / 1024, (40 * size) / 1048576 + 64, status
    }' | tee -a "$results"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "least-squares lines of seconds against MB, each shape:"
printf '%-9s %12s %12s %8s %12s %12s %8s\n' shape "cpu s/MB" "cpu at 0" "R2" "wall s/MB" "wall at 0" "R2"
awk '
  { n[$1]++; x = $3; c = $6; w = $4
    sx[$1] += x; sxx[$1] += x * x; sc[$1] += c; scc[$1] += c * c; sxc[$1] += x * c
    sw[$1] += w; sww[$1] += w * w; sxw[$1] += x * w; order[$1] = order[$1] ? order[$1] : ++shapes; name[shapes] = $1 }
  function fit(k, sy, syy, sxy,    d, b, a, ss, st) {
    d = n[k] * sxx[k] - sx[k] * sx[k]
    if (d == 0) { slope = 0; at0 = 0; r2 = 0; return }
    b = (n[k] * sxy - sx[k] * sy) / d; a = (sy - b * sx[k]) / n[k]
    st = syy - sy * sy / n[k]; ss = syy - a * sy - b * sxy
    slope = b; at0 = a; r2 = st > 0 ? 1 - ss / st : 1
  }
  END {
    for (i = 1; i <= shapes; i++) {
      k = name[i]
      if (n[k] < 2) continue
      fit(k, sc[k], scc[k], sxc[k]); cs = slope; c0 = at0; cr = r2
      fit(k, sw[k], sww[k], sxw[k])
      printf "%-9s %12.3f %12.3f %8.4f %12.4f %12.3f %8.4f\n", k, cs, c0, cr, slope, at0, r2
    }
  }' "$results"
