#!/usr/bin/env bash
# The whole benchmark in one command:
#   bash bench/run.sh
# Configures and builds a release build in build-bench/ with the benchmarks,
# makes the corpus in build-bench/corpus, counts instructions per input
# byte with callgrind (the primary figure: it does not move with the
# machine's load; valgrind runs the AVX2 engine, not AVX-512), times brv
# against the floor (brv-floor: the least work a correct run must do) and
# against esbuild, fits time against size over three sizes, prints the
# table, then runs the Google Benchmark of the pass. RUNS (default 31, at
# least 31 for the figures to count) sets the rounds; brv and the floor
# take turns in each round, and every ratio is the median of the ratios of
# the two in the same round, with their spread. The wall times are of the
# 10 MB script and page and of the 50 MB ones. brv uses the processors it
# may run on (a thread for the progress text, more to read a long input);
# for the figures with two, run it as: taskset -c 0,1 bash bench/run.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
corpus=$build/corpus
runs=${RUNS:-31}

# ---- tools ----------------------------------------------------------------
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v valgrind >/dev/null || need+=(valgrind)
command -v esbuild >/dev/null || need+=(esbuild)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  # esbuild is only the peer to compare with: go on without it if it can't be had.
  $sudo apt-get install -y "${need[@]}" || {
    rest=("${need[@]/esbuild/}")
    $sudo apt-get install -y ${rest[@]}
  }
fi

# ---- build and corpus -----------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-8}"
bash "$root/bench/make-corpus.sh" "$corpus"

brv=$build/brv
floor=$build/bench/brv-floor
timer=$build/bench/bench-timer
stdout_file=$build/stdout.tmp  # same disk as the build folder; the timer removes it after each run
scratch=("$stdout_file" "$build"/out-{brv,floor,callgrind}.{js,html} "$build"/out-{brv,floor}-{4m,64m}.js "$build/out-esbuild.js")
trap 'rm -f "${scratch[@]}"' EXIT

inputs=(script.js page.html)  # for the instruction counts
timed=(script.js page.html script-50m.js page-50m.html)  # for the wall times: at 50 MB whole runs are steady
declare -A size
field() { awk -v line="$2" -v col="$3" 'NR == line { print $col }' <<<"$1"; }
# rounds, paired: the timer's per-round lines and their paired ratios.
source "$root/bench/rounds.sh"

