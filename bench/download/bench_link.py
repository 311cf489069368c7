#!/usr/bin/env python3
"""Link benchmark: our engine (vqtool fetch) against aria2c -x4 -s4 -k4M and curl over emulated
network links (emulated_link.py: two network namespaces joined through vde_switch and wirefilter).

For each link (40 ms; 40 ms with 1 % loss each way; 150 ms; all with --mbit of bandwidth and a
queue of --queue-rtts round trips), each package size and each congestion control of the server
(CUBIC, BBR), --runs rounds; a round runs every client once, starting with another client each
round, so that all of them meet the same machine. nginx serves the packages over HTTPS (a
throwaway CA) from the server namespace; the clients run in the client namespace. Each block
prints per client the median, fastest and slowest wall time of the runs that gave the right
file, the median MB/s, CPU seconds and peak RSS, and the ratio of our median time to each
client's (below 1: ours is faster), with the load average when the block started and ended;
a summary of every block ends the run.

  bench/download/bench_link.py --vqtool build/normal/tools/vqtool [--runs 5]
      [--links 40ms,40ms-loss,150ms] [--sizes 32,128] [--cc cubic,bbr] [--mbit 100]
      [--queue-rtts 1] [--processors 5] [--connections 4] [--timeout 900] [--workdir DIR] [--keep]

Runs as root (namespaces). Needs vde_switch and wirefilter (Debian's vde-switch and
vde-wirefilter) besides what bench_download.py needs. A congestion control the kernel lacks
(BBR is a module on many kernels) is reported and its blocks are left out. Ended by Ctrl-C,
SIGTERM or SIGHUP it still removes every namespace and process it made. Exit status 0 when every
run gave the right file, 2 when the bench could not run.
"""

import argparse
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_download  # noqa: E402
from emulated_link import SERVER_IP, EmulatedLink, congestion_controls, missing_tools  # noqa: E402

MIB = 1048576
PORT = 443
# name: (round trip ms, loss % each way)
LINKS = {"40ms": (40, 0.0), "40ms-loss": (40, 1.0), "150ms": (150, 0.0)}


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def first_line(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True)
    except OSError:
        return "?"
    return ((out.stdout or out.stderr).splitlines() or ["?"])[0]


def round_trip_ms(link, url, ca):
    """The least TCP connect time of five (one round trip; a lost SYN costs a second, hence the
    least), or None when the link carries nothing."""
    times = []
    for _ in range(10):
        out = subprocess.run([*link.prefix("client"), "curl", "-s", "-o", "/dev/null", "-r", "0-0",
                              "--cacert", ca, "--connect-timeout", "5", "-w", "%{time_connect}",
                              url], capture_output=True, text=True)
        if out.returncode == 0:
            times.append(float(out.stdout) * 1000)
            if len(times) == 5:
                break
    return min(times) if times else None


def environment(link):
    def sysctl(side, key):
        return subprocess.run([*link.prefix(side), "sysctl", "-n", key], capture_output=True,
                              text=True).stdout.split()
    print("machine: %s, %d processors, load %s" % (platform.release(), os.cpu_count(), load()))
    print("peers: %s; %s; %s" % (first_line(["aria2c", "--version"]),
                                 first_line(["curl", "--version"]), first_line(["nginx", "-v"])))
    print("client: tcp_rmem %s, congestion control %s; server: tcp_wmem %s" % (
        "/".join(sysctl("client", "net.ipv4.tcp_rmem")),
        " ".join(sysctl("client", "net.ipv4.tcp_congestion_control")),
        "/".join(sysctl("server", "net.ipv4.tcp_wmem"))))


