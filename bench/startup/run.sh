#!/usr/bin/env bash
# Start-up benchmark: the installer window's first frame against a bare GTK 3 window and the
# time of each start-up step, under Xvfb.
#   bench/startup/run.sh [build folder] [options of bench_startup.py]
# The build folder defaults to build/bench (configured when missing). Options: --runs N, --keep.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
build=$(mkdir -p "$build" && cd "$build" && pwd)
if [ -z "${STARTUP_BENCH_INNER:-}" ]; then
  if ! { [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja; } \
       > "$build/bench-startup-build.log" 2>&1 ||
     ! cmake --build "$build" -j 2 --target vq-installer vqtool kit_bench_bare kit_sample_skin \
       >> "$build/bench-startup-build.log" 2>&1; then
    tail -n 30 "$build/bench-startup-build.log" >&2
    echo "bench/startup: the build failed" >&2
    exit 1
  fi
  export STARTUP_BENCH_INNER=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$@"
fi
exec python3 "$root/bench/startup/bench_startup.py" --root "$root" --build "$build" "$@"