# ---- instructions (the primary figure) ---------------------------------------
for name in "${timed[@]}"; do size[$name]=$(stat -c %s "$corpus/$name"); done
declare -A ir_brv ir_floor
for name in "${inputs[@]}"; do
  echo "callgrind on $name..." >&2
  for who in brv floor; do
    prog=$brv
    [ $who = floor ] && prog=$floor
    valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.$who.$name.out" \
      "$prog" "$corpus/$name" "$build/out-callgrind.${name##*.}" >/dev/null 2>"$build/callgrind.$who.$name.log"
    rm -f "$build/out-callgrind.${name##*.}"
    ir=$(awk '/Collected :/ { print $NF }' "$build/callgrind.$who.$name.log")
    if [ $who = brv ]; then ir_brv[$name]=$ir; else ir_floor[$name]=$ir; fi
  done
done
# The engine valgrind's processor ran: the AVX2 engine where its function shows.
if callgrind_annotate "$build/callgrind.brv.script.js.out" 2>/dev/null | grep -q 'runAvx2'; then
  engine="the AVX2 engine"
else
  engine="the step machine (no AVX2 under valgrind here)"
fi

# ---- wall time, paired by round ---------------------------------------------
declare -A null_brv null_floor null_ratio file_brv file_floor file_ratio rss_brv rss_floor out_brv text_brv text_floor
esbuild_ms=
for name in "${timed[@]}"; do
  in=$corpus/$name
  ext=${name##*.}
  echo "timing $name ($runs rounds, brv and floor taking turns)..." >&2
  extra=()
  if [ "$name" = script.js ] && command -v esbuild >/dev/null; then
    extra=(-- esbuild "$in" --minify-whitespace --outfile="$build/out-esbuild.js" --log-level=error)
  fi
  r=$("$timer" "$runs" /dev/null -- "$brv" "$in" "$build/out-brv.$ext" -- "$floor" "$in" "$build/out-floor.$ext" "${extra[@]}")
  null_brv[$name]=$(field "$r" 1 1)
  null_floor[$name]=$(field "$r" 2 1)
  null_ratio[$name]=$(paired "$(rounds "$r" 1)" "$(rounds "$r" 2)")
  rss_brv[$name]=$(field "$r" 1 4)
  rss_floor[$name]=$(field "$r" 2 4)
  [ ${#extra[@]} -eq 0 ] || esbuild_ms=$(field "$r" 3 1)
  out_brv[$name]=$(stat -c %s "$build/out-brv.$ext")
  r=$("$timer" "$runs" "$stdout_file" -- "$brv" "$in" "$build/out-brv.$ext" -- "$floor" "$in" "$build/out-floor.$ext")
  file_brv[$name]=$(field "$r" 1 1)
  file_floor[$name]=$(field "$r" 2 1)
  file_ratio[$name]=$(paired "$(rounds "$r" 1)" "$(rounds "$r" 2)")
  text_brv[$name]=$(field "$r" 1 5)
  text_floor[$name]=$(field "$r" 2 5)
  rm -f "$build/out-brv.$ext" "$build/out-floor.$ext"
done

# ---- linearity ----------------------------------------------------------------
# Three sizes of the same script stream, brv and the floor all taking turns
# in one series, and a least-squares line of time against size for each.
echo "timing the 4, 10 and 64 MB scripts taking turns, for the linearity..." >&2
sizes=(script-4m.js script.js script-64m.js)
r=$("$timer" "$runs" /dev/null \
    -- "$brv" "$corpus/script-4m.js" "$build/out-brv-4m.js" -- "$brv" "$corpus/script.js" "$build/out-brv.js" \
    -- "$brv" "$corpus/script-64m.js" "$build/out-brv-64m.js" \
    -- "$floor" "$corpus/script-4m.js" "$build/out-floor-4m.js" -- "$floor" "$corpus/script.js" "$build/out-floor.js" \
    -- "$floor" "$corpus/script-64m.js" "$build/out-floor-64m.js")
rm -f "$build"/out-{brv,floor}{,-4m,-64m}.js
mb=()
for name in "${sizes[@]}"; do mb+=("$(awk -v s="$(stat -c %s "$corpus/$name")" 'BEGIN { printf "%.4f", s / 1e6 }')"); done
# "slope_ms_per_MB intercept_ms r2 worst_residual_percent" for three (MB, ms) pairs.
fit() {
  awk -v xs="$1" -v ys="$2" 'BEGIN {
    n = split(xs, x, " "); split(ys, y, " ")
    for (i = 1; i <= n; i++) { sx += x[i]; sy += y[i]; sxx += x[i] * x[i]; sxy += x[i] * y[i] }
    b = (n * sxy - sx * sy) / (n * sxx - sx * sx); a = (sy - b * sx) / n
    for (i = 1; i <= n; i++) { e = y[i] - (a + b * x[i]); ss += e * e; st += (y[i] - sy / n) ^ 2
                               if (e / y[i] > worst || -e / y[i] > worst) worst = (e < 0 ? -e : e) / y[i] }
    printf "%.3f %.2f %.5f %.1f", b, a, 1 - ss / st, 100 * worst
  }'
}
brv_times="$(field "$r" 1 1) $(field "$r" 2 1) $(field "$r" 3 1)"
floor_times="$(field "$r" 4 1) $(field "$r" 5 1) $(field "$r" 6 1)"
fit_brv=$(fit "${mb[*]}" "$brv_times")
fit_floor=$(fit "${mb[*]}" "$floor_times")

# ---- the table ------------------------------------------------------------
echo
echo "brv against its floor: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r)"
echo
echo "instructions per input byte, the primary figure (valgrind --tool=callgrind, whole process, user space; brv on $engine):"
for name in "${inputs[@]}"; do
  awk -v n="$name" -v s="${size[$name]}" -v b="${ir_brv[$name]}" -v f="${ir_floor[$name]}" \
      'BEGIN { printf "  %-10s brv %6.2f   floor %6.2f   brv/floor %6.2f\n", n, b / s, f / s, b / f }'
done
echo
echo "wall time, whole process (fork to exit), $runs rounds after one warm-up round, brv and the floor taking turns;"
echo "ratio: median of the per-round ratios brv/floor [quartiles; extremes]"
printf '%-13s %6s | %-45s | %-45s | %-17s\n' "" "" "stdout to /dev/null" "stdout to a file" "peak MiB"
printf '%-13s %6s | %7s %7s %-29s | %7s %7s %-29s | %5s %5s %5s\n' input MB "brv ms" "floor" "  ratio" "brv ms" "floor" "  ratio" brv floor limit
for name in "${timed[@]}"; do
  read -r nm nq1 nq3 nlo nhi <<<"${null_ratio[$name]}"
  read -r fm fq1 fq3 flo fhi <<<"${file_ratio[$name]}"
  awk -v n="$name" -v s="${size[$name]}" -v nb="${null_brv[$name]}" -v nf="${null_floor[$name]}" \
      -v fb="${file_brv[$name]}" -v ff="${file_floor[$name]}" -v rb="${rss_brv[$name]}" -v rf="${rss_floor[$name]}" \
      -v nr="$nm [$nq1-$nq3; $nlo-$nhi]" -v fr="$fm [$fq1-$fq3; $flo-$fhi]" \
      'BEGIN { printf "%-13s %6.2f | %7.1f %7.1f %-29s | %7.1f %7.1f %-29s | %5.1f %5.1f %5.1f\n",
               n, s / 1e6, nb, nf, nr, fb, ff, fr, rb / 1024, rf / 1024, 2.1 * s / 1048576 + 8 }'
done
echo "(limit: the peak memory brv is held to, 2.1 times the input and 8 MiB)"
echo
for name in "${timed[@]}"; do
  awk -v n="$name" -v s="${size[$name]}" -v o="${out_brv[$name]}" -v tb="${text_brv[$name]}" -v tf="${text_floor[$name]}" \
      'BEGIN { printf "%-13s brv output %9d bytes (%.1f%% of the input); progress text: brv %10d bytes, floor %10d\n",
               n, o, 100 * o / s, tb, tf }'
done
echo
echo "linearity: median time against size, the three scripts taking turns in one series, least-squares line:"
for who in brv floor; do
  times=$brv_times; f=$fit_brv
  [ $who = floor ] && { times=$floor_times; f=$fit_floor; }
  read -r slope intercept r2 worst <<<"$f"
  echo "  $who: ${times// / ms, } ms at ${mb[0]}, ${mb[1]}, ${mb[2]} MB: $slope ms/MB + $intercept ms, R² $r2, farthest point ${worst}% off the line"
done
if [ -n "$esbuild_ms" ]; then
  awk -v e="$esbuild_ms" -v b="${null_brv[script.js]}" -v v="$(esbuild --version)" \
      'BEGIN { printf "esbuild %s --minify-whitespace on script.js: %.1f ms (same rounds, stdout to /dev/null), esbuild/brv %.2f\n", v, e, e / b }'
else
  echo "esbuild: not installed, not compared"
fi
for name in "${inputs[@]}"; do
  echo
  echo "brv on $name, instructions by function (callgrind_annotate, top 8):"
  { callgrind_annotate "$build/callgrind.brv.$name.out" 2>/dev/null || true; } |
    awk '/^ *[0-9,]+ \( *[0-9.]+%\)  / && !/PROGRAM TOTALS/ { sub(/ \[[^]]*\]$/, ""); sub(/\?\?\?:/, ""); print "  " $0; if (++shown == 8) exit }'
done
echo "(callgrind files: $build/callgrind.*.out)"

# ---- Google Benchmark -----------------------------------------------------
echo
echo "Google Benchmark of the pass on in-memory input:"
"$build/bench/compact_bench" --corpus="$corpus"
