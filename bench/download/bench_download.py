#!/usr/bin/env python3
"""Download benchmark: our engine (vqtool fetch) against aria2c and curl.

Serves one package from nginx on loopback over HTTPS (throwaway CA made here), twice: once
unthrottled and once with a per-connection rate limit (a CDN that throttles each connection).
Each client downloads the package in turn; the table shows wall time, MB/s, CPU seconds per
GB, peak RSS, the MD5 of each downloaded file, and ratios against aria2c.

  bench/download/bench_download.py --vqtool build/normal/tools/vqtool [--size-mib 256]
      [--rate 20m] [--repeat 1] [--connections 4] [--workdir DIR] [--keep]

Needs nginx (nginx-light), aria2c, curl, openssl and GNU time. Exit status 0 when every downloaded file
has the package's MD5.
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIB = 1048576


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(folder, address="127.0.0.1"):
    """A throwaway CA and a server certificate for address (an IP address), also valid for
    127.0.0.1 and localhost; returns the CA's file."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    names = ",".join(dict.fromkeys(["IP:" + address, "IP:127.0.0.1", "DNS:localhost"]))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", folder + "/ca.key", "-out", folder + "/ca.pem", "-days", "2",
        "-subj", "/CN=bench throwaway CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-new", *ec, "-keyout", folder + "/server.key", "-out", folder + "/server.csr",
        "-subj", "/CN=" + address)
    with open(folder + "/ext.cnf", "w") as ext:
        ext.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + names + "\n")
    run("x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.pem", "-CAkey",
        folder + "/ca.key", "-CAcreateserial", "-days", "1", "-out", folder + "/server.pem",
        "-extfile", folder + "/ext.cnf")
    return folder + "/ca.pem"


def write_package(path, size):
    block = os.urandom(MIB)
    digest = hashlib.md5()
    with open(path, "wb") as out:
        left = size
        counter = 0
        while left > 0:
            # Vary each block so no two MiB are alike.
            chunk = counter.to_bytes(8, "little") + block[8:]
            chunk = chunk[:min(MIB, left)]
            out.write(chunk)
            digest.update(chunk)
            left -= len(chunk)
            counter += 1
    return digest.hexdigest()


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            data = f.read(4 * MIB)
            if not data:
                return digest.hexdigest()
            digest.update(data)


