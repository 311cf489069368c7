#!/usr/bin/env bash
# Window kit benchmark: start-up to the first painted frame of the 650x560 sample window, peak
# memory and idle CPU with the window open, for the kit and for a bare GTK 3 + cairo program
# painting a comparable scene; each under Xvfb (a real window) and offscreen (no display).
#   bench/kit/run.sh [build folder]      default build/bench (configured when missing)
# KIT_BENCH_RUNS (default 7) runs per case after one warm-up; the median first frame, the
# largest peak memory and the largest idle CPU are shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
if [ -z "${KIT_BENCH_INNER:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target kit_bench_window kit_bench_bare -j 2 >/dev/null
  export KIT_BENCH_INNER=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi
win=$(find "$build" -name kit_bench_window -type f -perm -u+x | head -1)
bare=$(find "$build" -name kit_bench_bare -type f -perm -u+x | head -1)
skin=$(find "$build" -name sample_skin.zip | head -1)
runs=${KIT_BENCH_RUNS:-7}
idle_ms=2000

# measure <program> <host>: prints "first_ms rss_kb idle_cpu_ms wakeups"
measure() {
  local prog=$1 host=$2 out lines=()
  "$prog" --host "$host" --skin "$skin" --idle-ms 200 >/dev/null 2>&1  # warm-up (font caches)
  for _ in $(seq "$runs"); do
    out=$(KIT_BENCH_T0=$(date +%s%N) "$prog" --host "$host" --skin "$skin" --idle-ms "$idle_ms" 2>/dev/null |
          grep -o 'first_frame_ms=.*')
    lines+=("$out")
  done
  printf '%s\n' "${lines[@]}" | tr ' =' '\n ' | awk '
    $1 == "first_frame_ms" { print "F", $2 } $1 == "peak_rss_kb" { print "R", $2 }
    $1 == "idle_cpu_ms" { print "C", $2 } $1 == "idle_wakeups" { print "W", $2 }' |
    sort -k1,1 -k2,2n | awk '
    $1 == "F" { f[++n] = $2 } $1 == "R" && $2 > rss { rss = $2 } $1 == "C" && $2 > cpu { cpu = $2 }
    $1 == "W" && $2 > wk { wk = $2 }
    END { med = (n % 2) ? f[(n + 1) / 2] : (f[n / 2] + f[n / 2 + 1]) / 2
          printf "%.1f %d %.2f %d\n", med, rss, cpu, wk }'
}

read -r kg_ms kg_rss kg_cpu kg_wk < <(measure "$win" gtk)
read -r bg_ms bg_rss bg_cpu bg_wk < <(measure "$bare" gtk)
read -r ko_ms ko_rss ko_cpu ko_wk < <(measure "$win" offscreen)
read -r bo_ms bo_rss bo_cpu bo_wk < <(measure "$bare" offscreen)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
printf '\nWindow kit vs bare GTK 3 + cairo (650x560 window, %d runs each, idle %d ms after 500 ms to settle)\n\n' "$runs" "$idle_ms"
printf '%-28s %12s %12s %7s   %12s %12s %7s\n' "" "kit Xvfb" "bare Xvfb" "ratio" "kit offscr" "bare offscr" "ratio"
printf '%-28s %12s %12s %7s   %12s %12s %7s\n' "first frame (ms, median)" "$kg_ms" "$bg_ms" "$(ratio "$kg_ms" "$bg_ms")" \
  "$ko_ms" "$bo_ms" "$(ratio "$ko_ms" "$bo_ms")"
printf '%-28s %12s %12s %7s   %12s %12s %7s\n' "peak RSS (MiB)" "$(mib "$kg_rss")" "$(mib "$bg_rss")" \
  "$(ratio "$kg_rss" "$bg_rss")" "$(mib "$ko_rss")" "$(mib "$bo_rss")" "$(ratio "$ko_rss" "$bo_rss")"
printf '%-28s %12s %12s %7s   %12s %12s %7s\n' "idle CPU (ms per ${idle_ms} ms)" "$kg_cpu" "$bg_cpu" "" "$ko_cpu" "$bo_cpu" ""
printf '%-28s %12s %12s %7s   %12s %12s %7s\n' "idle loop wakeups" "$kg_wk" "$bg_wk" "" "$ko_wk" "$bo_wk" ""
printf '\nTargets: first frame and peak RSS within 1.3x of bare; offscreen kit under 40 MiB; no idle work.\n'
