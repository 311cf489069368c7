#!/usr/bin/env python3
"""Digests that follow the download: what they save at the end of an install, and what they cost.

1. Install (script-form signed test package, scripts/make-test-package; --sizes MiB each, the
   payload chosen so that the package, base64 text, has about that size):
   `vqtool install` with the digests computed while downloading against `--read-digests-after`
   (the checks read the package after the download), alternately, medians of --repeat. From
   the run's log: the download (first range request to the supervisor's "Download will stop",
   which it logs as soon as the last range is in), the span from there to the installer's start
   ("[Start Install CmdLine]"), its MD5 and signature parts, and the whole install's wall time
   and CPU; and `md5sum` + `osslsigncode verify` of the same file.
2. Download CPU (vqtool fetch from nginx on loopback, as bench_download.py): the engine alone
   against the engine with --stream-digests, medians of --repeat, CPU seconds per GB, for both
   package forms (a signed PE image and the signed script); "extra" is the streamed fetch's
   wall time less the plain one's (the digests' rest after the last byte), "read after" what
   `vqtool md5` + `vqtool verify` of the fetched file take (the checks without streaming).

Other work on the machine moves every figure: each table prints the load average when it
starts. The runs start in a session of their own (setsid), as an installer started from a
desktop would, so the reader's idle priority is weighed against this run's threads only.

  bench/download/bench_digests.py --build build/normal [--sizes 64,256] [--repeat 2] [--keep]
                                  [--rate BYTES_PER_SECOND_PER_CONNECTION]
                                  [--skip-installs] [--skip-fetch] [--workdir DIR]

--skip-installs and --skip-fetch leave out table 1 or 2; --workdir holds table 2's files
(default $TMPDIR, else /var/tmp).

Needs what bench_download.py needs (nginx, openssl, GNU time), osslsigncode, and the built
vqtool, product skin and vq_make_test_pe. Exit status 0 when every run succeeded.
"""

import argparse
import os
import statistics
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "installer"))
import bench_download  # noqa: E402
import bench_installer  # noqa: E402

MIB = 1048576
# The script package carries its payload as base64 lines of 76 characters.
SCRIPT_GROWTH = 4.0 / 3.0 * 77.0 / 76.0
STAMP = bench_installer.STAMP


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def first_stamp(text, needle):
    for line in text.splitlines():
        m = STAMP.match(line)
        if m and needle in line:
            return bench_installer.stamp_ms(m)
    return None


def install_run(bench, streamed):
    box, env = bench.sandbox("streamed" if streamed else "read-after", auto_run=False,
                             exe_target=bench.vqtool)
    argv = [bench.vqtool, "install", "--config", bench.configure_xml]
    if not streamed:
        argv.append("--read-digests-after")
    cpu0 = child_cpu()
    t0 = time.monotonic()
    with open(os.path.join(box, "stdout.txt"), "w") as out:
        code = subprocess.run(argv, cwd=box, env=env, stdout=out, stderr=subprocess.STDOUT,
                              timeout=900).returncode
    wall = time.monotonic() - t0
    cpu = child_cpu() - cpu0
    if code != 0 or not bench.installed(box):
        raise bench_installer.BenchError("vqtool install failed (exit %s); see %s" % (code, box))
    text = bench.logs(box + "/tmp")
    first = first_stamp(text, " Request Range: ")
    stop = first_stamp(text, " Download will stop")
    md5 = first_stamp(text, " MD5 of file ")
    sig = first_stamp(text, " VerifyEmbeddedSignature result is ")
    start = first_stamp(text, "[Start Install CmdLine]")
    bench.finish_run(box)
    if None in (first, stop, md5, sig, start):
        raise bench_installer.BenchError("log lines missing in %s" % box)
    return {"wall": wall, "cpu": cpu, "download": (stop - first) / 1000.0,
            "to_start": (start - stop) / 1000.0,
            "md5": (md5 - stop) / 1000.0, "sig": (sig - md5) / 1000.0}


