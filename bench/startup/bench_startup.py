#!/usr/bin/env python3
"""Start-up benchmark: the installer window's first frame against a bare GTK 3 window, and where
the installer's time before it goes.

Run it through bench/startup/run.sh, which builds the programs and starts a virtual display.

  bench_startup.py --root SOURCE --build BUILD [--runs 15] [--keep]

Each round starts kit_bench_bare --host gtk (the floor: GTK, the skin archive, its pictures and a
comparable painted scene) and vq-installer on its setup page, in alternating order, both against
the loopback stand-ins of bench/installer (configuration service, telemetry refused). The time
is taken from just before exec to the first painted frame: the bare window reports its own; the
installer runs with VQ_STARTUP_TIMES set to that moment and prints the end of every start-up
step on stderr (platform/StartupTimes.h). The table gives the medians over --runs rounds after
one warm-up round, the ratio of the medians, the ratio's spread over the rounds, and the load
average at the start and at the end: other work on the machine moves every figure.

Exit status 0 when every run worked, whether or not the figures meet their target.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "installer"))
import bench_installer  # noqa: E402

TIMES_LINE = re.compile(r"^startup-times: origin exec;(.*)$", re.M)
TARGET_RATIO = 1.15


def installer_run(bench):
    """One start of vq-installer up to its first frame: {step: ms since exec}."""
    box, env = bench.sandbox("startup", auto_run=False)
    output = os.path.join(box, "output.txt")
    with open(output, "w") as out:
        env["VQ_STARTUP_TIMES"] = str(time.time_ns())
        proc = subprocess.Popen([bench.installer], cwd=box, env=env, stdout=out,
                                stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 60
            while True:
                with open(output) as f:
                    m = TIMES_LINE.search(f.read())
                if m:
                    break
                if proc.poll() is not None:
                    raise bench_installer.BenchError(
                        "vq-installer ended before its first frame (exit %s); see %s"
                        % (proc.returncode, box))
                if time.monotonic() > deadline:
                    raise bench_installer.BenchError("no start-up times within 60 s; see %s" % box)
                time.sleep(0.01)
        finally:
            bench_installer.stop_process(proc)
    bench.finish_run(box)
    words = m.group(1).split()
    steps = {}
    for name, value in zip(words[0::2], words[1::2]):
        steps[name] = float(value)
    if "frame" not in steps:
        raise bench_installer.BenchError("no frame time in %s" % output)
    return steps


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--build", required=True, help="the build folder with the programs")
    parser.add_argument("--runs", type=int, default=15, help="rounds measured")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    args = parser.parse_args()
    # The stand-ins of the installer benchmark, with a small package (it is never fetched).
    args.size_mib = 1
    args.idle_ms = 0
    bench = None
    bench_installer.become_subreaper()
    try:
        bench = bench_installer.Bench(args)
        bench.prepare()
        load_start = load()
        bench.bare_window()
        installer_run(bench)
        bare, mine = [], []
        for i in range(args.runs):
            pair = (bench.bare_window, lambda: installer_run(bench))
            for run in (pair if i % 2 == 0 else pair[::-1]):
                result = run()
                if "first_frame_ms" in result:
                    bare.append(result["first_frame_ms"])
                else:
                    mine.append(result)
        report(args, bare, mine, load_start, load())
    except (bench_installer.BenchError, subprocess.CalledProcessError,
            subprocess.TimeoutExpired, OSError) as e:
        print("bench: failed: %s" % e, file=sys.stderr)
        return 1
    finally:
        if bench is not None:
            bench.close()
    return 0


def report(args, bare, mine, load_start, load_end):
    frames = [m["frame"] for m in mine]
    bare_med = statistics.median(bare)
    mine_med = statistics.median(frames)
    ratios = sorted(m / b for m, b in zip(frames, bare))
    print("First frame: vq-installer vs bare GTK 3 window (%d rounds, ms from exec; load %s at "
          "the start, %s at the end)" % (args.runs, load_start, load_end))
    print()
    print("%-34s %9s %9s %7s" % ("", "installer", "bare", "ratio"))
    print("%-34s %9.1f %9.1f %7.2f   target <= %.2f: %s" % (
        "first frame (median)", mine_med, bare_med, mine_med / bare_med, TARGET_RATIO,
        "met" if mine_med / bare_med <= TARGET_RATIO else "missed"))
    print("%-34s %9.1f %9.1f" % ("first frame (min)", min(frames), min(bare)))
    print("%-34s %s" % ("per-round ratio (quartiles)", " ".join(
        "%.2f" % ratios[int(q * (len(ratios) - 1))] for q in (0.25, 0.5, 0.75))))
    print()
    print("Installer steps (median ms at the step's end, and the median step length):")
    names = list(mine[0].keys())
    previous = None
    for name in names:
        ends = [m[name] for m in mine if name in m]
        if previous is None:
            lengths = ends
        else:
            lengths = [m[name] - m[previous] for m in mine if name in m and previous in m]
        print("  %-16s %8.1f %8.1f" % (name, statistics.median(ends), statistics.median(lengths)))
        previous = name
    print()
    print("Per round: installer " + " ".join("%.0f" % f for f in frames))
    print("           bare      " + " ".join("%.0f" % b for b in bare))


if __name__ == "__main__":
    sys.exit(main())
