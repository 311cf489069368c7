#!/usr/bin/env bash
# Installer window benchmark: vq-installer against the console driver (vqtool install) for one
# install of a 256 MiB signed package over loopback HTTPS, its first frame, peak memory and idle
# wake-ups against a bare GTK 3 window (bench/kit), all under Xvfb; and the release vq-installer
# (scripts/release, brought up to date first) beside it: size, first frame, memory.
#   bench/installer/run.sh [build folder] [options of bench_installer.py]
# The build folder defaults to build/bench (configured when missing). Options: --installs N,
# --runs N (first-frame and idle runs, default 7), --idle-ms MS, --size-mib N, --keep,
# --no-release (leave the release out).
# Exits non-zero only when a run failed, not when a figure misses its target.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
build=$(mkdir -p "$build" && cd "$build" && pwd)
release=(--release "$root/build/release")
args=()
for a in "$@"; do
  if [ "$a" = --no-release ]; then release=(); else args+=("$a"); fi
done
set -- "${args[@]}"
if [ -z "${INSTALLER_BENCH_INNER:-}" ]; then
  if ! { [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja; } \
       > "$build/bench-installer-build.log" 2>&1 ||
     ! cmake --build "$build" -j 2 --target vq-installer vqtool kit_bench_bare kit_sample_skin \
       >> "$build/bench-installer-build.log" 2>&1; then
    tail -n 30 "$build/bench-installer-build.log" >&2
    echo "bench/installer: the build failed" >&2
    exit 1
  fi
  if [ ${#release[@]} -gt 0 ] && ! "$root/scripts/release" -j 2 >> "$build/bench-installer-build.log" 2>&1; then
    tail -n 30 "$build/bench-installer-build.log" >&2
    echo "bench/installer: scripts/release failed" >&2
    exit 1
  fi
  export INSTALLER_BENCH_INNER=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
  [ ${#release[@]} -gt 0 ] || set -- "$@" --no-release
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$@"
fi
if [ ${#release[@]} -gt 0 ] && [ ! -x "$root/build/release/vq-installer" ]; then
  echo "bench/installer: no release in build/release (scripts/release makes it); leaving it out" >&2
  release=()
fi
exec python3 "$root/bench/installer/bench_installer.py" --root "$root" --build "$build" \
  "${release[@]}" "$@"