def run_block(args, link, url, ca, out_dir, expected, env, label):
    """--runs rounds of every client; {client: [(run, right)]} in the clients' order."""
    order = bench_download.clients(args, url, out_dir, ca)
    runs = {name: [] for name, _, _ in order}
    for r in range(args.runs):
        turn = order[r % len(order):] + order[:r % len(order)]
        for name, path, argv in turn:
            try:
                run, right = bench_download.run_client(path, link.prefix("client") + argv, env,
                                                       expected, args.timeout)
            except subprocess.TimeoutExpired:
                run, right = (None, float(args.timeout), 0.0, 0, "-"), False
            runs[name].append((run, right))
            note = "" if right else "  FAILED (exit %s, md5 %s)" % (run[0], run[4])
            print("  %s round %d/%d %-7s %7.2f s%s" % (label, r + 1, args.runs, name, run[1], note),
                  file=sys.stderr, flush=True)
        for _, path, _ in order:
            for leftover in (path, path + ".xml", path + ".aria2"):
                if os.path.exists(leftover):
                    os.remove(leftover)
    return runs


def medians(runs):
    """{client: (median wall, min, max, median CPU, max RSS KiB, good runs)} over good runs."""
    result = {}
    for name, items in runs.items():
        good = [run for run, right in items if right]
        if not good:
            result[name] = None
            continue
        walls = [run[1] for run in good]
        result[name] = (statistics.median(walls), min(walls), max(walls),
                        statistics.median(run[2] for run in good), max(run[3] for run in good),
                        len(good))
    return result


def print_block(stats, size, runs):
    ours = stats.get("vqtool")
    print(f"{'client':8} {'median s':>9} {'min s':>7} {'max s':>7} {'MB/s':>6} {'CPU s':>6} "
          f"{'RSS MiB':>8} {'right':>6} {'ours/it':>8}")
    for name, row in stats.items():
        if row is None:
            print(f"{name:8} {'no run gave the right file':>42}   0/{runs}")
            continue
        median, low, high, cpu, rss, good = row
        ratio = f"{ours[0] / median:8.2f}" if ours else f"{'-':>8}"
        print(f"{name:8} {median:9.2f} {low:7.2f} {high:7.2f} {size / 1e6 / median:6.1f} "
              f"{cpu:6.2f} {rss / 1024:8.1f} {good:>3}/{runs:<2} {ratio}")


def print_summary(blocks, runs):
    print("\n== summary: median wall seconds of %d runs; ratios are ours / peer (below 1: ours "
          "faster); load: 1-minute load average at the block's start and end" % runs)
    print(f"{'link':10} {'MiB':>4} {'server':6} {'vqtool':>7} {'aria2c':>7} {'curl':>7} "
          f"{'/aria2c':>8} {'/curl':>6} {'/best':>6} {'load':>11}")

    def cell(row):
        return f"{row[0]:7.2f}" if row else f"{'fail':>7}"

    def ratio(a, b):
        return f"{a[0] / b[0]:.2f}" if a and b else "-"
    for name, size_mib, cc, stats, loads in blocks:
        ours, aria, curl = stats.get("vqtool"), stats.get("aria2c"), stats.get("curl")
        peers = [row for row in (aria, curl) if row]
        best = min(peers, key=lambda row: row[0]) if peers else None
        print(f"{name:10} {size_mib:4} {cc:6} {cell(ours)} {cell(aria)} {cell(curl)} "
              f"{ratio(ours, aria):>8} {ratio(ours, curl):>6} {ratio(ours, best):>6} "
              f"{loads[0]:>5.1f}-{loads[1]:<5.1f}")