def peer_check(path, anchors, work):
    """md5sum and osslsigncode verify of the same file (named .ps1: osslsigncode picks the form
    from the name); None when osslsigncode is missing."""
    if shutil.which("osslsigncode") is None:
        return None
    copy = os.path.join(work, "peer.ps1")
    shutil.copyfile(path, copy)
    subprocess.run(["cat", copy], check=True, stdout=subprocess.DEVNULL)
    t0 = time.monotonic()
    subprocess.run(["md5sum", copy], check=True, stdout=subprocess.DEVNULL)
    t1 = time.monotonic()
    subprocess.run(["osslsigncode", "verify", "-CAfile", anchors, "-ignore-crl", "-in", copy],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t2 = time.monotonic()
    os.remove(copy)
    return t1 - t0, t2 - t1


def payload_mib(package_mib):
    return max(1, round(package_mib / SCRIPT_GROWTH))


def script_package(root, build, package_mib):
    """The signed script package of about package_mib MiB (made once per size, cached)."""
    info, _ = bench_installer.make_package(root, build, os.path.join(build, "bench-installer",
                                                                     "package"),
                                           payload_mib(package_mib))
    return info["file"]


def install_bench(root, build, size_mib, keep, rate=0):
    """The installer benchmark's set-up (package, stand-ins, sandboxes) without its window
    programs: only vqtool install runs here."""
    bench = object.__new__(bench_installer.Bench)
    bench.args = types.SimpleNamespace(root=root, build=build, size_mib=size_mib, keep=keep,
                                       rate=rate)
    bench.root = root
    bench.build = build
    bench.work = os.path.join(build, "bench-installer")
    bench.vqtool = os.path.join(build, "tools", "vqtool")
    bench.installer = os.path.join(build, "src", "ui", "vq-installer")
    bench.product_skin = os.path.join(build, "product-skin.zip")
    bench.process_key = bench_installer.cache_value(build, "VQ_PROCESS_NAME_KEY") or "Process_name"
    bench.run_count = 0
    return bench


def installs(args, root, build, sizes):
    print("== install, script-form package (seconds; medians of %d; load %s%s)"
          % (args.repeat, load(),
             "; %.0f MB/s per connection" % (args.rate / 1e6) if args.rate else ""))
    print(f"{'MiB':>5} {'digests':11} {'download':>8} {'stop->start':>11} {'md5 part':>9} "
          f"{'sig part':>9} {'wall':>7} {'CPU':>7}   md5sum + osslsigncode verify")
    ok = True
    for size in sizes:
        bench = install_bench(root, build, payload_mib(size), args.keep, args.rate)
        try:
            bench.prepare()
            rows = {True: [], False: []}
            for _ in range(args.repeat):
                for streamed in (True, False):
                    rows[streamed].append(install_run(bench, streamed))
            peer = peer_check(bench.package["file"], bench.anchors, bench.work)
            for streamed in (True, False):
                m = {k: statistics.median(r[k] for r in rows[streamed]) for k in rows[streamed][0]}
                peer_text = "" if peer is None or not streamed else \
                    "%.3f + %.3f" % peer
                print(f"{bench.package['size'] / MIB:5.0f} "
                      f"{'streamed' if streamed else 'read after':11} "
                      f"{m['download']:8.3f} {m['to_start']:11.3f} {m['md5']:9.3f} "
                      f"{m['sig']:9.3f} {m['wall']:7.2f} {m['cpu']:7.2f}   {peer_text}")
        except bench_installer.BenchError as e:
            print("install bench failed: %s" % e)
            ok = False
        finally:
            bench.close()
    return ok


def make_signed_pe(build, folder, size_mib):
    """A PE image with size_mib MiB of overlay, signed by a throwaway key (osslsigncode)."""
    maker = bench_installer.find_file(os.path.join(build, "tests"), "vq_make_test_pe")
    small = os.path.join(folder, "small.exe")
    subprocess.run([maker, small], check=True, stdout=subprocess.DEVNULL)
    big = os.path.join(folder, "big.exe")
    with open(small, "rb") as f:
        head = f.read()
    block = os.urandom(MIB)
    with open(big, "wb") as out:
        out.write(head)
        for i in range(size_mib):
            out.write(i.to_bytes(8, "little") + block[8:])
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=bench signer", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signed = os.path.join(folder, "pe.bin")
    if os.path.exists(signed):
        os.remove(signed)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in",
                    big, "-out", signed], check=True, stdout=subprocess.DEVNULL)
    os.remove(big)
    return signed


