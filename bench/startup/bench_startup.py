#!/usr/bin/env python3
"""Start-up benchmark: the installer window's first frame against a bare GTK 3 window, and where
the installer's time before it goes.

Run it through bench/startup/run.sh, which builds the programs and starts a virtual display.

  bench_startup.py --root SOURCE --build BUILD [--runs 15] [--keep]

Each round starts kit_bench_bare --host gtk (the floor: GTK, the skin archive, its pictures and a
comparable painted scene), the same with GDK_GL=disable (GTK without its OpenGL set-up, as the
installer's window kit opens it), and vq-installer on its setup page, in an order that rotates
from round to round, all against the loopback stand-ins of bench/installer (configuration
service, telemetry refused). The time is taken from just before exec to the first painted
frame: the bare window reports its own; the installer runs with VQ_STARTUP_TIMES set to that
moment and prints the end of every start-up step on stderr (platform/StartupTimes.h). The table
gives the medians over --runs rounds after one warm-up round, the ratios of the medians, the
per-round ratio's quartiles, the installer's steps, and the load average at the start and at the
end: other work on the machine moves every figure.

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


def bare_run(bench, gl):
    """kit_bench_bare --host gtk: its first frame in ms from exec; GDK_GL=disable unless gl."""
    env = dict(bench.base_env)
    env["XDG_CONFIG_HOME"] = os.path.join(bench.work, "runs", "bare-config")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    if not gl:
        env["GDK_GL"] = "disable"
    env["KIT_BENCH_T0"] = str(time.time_ns())
    out = subprocess.run([bench.bare, "--host", "gtk", "--skin", bench.sample_skin, "--idle-ms",
                          "0"], env=env, capture_output=True, text=True, timeout=120)
    m = re.search(r"first_frame_ms=([\d.]+)", out.stdout)
    if out.returncode != 0 or not m:
        raise bench_installer.BenchError("kit_bench_bare failed (exit %d): %s"
                                         % (out.returncode, out.stderr.strip()))
    return float(m.group(1))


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
        bare_run(bench, True)
        bare_run(bench, False)
        installer_run(bench)
        runs = {"bare": [], "nogl": [], "installer": []}
        kinds = {"bare": lambda: bare_run(bench, True), "nogl": lambda: bare_run(bench, False),
                 "installer": lambda: installer_run(bench)}
        order = ["bare", "nogl", "installer"]
        for i in range(args.runs):
            for kind in order[i % 3:] + order[:i % 3]:
                runs[kind].append(kinds[kind]())
        report(args, runs, load_start, load())
    except (bench_installer.BenchError, subprocess.CalledProcessError,
            subprocess.TimeoutExpired, OSError) as e:
        print("bench: failed: %s" % e, file=sys.stderr)
        return 1
    finally:
        if bench is not None:
            bench.close()
    return 0


def report(args, runs, load_start, load_end):
    mine = runs["installer"]
    frames = [m["frame"] for m in mine]
    med = {k: statistics.median(frames if k == "installer" else v) for k, v in runs.items()}

    def quartiles(ref):
        ratios = sorted(m / b for m, b in zip(frames, runs[ref]))
        return " ".join("%.2f" % ratios[int(q * (len(ratios) - 1))] for q in (0.25, 0.5, 0.75))

    print("First frame: vq-installer vs a bare GTK 3 window (%d rounds, ms from exec; load %s at "
          "the start, %s at the end)" % (args.runs, load_start, load_end))
    print()
    print("%-30s %9s %9s %9s" % ("", "median", "min", "ratio"))
    print("%-30s %9.1f %9.1f" % ("vq-installer", med["installer"], min(frames)))
    for kind, label in (("bare", "bare GTK window"), ("nogl", "bare, GDK_GL=disable")):
        ratio = med["installer"] / med[kind]
        verdict = ""
        if kind == "bare":
            verdict = "   target <= %.2f: %s" % (TARGET_RATIO,
                                                 "met" if ratio <= TARGET_RATIO else "missed")
        print("%-30s %9.1f %9.1f %9.2f%s" % (label, med[kind], min(runs[kind]), ratio, verdict))
    print("%-30s %s (vs bare), %s (vs bare without GL)" % (
        "per-round ratio, quartiles", quartiles("bare"), quartiles("nogl")))
    print()
    print("vq-installer's steps (median ms from exec at the step's end; median length):")
    previous = None
    for name in mine[0].keys():
        ends = [m[name] for m in mine if name in m]
        if previous is None:
            lengths = ends
        else:
            lengths = [m[name] - m[previous] for m in mine if name in m and previous in m]
        print("  %-16s %8.1f %8.1f" % (name, statistics.median(ends), statistics.median(lengths)))
        previous = name
    print()
    print("Per round (ms): vq-installer " + " ".join("%.0f" % f for f in frames))
    print("                bare         " + " ".join("%.0f" % b for b in runs["bare"]))
    print("                bare, no GL  " + " ".join("%.0f" % b for b in runs["nogl"]))


if __name__ == "__main__":
    sys.exit(main())