def interrupted(signum, _frame):
    print("bench_link: ended by signal %d; removing what it made" % signum, file=sys.stderr)
    raise SystemExit(128 + signum)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vqtool", required=True)
    parser.add_argument("--runs", type=int, default=5, help="rounds per link, size and server")
    parser.add_argument("--links", default=",".join(LINKS), help="of " + ", ".join(LINKS))
    parser.add_argument("--sizes", default="32,128", help="package sizes in MiB")
    parser.add_argument("--cc", default="cubic,bbr", help="the server's congestion controls")
    parser.add_argument("--mbit", type=float, default=100, help="link bandwidth, Mbit/s")
    parser.add_argument("--queue-rtts", type=float, default=1.0,
                        help="the link's queue, in round trips at its bandwidth")
    parser.add_argument("--processors", type=int, default=5,
                        help="VQ_DL_PROCESSORS for vqtool (its worker count follows it); "
                             "0: this machine's")
    parser.add_argument("--connections", type=int, default=4, help="aria2c -x and -s")
    parser.add_argument("--timeout", type=int, default=900, help="seconds per download")
    parser.add_argument("--workdir", default=os.environ.get("TMPDIR", "/var/tmp"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder and its logs")
    args = parser.parse_args()
    args.vqtool = os.path.abspath(args.vqtool)
    links = [name for name in args.links.split(",") if name]
    sizes = [int(s) for s in args.sizes.split(",") if s]
    unknown = [name for name in links if name not in LINKS]
    if unknown:
        parser.error("unknown link %s (links: %s)" % (", ".join(unknown), ", ".join(LINKS)))
    if os.geteuid() != 0:
        print("bench_link: needs root, for network namespaces", file=sys.stderr)
        return 2
    missing = missing_tools() + [t for t in ("nginx", "aria2c", "curl", "openssl", "/usr/bin/time")
                                 if shutil.which(t) is None]
    if missing:
        print("bench_link: %s missing (scripts/setup installs them)" % ", ".join(missing),
              file=sys.stderr)
        return 2
    controls = []
    for cc, why in congestion_controls([c for c in args.cc.split(",") if c]).items():
        if why is None:
            controls.append(cc)
        else:
            print("congestion control %s unavailable: %s; its blocks are left out" % (cc, why))
    if not controls:
        print("bench_link: no congestion control to run with", file=sys.stderr)
        return 2

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    work = tempfile.mkdtemp(prefix="vq-link-bench-", dir=args.workdir)
    os.chmod(work, 0o755)
    ok = True
    blocks = []
    try:
        www = os.path.join(work, "www")
        out_dir = os.path.join(work, "out")
        os.makedirs(out_dir)
        ca = bench_download.make_certificates(work, SERVER_IP)
        expected = {}
        for size in sizes:
            os.makedirs(os.path.join(www, str(size)))
            expected[size] = bench_download.write_package(os.path.join(www, str(size), "pkg.bin"),
                                                          size * MIB)
        env = dict(os.environ, VQ_CA_BUNDLE=ca)
        if args.processors > 0:
            env["VQ_DL_PROCESSORS"] = str(args.processors)
        with EmulatedLink(work) as link:
            nginx = bench_download.start_nginx(work, www, (PORT,), None, SERVER_IP,
                                               link.prefix("server"))
            try:
                environment(link)
                print("vqtool: VQ_DL_PROCESSORS=%s; aria2c -x%d -s%d -k4M; curl: one connection"
                      % (env.get("VQ_DL_PROCESSORS", "unset"), args.connections, args.connections))
                for name in links:
                    rtt, loss = LINKS[name]
                    link.shape(rtt, loss, args.mbit * 1e6 / 8, args.queue_rtts)
                    base = "https://%s:%d/%d" % (SERVER_IP, PORT, sizes[0])
                    measured = round_trip_ms(link, base + "/pkg.bin", ca)
                    if measured is None:
                        raise RuntimeError("the %s link carries nothing; see %s" % (name, work))
                    for size in sizes:
                        for cc in controls:
                            link.set_congestion(cc)
                            start_load = os.getloadavg()[0]
                            print("\n== %s: %s (measured round trip %.1f ms); %d MiB; server %s; "
                                  "load %s" % (name, link.shape_text, measured, size, cc, load()),
                                  flush=True)
                            runs = run_block(args, link, "https://%s:%d/%d" % (SERVER_IP, PORT, size),
                                             ca, out_dir, expected[size], env,
                                             "%s %dMiB %s" % (name, size, cc))
                            ok = ok and all(right for items in runs.values() for _, right in items)
                            stats = medians(runs)
                            print_block(stats, size * MIB, args.runs)
                            print("load at the end %s" % load(), flush=True)
                            blocks.append((name, size, cc, stats, (start_load, os.getloadavg()[0])))
            finally:
                bench_download.stop_nginx(nginx)
        print_summary(blocks, args.runs)
    finally:
        if args.keep:
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