def start_nginx(folder, root, ports, rate, address="127.0.0.1", prefix=()):
    """nginx serving root over HTTPS on address: ports[0] unthrottled, any further port with
    limit_rate rate per connection. prefix goes before the command (to start it in a network
    namespace). Returns once nginx has written its pid file, which it does after opening its
    listening sockets, so this also works where this process cannot reach the address."""
    conf = folder + "/nginx.conf"
    pid_file = folder + "/nginx.pid"
    user = "user root;\n" if os.geteuid() == 0 else ""
    servers = "".join(f"    server {{ listen {address}:{port} ssl; root {root};"
                      f"{f' limit_rate {rate};' if i else ''} }}\n" for i, port in enumerate(ports))
    with open(conf, "w") as out:
        out.write(f"""{user}worker_processes 1;
pid {pid_file};
error_log {folder}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    sendfile on;
    client_body_temp_path {folder}/tmp_body;
    proxy_temp_path {folder}/tmp_proxy;
    fastcgi_temp_path {folder}/tmp_fcgi;
    uwsgi_temp_path {folder}/tmp_uwsgi;
    scgi_temp_path {folder}/tmp_scgi;
    types {{ application/octet-stream bin; }}
    ssl_certificate {folder}/server.pem;
    ssl_certificate_key {folder}/server.key;
{servers}}}
""")
    if os.path.exists(pid_file):
        os.remove(pid_file)
    proc = subprocess.Popen([*prefix, "nginx", "-p", folder, "-c", conf, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(pid_file):
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            sys.exit("nginx did not start; see " + folder + "/error.log")
        time.sleep(0.05)
    return proc


def stop_nginx(proc):
    """Graceful stop (workers finish their requests), then a kill after 10 s."""
    proc.send_signal(signal.SIGQUIT)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure(argv, env, timeout=None):
    """Runs argv under GNU time (so the peak RSS is the client's own, not that of this Python
    process it was forked from); returns (exit code, wall seconds, cpu seconds, peak RSS KiB).
    The run has a session of its own; on a time-out (subprocess.TimeoutExpired, passed on) or an
    interrupt the whole session is killed, the client with GNU time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", report.name, *argv],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            code = proc.wait(timeout)
        except BaseException:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise
        fields = report.read().split()[-4:]
    wall, user, system, rss = float(fields[0]), float(fields[1]), float(fields[2]), int(fields[3])
    return code, wall, user + system, rss


def run_client(path, argv, env, expected, timeout=None):
    """One download by one client into path, from nothing (its leftovers removed first):
    (exit code, wall s, CPU s, peak RSS KiB, MD5 of path or "-"), and whether the file is right."""
    for leftover in (path, path + ".xml", path + ".aria2"):
        if os.path.exists(leftover):
            os.remove(leftover)
    code, wall, cpu, rss = measure(argv, env, timeout)
    digest = file_md5(path) if os.path.exists(path) else "-"
    return (code, wall, cpu, rss, digest), code == 0 and digest == expected


def clients(args, url, out_dir, ca):
    name = "pkg.bin"
    ours = os.path.join(out_dir, "ours.bin")
    aria = os.path.join(out_dir, "aria2c.bin")
    curl = os.path.join(out_dir, "curl.bin")
    n = str(args.connections)
    return [
        ("vqtool", ours, [args.vqtool, "fetch", url + "/" + name, ours]),
        ("aria2c", aria, ["aria2c", "-x" + n, "-s" + n, "-k4M", "--ca-certificate=" + ca, "-d", out_dir,
                          "-o", "aria2c.bin", "--allow-overwrite=true", "--auto-file-renaming=false",
                          "--console-log-level=warn", "--summary-interval=0", "--quiet=true",
                          url + "/" + name]),
        ("curl", curl, ["curl", "-sS", "--fail", "--cacert", ca, "-o", curl, url + "/" + name]),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vqtool", required=True)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--rate", default="20m", help="nginx limit_rate per connection")
    parser.add_argument("--repeat", type=int, default=1, help="runs per client; the best is shown")
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--workdir", default=os.environ.get("TMPDIR", "/var/tmp"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--serve", action="store_true",
                        help="only serve the package (prints the URLs) until standard input closes")
    args = parser.parse_args()
    args.vqtool = os.path.abspath(args.vqtool)
    for tool in ("nginx", "aria2c", "curl", "openssl", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is missing (scripts/setup installs it)")

    work = tempfile.mkdtemp(prefix="vq-bench-", dir=args.workdir)
    os.chmod(work, 0o755)
    nginx = None
    ok = True
    try:
        root = os.path.join(work, "www")
        out_dir = os.path.join(work, "out")
        os.makedirs(root)
        os.makedirs(out_dir)
        ca = make_certificates(work)
        size = args.size_mib * MIB
        expected = write_package(os.path.join(root, "pkg.bin"), size)
        ports = (free_port(), free_port())
        nginx = start_nginx(work, root, ports, args.rate)
        if args.serve:
            print(f"ca {ca}\nhttps://127.0.0.1:{ports[0]}/pkg.bin\nhttps://127.0.0.1:{ports[1]}/pkg.bin",
                  flush=True)
            sys.stdin.read()
            return 0
        env = dict(os.environ, VQ_CA_BUNDLE=ca,
                   VQ_DL_PROCESSORS=str(max(1, args.connections * 5 // 8)))
        print(f"package {args.size_mib} MiB, md5 {expected}; {args.connections} connections; "
              f"machine: {os.cpu_count()} processors")
        for label, port in (("unthrottled", ports[0]), (f"limit_rate {args.rate} per connection", ports[1])):
            url = f"https://127.0.0.1:{port}"
            print(f"\n== {label}")
            print(f"{'client':8} {'wall s':>8} {'MB/s':>9} {'CPU s/GB':>9} {'peak RSS MiB':>13} "
                  f"{'MB/s vs aria2c':>15} {'CPU vs aria2c':>14}  md5")
            rows = {}
            for name, path, argv in clients(args, url, out_dir, ca):
                best = None
                for _ in range(args.repeat):
                    run, right = run_client(path, argv, env, expected)
                    ok = ok and right
                    if best is None or run[1] < best[1]:
                        best = run
                rows[name] = best
            base = rows.get("aria2c")
            for name, (code, wall, cpu, rss, digest) in rows.items():
                mbps = size / 1e6 / wall
                cpu_gb = cpu / (size / 1e9)
                ratio_speed = mbps / (size / 1e6 / base[1]) if base else 0
                ratio_cpu = cpu / base[2] if base and base[2] > 0 else 0
                flag = "" if digest == expected and code == 0 else f"  (exit {code}, MISMATCH)"
                print(f"{name:8} {wall:8.2f} {mbps:9.1f} {cpu_gb:9.2f} {rss / 1024:13.1f} "
                      f"{ratio_speed:15.2f} {ratio_cpu:14.2f}  {digest}{flag}")
    finally:
        if nginx is not None:
            stop_nginx(nginx)
        if args.keep:
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
