# The figures of the close benchmarks (run.sh, wine.sh). Sourced.

# stats MS...: "median worst"
stats() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)], a[NR] }'; }

# ratio MS BASE_MS
ratio() { awk -v m="$1" -v b="$2" 'BEGIN { if (b < 1) b = 1; printf "%.1f", m / b }'; }
