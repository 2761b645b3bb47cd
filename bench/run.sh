#!/usr/bin/env bash
# The whole benchmark in one command:
#   bash bench/run.sh
# Configures and builds a release build in build-bench/ with the benchmarks,
# makes the corpus in build-bench/corpus, times brv against the floor
# (brv-floor: the least work a correct run must do) and against esbuild,
# counts instructions with callgrind, prints the table, then runs the
# Google Benchmark of the pass. RUNS (default 11) sets the runs per median.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
corpus=$build/corpus
runs=${RUNS:-11}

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
cmake --build "$build"
bash "$root/bench/make-corpus.sh" "$corpus"

brv=$build/brv
floor=$build/bench/brv-floor
timer=$build/bench/bench-timer
stdout_file=$build/stdout.tmp  # same disk as the build folder; the timer removes it after each run
scratch=("$stdout_file" "$build"/out-{brv,floor,callgrind}.{js,html} "$build"/out-{brv,floor}-64m.js "$build/out-esbuild.js")
trap 'rm -f "${scratch[@]}"' EXIT

inputs=(script.js page.html script-4m.js script-64m.js)
declare -A size null_brv null_floor file_brv file_floor rss_brv rss_floor out_brv text_brv text_floor ir_brv ir_floor
esbuild_ms=
field() { awk -v line="$2" -v col="$3" 'NR == line { print $col }' <<<"$1"; }

# ---- wall time and peak memory --------------------------------------------
for name in "${inputs[@]}"; do
  in=$corpus/$name
  size[$name]=$(stat -c %s "$in")
  ext=${name##*.}
  echo "timing $name ($runs runs each, brv and floor taking turns)..." >&2
  extra=()
  if [ "$name" = script.js ] && command -v esbuild >/dev/null; then
    extra=(-- esbuild "$in" --minify-whitespace --outfile="$build/out-esbuild.js" --log-level=error)
  fi
  r=$("$timer" "$runs" /dev/null -- "$brv" "$in" "$build/out-brv.$ext" -- "$floor" "$in" "$build/out-floor.$ext" "${extra[@]}")
  null_brv[$name]=$(field "$r" 1 1)
  null_floor[$name]=$(field "$r" 2 1)
  rss_brv[$name]=$(field "$r" 1 4)
  rss_floor[$name]=$(field "$r" 2 4)
  [ ${#extra[@]} -eq 0 ] || esbuild_ms=$(field "$r" 3 1)
  out_brv[$name]=$(stat -c %s "$build/out-brv.$ext")
  r=$("$timer" "$runs" "$stdout_file" -- "$brv" "$in" "$build/out-brv.$ext" -- "$floor" "$in" "$build/out-floor.$ext")
  file_brv[$name]=$(field "$r" 1 1)
  file_floor[$name]=$(field "$r" 2 1)
  text_brv[$name]=$(field "$r" 1 5)
  text_floor[$name]=$(field "$r" 2 5)
  rm -f "$build/out-brv.$ext" "$build/out-floor.$ext"
done

# ---- linearity --------------------------------------------------------------
# The 4 MB and 64 MB scripts taking turns in one series, brv and the floor,
# so that a change in the machine's load between series does not enter
# the ratio.
echo "timing the 4 MB and 64 MB scripts taking turns, for the linearity..." >&2
r=$("$timer" "$runs" /dev/null -- "$brv" "$corpus/script-4m.js" "$build/out-brv.js" \
    -- "$brv" "$corpus/script-64m.js" "$build/out-brv-64m.js" \
    -- "$floor" "$corpus/script-4m.js" "$build/out-floor.js" \
    -- "$floor" "$corpus/script-64m.js" "$build/out-floor-64m.js")
rm -f "$build/out-brv.js" "$build/out-brv-64m.js" "$build/out-floor.js" "$build/out-floor-64m.js"
turns_brv_small=$(field "$r" 1 1)
turns_brv_large=$(field "$r" 2 1)
turns_floor_small=$(field "$r" 3 1)
turns_floor_large=$(field "$r" 4 1)

# ---- instructions ---------------------------------------------------------
for name in script.js page.html; do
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

# ---- the table ------------------------------------------------------------
echo
echo "brv against its floor: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r)"
echo "median of $runs runs, whole process (fork to exit), one warm-up round first; brv and floor take turns"
echo
printf '%-14s %8s | %-28s | %-28s | %-17s\n' "" "" "stdout to /dev/null" "stdout to a file" "peak resident MiB"
printf '%-14s %8s | %8s %8s %10s | %8s %8s %10s | %8s %8s\n' \
  input MB "brv ms" "floor ms" brv/floor "brv ms" "floor ms" brv/floor brv floor
for name in "${inputs[@]}"; do
  awk -v n="$name" -v s="${size[$name]}" -v nb="${null_brv[$name]}" -v nf="${null_floor[$name]}" \
      -v fb="${file_brv[$name]}" -v ff="${file_floor[$name]}" -v rb="${rss_brv[$name]}" -v rf="${rss_floor[$name]}" \
      'BEGIN { printf "%-14s %8.2f | %8.1f %8.1f %10.2f | %8.1f %8.1f %10.2f | %8.1f %8.1f\n",
               n, s / 1e6, nb, nf, nb / nf, fb, ff, fb / ff, rb / 1024, rf / 1024 }'
done
echo
for name in "${inputs[@]}"; do
  awk -v n="$name" -v s="${size[$name]}" -v o="${out_brv[$name]}" -v tb="${text_brv[$name]}" -v tf="${text_floor[$name]}" \
      'BEGIN { printf "%-14s brv output %9d bytes (%.1f%% of the input); progress text: brv %10d bytes, floor %10d\n",
               n, o, 100 * o / s, tb, tf }'
done
echo
awk -v a="${null_brv[script-64m.js]}" -v b="${null_brv[script-4m.js]}" \
    -v c="${file_brv[script-64m.js]}" -v d="${file_brv[script-4m.js]}" \
    -v sa="${size[script-64m.js]}" -v sb="${size[script-4m.js]}" \
    'BEGIN { printf "linearity, brv time 64 MiB / 4 MiB script: %.2f to /dev/null, %.2f to a file (input size ratio %.2f)\n", a / b, c / d, sa / sb }'
awk -v bs="$turns_brv_small" -v bl="$turns_brv_large" -v fs="$turns_floor_small" -v fl="$turns_floor_large" \
    'BEGIN { printf "  the two taking turns in one series, to /dev/null: brv %.1f / %.1f ms = %.2f, floor %.1f / %.1f ms = %.2f\n", bl, bs, bl / bs, fl, fs, fl / fs }'
if [ -n "$esbuild_ms" ]; then
  awk -v e="$esbuild_ms" -v b="${null_brv[script.js]}" -v v="$(esbuild --version)" \
      'BEGIN { printf "esbuild %s --minify-whitespace on script.js: %.1f ms (same run, stdout to /dev/null), esbuild/brv %.2f\n", v, e, e / b }'
else
  echo "esbuild: not installed, not compared"
fi
echo
echo "instructions per input byte (valgrind --tool=callgrind, whole 10 MB inputs, user space only):"
for name in script.js page.html; do
  awk -v n="$name" -v s="${size[$name]}" -v b="${ir_brv[$name]}" -v f="${ir_floor[$name]}" \
      'BEGIN { printf "  %-10s brv %6.2f   floor %6.2f   brv/floor %6.2f\n", n, b / s, f / s, b / f }'
done
for name in script.js page.html; do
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
