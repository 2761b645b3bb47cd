# The timer's per-round times, shared by bench/run.sh and bench/compare.sh.
# (Sourced, not run.)

rounds() { grep '^rounds' <<<"$1" | sed -n "${2}p"; }
# The median of the per-round ratios of two "rounds" lines, then their
# quartiles and extremes: "median q1 q3 min max".
paired() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, " "); split(b, y, " ")
    for (i = 2; i <= n; i++) r[i - 1] = x[i] / y[i]
    m = n - 1
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
    med = m % 2 ? r[(m + 1) / 2] : (r[m / 2] + r[m / 2 + 1]) / 2
    printf "%.3f %.3f %.3f %.3f %.3f", med, r[int(m / 4) + 1], r[int(3 * m / 4) + 1], r[1], r[m]
  }'
}