def fetch_cpu(args, source, vqtool, build, sizes):
    print("\n== download CPU (vqtool fetch from nginx on loopback, unthrottled; medians of %d; "
          "load %s)" % (args.repeat, load()))
    print(f"{'MiB':>5} {'form':7} {'digests':9} {'wall s':>7} {'MB/s':>7} {'CPU s/GB':>9} "
          f"{'CPU vs alone':>13} {'extra s':>8} {'read after s':>13}")
    work = tempfile.mkdtemp(prefix="vq-digest-bench-", dir=args.workdir)
    os.chmod(work, 0o755)
    nginx = None
    ok = True
    try:
        root = os.path.join(work, "www")
        out_dir = os.path.join(work, "out")
        os.makedirs(root)
        os.makedirs(out_dir)
        ca = bench_download.make_certificates(work)
        ports = (bench_download.free_port(), bench_download.free_port())
        nginx = bench_download.start_nginx(work, root, ports, "20m")
        env = dict(os.environ, VQ_CA_BUNDLE=ca, VQ_DL_PROCESSORS="2")
        for size in sizes:
            forms = [("pe", make_signed_pe(build, work, size)),
                     ("script", script_package(source, build, size))]
            for form, path in forms:
                name = "%s-%d.bin" % (form, size)
                shutil.copyfile(path, os.path.join(root, name))
                url = "https://127.0.0.1:%d/%s" % (ports[0], name)
                runs = {False: [], True: []}
                after = []
                for _ in range(args.repeat):
                    for stream in (False, True):
                        target = os.path.join(out_dir, name)
                        for leftover in (target, target + ".xml"):
                            if os.path.exists(leftover):
                                os.remove(leftover)
                        argv = [vqtool, "fetch", url, target] + (["--stream-digests"] if stream else [])
                        code, wall, cpu, _ = bench_download.measure(argv, env)
                        if code != 0:
                            ok = False
                        runs[stream].append((wall, cpu))
                    # Today's checks on the fetched file: its MD5, then its signature (the
                    # throwaway signer is not trusted; the digest is computed all the same).
                    t0 = time.monotonic()
                    subprocess.run([vqtool, "md5", target], stdout=subprocess.DEVNULL)
                    subprocess.run([vqtool, "verify", target], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                    after.append(time.monotonic() - t0)
                med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v))
                       for k, v in runs.items()}
                alone = med[False][1]
                extra = med[True][0] - med[False][0]
                for stream in (False, True):
                    wall, cpu = med[stream]
                    gb = size * MIB / 1e9
                    tail = f"{extra:8.2f} {statistics.median(after):13.2f}" if stream else ""
                    print(f"{size:5} {form:7} {'streamed' if stream else 'none':9} {wall:7.2f} "
                          f"{size * MIB / 1e6 / wall:7.1f} {cpu / gb:9.2f} {cpu / alone:13.2f} "
                          f"{tail}")
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(10)
        if args.keep:
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return ok


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--sizes", default="64,256", help="package sizes in MiB")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--workdir", default=os.environ.get("TMPDIR", "/var/tmp"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--skip-installs", action="store_true")
    parser.add_argument("--skip-fetch", action="store_true")
    parser.add_argument("--rate", type=int, default=0,
                        help="the package host's bytes per second per connection (0: unthrottled)")
    args = parser.parse_args()
    root = os.path.abspath(os.path.join(HERE, "..", ".."))
    build = os.path.abspath(args.build)
    vqtool = os.path.join(build, "tools", "vqtool")
    sizes = [int(s) for s in args.sizes.split(",") if s]
    ok = True
    if not args.skip_installs:
        ok = installs(args, root, build, sizes) and ok
    if not args.skip_fetch:
        ok = fetch_cpu(args, root, vqtool, build, sizes) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
