#!/usr/bin/env python3
"""Installer window benchmark: vq-installer against the console driver (vqtool install) and a
bare GTK 3 window (bench/kit's kit_bench_bare).

Run it through bench/installer/run.sh, which builds the programs and starts a virtual display.

  bench_installer.py --root SOURCE --build BUILD [--release DIR] [--size-mib 190] [--runs 7]
                     [--installs 1] [--idle-ms 2000] [--keep]

1. Install wall time: one install of a signed test package (scripts/make-test-package; about
   256 MiB) by vq-installer with AutoRun and by `vqtool install`, against the same loopback
   stand-ins (services/https_server.py with the package host and configuration service
   handlers of tests/). Measured from just before exec to process exit. The window's run
   includes two pauses of the design (the AutoRun click after 2000 ms and the 2000 ms before
   the forced relaunch); the table also shows the time without them, and the time from the
   start of the download to the installed product as both programs log it.
2. First frame: the time from exec to the window's " First frame shown" log line (its
   millisecond time stamp), median of --runs after a warm-up, against kit_bench_bare --host gtk.
3. Peak RSS (VmHWM) of vq-installer on its setup page and during the install, against the bare
   window plus `vqtool install`.
4. Idle wake-ups: with the setup page waiting for a click, the voluntary context switches and
   CPU time of every thread of vq-installer over --idle-ms; the main thread is the one that
   counts.
5. With --release DIR (scripts/release's build/release): the release vq-installer beside the
   development build's: file size (and the development build's stripped), libraries it needs,
   first frame and peak RSS on the setup page, in the same runs with the same skin.

Everything (servers, sandboxes, the package) lives in BUILD/bench-installer. Telemetry goes to
a loopback port that refuses connections. Exit status 0 when every run worked, whether or not
the figures meet their targets.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

MIB = 1048576
PRODUCT = "Quorbel"
EXE = "quorbel"
SERVED_NAME = "Quorbel_Setup.exe"
FRAME_LINE = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}),(\d{3}).* First frame shown (\d+) ms")
# The window's AutoRun waits that the console driver does not have: the automatic Install click
# (2000 ms after the window's start) and the pause before the forced relaunch (2000 ms).
AUTO_RUN_PAUSES_S = 4.0
STAMP = re.compile(r"^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}),(\d{3})")


class BenchError(Exception):
    pass


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return ""


def find_file(build, name):
    for folder, _, files in os.walk(build):
        if name in files:
            return os.path.join(folder, name)
    raise BenchError("%s is not in %s (build it first)" % (name, build))


def stamp_ms(match):
    """Epoch milliseconds of an easylogging time stamp (local time)."""
    fields = [int(v) for v in match.groups()[:7]]
    seconds = time.mktime((fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0, 0,
                           -1))
    return seconds * 1000.0 + fields[6]


# --------------------------------------------------------------------------- /proc readings

def proc_status(pid, tid=None):
    path = "/proc/%d/status" % pid if tid is None else "/proc/%d/task/%d/status" % (pid, tid)
    values = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.partition(":")
                values[key] = value.strip()
    except OSError:
        pass
    return values


def kib(value):
    return int(value.split()[0]) if value else 0


def thread_cpu_ns(pid, tid):
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    try:
        with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000000000 // os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0


def thread_snapshot(pid):
    """{tid: (voluntary switches, involuntary switches, cpu ns)} of every thread."""
    snapshot = {}
    try:
        tids = [int(t) for t in os.listdir("/proc/%d/task" % pid)]
    except OSError:
        return snapshot
    for tid in tids:
        status = proc_status(pid, tid)
        if not status:
            continue
        snapshot[tid] = (int(status.get("voluntary_ctxt_switches", "0")),
                         int(status.get("nonvoluntary_ctxt_switches", "0")),
                         thread_cpu_ns(pid, tid))
    return snapshot


def become_subreaper():
    """Programs the runs leave behind (the product a run starts, the relaunch stand-in) become
    this process's children, so they are reaped here and no finished product lingers as a zombie
    that the next run's "product is running" check would see."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def product_processes():
    """Pids of processes named like the product (running or finished but not yet reaped); the
    finished orphans among them are reaped on the way."""
    found = []
    me = str(os.getpid())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        status = proc_status(int(entry))
        if status.get("Name") != EXE:
            continue
        if status.get("PPid") == me and status.get("State", "").startswith("Z"):
            try:
                os.waitpid(int(entry), os.WNOHANG)
                continue
            except ChildProcessError:
                pass
        found.append(int(entry))
    return found


class PeakWatcher:
    """Polls a process's VmHWM (its peak resident set so far) until it ends."""

    def __init__(self, pid, period=0.05):
        self.pid = pid
        self.peak_kb = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(period,), daemon=True)
        self._thread.start()

    def _run(self, period):
        while not self._stop.is_set():
            hwm = kib(proc_status(self.pid).get("VmHWM", ""))
            if hwm == 0 and not os.path.exists("/proc/%d" % self.pid):
                break
            self.peak_kb = max(self.peak_kb, hwm)
            self._stop.wait(period)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak_kb


def wait_exit(proc, timeout):
    """Waits for the child; (exit code or None on time-out, ru_maxrss in KiB)."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage.ru_maxrss
        if time.monotonic() > deadline:
            return None, 0
        time.sleep(0.005)


def stop_process(proc):
    if proc.returncode is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        code, _ = wait_exit(proc, 10)
        if code is None:
            proc.kill()
            wait_exit(proc, 10)
    except ProcessLookupError:
        pass


# --------------------------------------------------------------------------- fixtures

def closed_port_socket():
    """A loopback port that is bound but never listens: connections to it are refused."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


def make_package(root, build, folder, size_mib):
    """The signed test package, made once per script version, size and last switch."""
    script = os.path.join(root, "scripts", "make-test-package")
    switch = cache_value(build, "VQ_INSTALLER_SOURCE_SWITCH")
    with open(script, "rb") as f:
        key = hashlib.md5(f.read() + switch.encode() + str(size_mib).encode()).hexdigest()[:12]
    info_path = os.path.join(folder, "package.info")
    key_path = os.path.join(folder, "key")
    if os.path.exists(info_path) and os.path.exists(key_path):
        with open(key_path) as f:
            if f.read().strip() == key:
                return read_info(info_path), os.path.join(folder, "anchors.pem")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    log("making a signed test package with %d MiB of payload (once)" % size_mib)
    subprocess.run(["/bin/sh", script, "--out-dir", folder, "--name", "Quorbel_Setup",
                    "--product", PRODUCT, "--exe", EXE, "--version", "1.0.0.1",
                    "--size-mib", str(size_mib), "--build-dir", build],
                   check=True, stdout=subprocess.DEVNULL)
    # Only the signed package is served.
    for extra in ("Quorbel_Setup-unsigned.sh", "Quorbel_Setup-tampered.sh"):
        os.remove(os.path.join(folder, extra))
    with open(key_path, "w") as f:
        f.write(key + "\n")
    return read_info(info_path), os.path.join(folder, "anchors.pem")


def read_info(path):
    info = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            info[key] = value
    info["size"] = int(info["size"])
    return info


class Servers:
    """The package host and the configuration service on loopback (https_server.py)."""

    def __init__(self, root, folder):
        self.root = root
        self.folder = folder
        self.certs = os.path.join(folder, "certs")
        self.procs = []

    def start(self, name, handler, state):
        folder = os.path.join(self.folder, name)
        os.makedirs(folder, exist_ok=True)
        out = open(os.path.join(folder, "stdout"), "w")
        err = open(os.path.join(folder, "stderr"), "w")
        proc = subprocess.Popen(
            [sys.executable, os.path.join(self.root, "services", "https_server.py"),
             "--dir", folder, "--cert-dir", self.certs, "--handler",
             os.path.join(self.root, "services", handler), "--state", json.dumps(state)],
            stdin=subprocess.PIPE, stdout=out, stderr=err)
        self.procs.append(proc)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(os.path.join(folder, "stdout")) as f:
                m = re.search(r"^PORT (\d+)$", f.read(), re.M)
            if m:
                return int(m.group(1))
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        with open(os.path.join(folder, "stderr")) as f:
            raise BenchError("the %s stand-in did not start:\n%s" % (name, f.read()))

    def stop(self):
        for proc in self.procs:
            try:
                proc.stdin.close()
            except OSError:
                pass
        for proc in self.procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def configured_skin(skin_zip, out_zip, labels):
    """A copy of the product skin whose configure/configure.xml carries the labels."""
    with zipfile.ZipFile(skin_zip) as src:
        xml = src.read("configure/configure.xml").decode("utf-8-sig")
        root = ET.fromstring(xml)
        config = root.find(".//VerticalLayout[@name='Product_config']")
        if config is None:
            raise BenchError("the product skin has no Product_config labels")
        present = {}
        for label in config.findall("Label"):
            present[label.get("name")] = label
        for name, text in labels.items():
            if name in present:
                present[name].set("text", text)
            else:
                ET.SubElement(config, "Label", {"name": name, "text": text})
        text = ("\ufeff<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" +
                ET.tostring(root, encoding="unicode") + "\n")
        with zipfile.ZipFile(out_zip, "w") as dst:
            for item in src.infolist():
                data = src.read(item.filename)
                if item.filename == "configure/configure.xml":
                    data = text.encode("utf-8")
                dst.writestr(item, data, compress_type=item.compress_type)
    return text


# --------------------------------------------------------------------------- the bench

class Bench:
    def __init__(self, args):
        self.args = args
        self.root = os.path.abspath(args.root)
        self.build = os.path.abspath(args.build)
        self.work = os.path.join(self.build, "bench-installer")
        self.installer = os.path.join(self.build, "src", "ui", "vq-installer")
        self.vqtool = os.path.join(self.build, "tools", "vqtool")
        for program in (self.installer, self.vqtool):
            if not os.access(program, os.X_OK):
                raise BenchError("%s is missing (build it first)" % program)
        self.bare = find_file(os.path.join(self.build, "bench"), "kit_bench_bare")
        self.sample_skin = find_file(os.path.join(self.build, "tests"), "sample_skin.zip")
        self.product_skin = os.path.join(self.build, "product-skin.zip")
        self.process_key = cache_value(self.build, "VQ_PROCESS_NAME_KEY") or "Process_name"
        self.run_count = 0
        self.release = None
        if getattr(args, "release", None):
            self.release = os.path.join(os.path.abspath(args.release), "vq-installer")
            if not os.access(self.release, os.X_OK):
                raise BenchError("%s is missing (run scripts/release first)" % self.release)

    # ---- set-up

    def prepare(self):
        for name in ("servers", "runs"):
            shutil.rmtree(os.path.join(self.work, name), ignore_errors=True)
        os.makedirs(os.path.join(self.work, "runs"))
        self.package, self.anchors = make_package(
            self.root, self.build, os.path.join(self.work, "package"), self.args.size_mib)
        self.closed = closed_port_socket()
        nowhere = "https://127.0.0.1:%d" % self.closed.getsockname()[1]
        self.servers = Servers(self.root, os.path.join(self.work, "servers"))
        host = {"files": {SERVED_NAME: self.package["file"]}}
        # Optional per-connection rate limit, to measure at a link's speed rather than loopback's.
        if getattr(self.args, "rate", 0):
            host["rate"] = self.args.rate
        port = self.servers.start("packages", "range_handler.py", host)
        self.package_url = "https://127.0.0.1:%d/pkg/%s" % (port, SERVED_NAME)
        key = self.process_key
        answer = ("<Downloader><Downloader_id>127</Downloader_id><Software_id>1</Software_id>"
                  "<Site_id>61</Site_id><Software_name>%s</Software_name>"
                  "<Software_version>1.0.0.1</Software_version><%s>%s</%s>"
                  "<Download_url>%s</Download_url><Extra_download_url>%s</Extra_download_url>"
                  "<Md5>%s</Md5><Filesize>%d</Filesize></Downloader>" %
                  (PRODUCT, key, EXE, key, self.package_url, self.package_url,
                   self.package["md5"], self.package["size"]))
        port = self.servers.start("config", "config_service_handler.py", {"answer": answer})
        self.config_host = "127.0.0.1:%d" % port
        # The embedded configuration: the product skin's, pointing at the package host.
        self.skin = os.path.join(self.work, "runs", "skin.zip")
        self.configure_xml = os.path.join(self.work, "runs", "configure.xml")
        xml = configured_skin(self.product_skin, self.skin, {
            "Software_name": PRODUCT, key: EXE, "Download_url": self.package_url,
            "Extra_download_url": self.package_url, "Md5": self.package["md5"],
            "Gif_duration": "0", "NeedStart_flag": "1"})
        with open(self.configure_xml, "w", encoding="utf-8") as f:
            f.write(xml)
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
               and not k.startswith("VQ_")}
        env.update({
            "PYTHONDONTWRITEBYTECODE": "1", "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8", "LANGUAGE": "en",
            "VQ_CA_BUNDLE": os.path.join(self.servers.certs, "ca.pem"),
            "VQ_CONFIG_HOST": self.config_host, "VQ_CONFIG_HOST_CN": self.config_host,
            "VQ_SIGNING_ANCHORS": self.anchors, "VQ_URL_OPENER": "true",
            "VQ_NETWORK_ALIVE": "1",
            "VQ_ALERT_URL": nowhere, "VQ_ANALYTICS_URL": nowhere,
            "VQ_ANALYTICS_TEST_URL": nowhere, "VQ_LOG_UPLOAD_URL": nowhere,
            "VQ_GA4_URL": nowhere + "/g/collect",
        })
        env.pop("LC_ALL", None)
        env.pop("LC_MESSAGES", None)
        self.base_env = env
        # The package is read from the page cache by every run; nothing of its making is still
        # being written back when the first run starts.
        with open(self.package["file"], "rb") as f:
            while f.read(8 * MIB):
                pass
        os.sync()

    def close(self):
        if hasattr(self, "servers"):
            self.servers.stop()
        if hasattr(self, "closed"):
            self.closed.close()

    def sandbox(self, name, auto_run, exe_target=None):
        """A fresh folder tree for one run; its environment."""
        self.run_count += 1
        box = os.path.join(self.work, "runs", "%02d-%s" % (self.run_count, name))
        for sub in ("tmp", "programs", "desktop", "run", "app", "config", "registry/machine",
                    "registry/user"):
            os.makedirs(os.path.join(box, sub))
        exe = os.path.join(box, "app", "Quorbel_Setup")
        if exe_target:
            os.symlink(exe_target, exe)
        else:
            # The AutoRun relaunch starts "itself": this stands in for it.
            with open(exe, "w") as f:
                f.write("#!/bin/sh\necho started >> '%s/relaunched.txt'\n" % box)
            os.chmod(exe, 0o755)
        if auto_run:
            with open(os.path.join(box, "app", "vq_downloader.cfg"), "w") as f:
                f.write("[Settings]\nAutoRun=1\n")
        env = dict(self.base_env)
        env.update({
            "TMPDIR": box + "/tmp", "VQ_TEMP_DIR": box + "/tmp",
            "VQ_PROGRAM_DIR": box + "/programs", "VQ_DESKTOP_DIR": box + "/desktop",
            "VQ_RUNTIME_DIR": box + "/run", "XDG_CONFIG_HOME": box + "/config",
            "VQ_REGISTRY_MACHINE_DIR": box + "/registry/machine",
            "VQ_REGISTRY_USER_DIR": box + "/registry/user", "VQ_EXE_PATH": exe,
            "VQ_SKIN_ARCHIVE": self.skin,
        })
        return box, env

    def finish_run(self, box):
        """Waits for the product a run started, drops the run's large files and flushes them, so
        the next run starts level (and finds no product running)."""
        deadline = time.monotonic() + 30
        while product_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        if not self.args.keep:
            shutil.rmtree(os.path.join(box, "programs"), ignore_errors=True)
            for folder, _, files in os.walk(os.path.join(box, "tmp")):
                for name in files:
                    if not name.endswith(".log"):
                        os.remove(os.path.join(folder, name))
        os.sync()

    @staticmethod
    def logs(box):
        text = ""
        for folder, _, files in os.walk(box):
            for name in sorted(files):
                if name.endswith(".log") and "programs" not in folder:
                    with open(os.path.join(folder, name), errors="replace") as f:
                        text += f.read()
        return text

    @staticmethod
    def installed(box):
        """Whether the package installed the product (its program and installer.ini) somewhere
        below the program folder."""
        for folder, _, files in os.walk(os.path.join(box, "programs")):
            if "installer.ini" in files and os.path.exists(os.path.join(folder, "bin", EXE)):
                with open(os.path.join(folder, "installer.ini")) as f:
                    return "AppVersion=1.0.0.1" in f.read()
        return False

    @staticmethod
    def flow_ms(text):
        """The install thread's time from the start of the download (the address is chosen) to
        the installed product, from the log's time stamps; None when the lines are missing."""
        start = end = None
        for line in text.splitlines():
            m = STAMP.match(line)
            if not m:
                continue
            if start is None and "Speed-Test Totally Take" in line:
                start = stamp_ms(m)
            if "Install Totally Take" in line:
                end = stamp_ms(m)
        return None if start is None or end is None else end - start

    # ---- 1. install wall time

    def install_vqtool(self):
        box, env = self.sandbox("vqtool-install", auto_run=False, exe_target=self.vqtool)
        with open(os.path.join(box, "stdout.txt"), "w") as out:
            t0 = time.monotonic()
            proc = subprocess.Popen([self.vqtool, "install", "--config", self.configure_xml],
                                    cwd=box, env=env, stdout=out, stderr=subprocess.STDOUT)
            watch = PeakWatcher(proc.pid)
            code, maxrss = wait_exit(proc, 900)
            wall = time.monotonic() - t0
            peak = max(watch.stop(), 0)
        if code is None:
            stop_process(proc)
            raise BenchError("vqtool install did not end within 900 s (%s)" % box)
        if code != 0 or not self.installed(box):
            raise BenchError("vqtool install failed (exit %s); see %s/stdout.txt" % (code, box))
        flow = self.flow_ms(self.logs(box + "/tmp"))
        self.finish_run(box)
        return {"wall_s": wall, "peak_kb": peak or maxrss, "flow_ms": flow}

    def install_window(self):
        box, env = self.sandbox("window-install", auto_run=True)
        with open(os.path.join(box, "output.txt"), "w") as out:
            t0 = time.monotonic()
            proc = subprocess.Popen([self.installer], cwd=box, env=env, stdout=out,
                                    stderr=subprocess.STDOUT)
            watch = PeakWatcher(proc.pid)
            code, maxrss = wait_exit(proc, 900)
            wall = time.monotonic() - t0
            peak = watch.stop()
        if code is None:
            stop_process(proc)
            raise BenchError("vq-installer did not end within 900 s (%s)" % box)
        # The relaunch is detached: give the stand-in a moment to leave its mark.
        marker = os.path.join(box, "relaunched.txt")
        deadline = time.monotonic() + 10
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        relaunched = os.path.exists(marker)
        if code != 0 or not self.installed(box) or not relaunched:
            raise BenchError("vq-installer's install failed (exit %s, installed %s, relaunched "
                             "%s); see %s" % (code, self.installed(box), relaunched, box))
        flow = self.flow_ms(self.logs(box + "/tmp"))
        self.finish_run(box)
        return {"wall_s": wall, "peak_kb": peak or maxrss, "flow_ms": flow}

    # ---- 2.-4. first frame, setup page memory, idle wake-ups

    def window_on_setup_page(self, measure_idle, installer=None):
        """Starts vq-installer (or the given one) without AutoRun, waits for its first frame;
        with measure_idle also settles and counts what its threads do over the idle span. Ends
        it."""
        box, env = self.sandbox("window-setup", auto_run=False)
        out = open(os.path.join(box, "output.txt"), "w")
        t0_ms = time.time() * 1000.0
        proc = subprocess.Popen([installer or self.installer], cwd=box, env=env, stdout=out,
                                stderr=subprocess.STDOUT)
        result = {}
        try:
            frame_ms = None
            deadline = time.monotonic() + 60
            while frame_ms is None and time.monotonic() < deadline:
                if proc.poll() is not None:
                    raise BenchError("vq-installer ended before its first frame (exit %s); "
                                     "see %s" % (proc.returncode, box))
                for line in self.logs(box + "/tmp").splitlines():
                    m = FRAME_LINE.match(line)
                    if m:
                        frame_ms = stamp_ms(m) - t0_ms
                        result["window_frame_ms"] = float(m.group(8))
                        break
                else:
                    time.sleep(0.01)
            if frame_ms is None:
                raise BenchError("no \" First frame shown\" line within 60 s; see %s" % box)
            result["first_frame_ms"] = frame_ms
            if measure_idle:
                time.sleep(self.args.settle_ms / 1000.0)
                before = thread_snapshot(proc.pid)
                time.sleep(self.args.idle_ms / 1000.0)
                after = thread_snapshot(proc.pid)
                if proc.poll() is not None:
                    raise BenchError("vq-installer ended on its setup page; see %s" % box)
                threads = {}
                for tid, (vol, invol, cpu) in after.items():
                    b = before.get(tid, (0, 0, 0))
                    threads[tid] = (vol - b[0], invol - b[1], (cpu - b[2]) / 1e6,
                                    tid not in before)
                result["threads"] = threads
                result["main_tid"] = proc.pid
                result["main"] = threads.get(proc.pid)
                result["gone"] = len(set(before) - set(after))
            result["setup_peak_kb"] = kib(proc_status(proc.pid).get("VmHWM", ""))
        finally:
            stop_process(proc)
            out.close()
        self.finish_run(box)
        return result

    def bare_window(self):
        env = dict(self.base_env)
        env["XDG_CONFIG_HOME"] = os.path.join(self.work, "runs", "bare-config")
        os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
        env["KIT_BENCH_T0"] = str(time.time_ns())
        out = subprocess.run([self.bare, "--host", "gtk", "--skin", self.sample_skin, "--idle-ms",
                              str(self.args.idle_ms)], env=env, capture_output=True, text=True,
                             timeout=120)
        m = re.search(r"first_frame_ms=([\d.]+) peak_rss_kb=(\d+) idle_cpu_ms=([\d.]+) "
                      r"idle_wakeups=(\d+)", out.stdout)
        if out.returncode != 0 or not m:
            raise BenchError("kit_bench_bare failed (exit %d): %s" % (out.returncode,
                                                                      out.stderr.strip()))
        return {"first_frame_ms": float(m.group(1)), "peak_kb": int(m.group(2)),
                "idle_cpu_ms": float(m.group(3)), "idle_wakeups": int(m.group(4))}

    def run(self):
        self.prepare()
        log("package %s MiB, md5 %s" % (fmt(self.package["size"] / MIB, 1), self.package["md5"]))
        results = {"vqtool": [], "window": []}
        for i in range(self.args.installs):
            # With several installs the order alternates.
            order = ("vqtool", "window") if i % 2 == 0 else ("window", "vqtool")
            for kind in order:
                log("install %d/%d: %s" % (i + 1, self.args.installs,
                                           "vqtool install" if kind == "vqtool"
                                           else "vq-installer (AutoRun)"))
                results[kind].append(self.install_vqtool() if kind == "vqtool"
                                     else self.install_window())
        log("first frame: warm-up, then %d runs each" % self.args.runs)
        self.bare_window()
        self.window_on_setup_page(measure_idle=False)
        if self.release:
            self.window_on_setup_page(measure_idle=False, installer=self.release)
        bare, setup, release = [], [], []
        for _ in range(self.args.runs):
            bare.append(self.bare_window())
            setup.append(self.window_on_setup_page(measure_idle=True))
            if self.release:
                release.append(self.window_on_setup_page(measure_idle=False,
                                                         installer=self.release))
        load = os.getloadavg()
        report(self.args, self.package, results, bare, setup, load)
        if self.release:
            report_release(self.installer, self.release, setup, release,
                           os.path.join(self.work, "runs"))


# --------------------------------------------------------------------------- the table

def fmt(value, digits=1):
    return "-" if value is None else "%.*f" % (digits, value)


def ratio(a, b):
    return None if a is None or not b else a / b


def report(args, package, results, bare, setup, load):
    def med(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None

    def mib(kb):
        return kb / 1024.0

    vq_wall = med([r["wall_s"] for r in results["vqtool"]])
    win_wall = med([r["wall_s"] for r in results["window"]])
    vq_flow = med([r["flow_ms"] / 1000 if r["flow_ms"] else None for r in results["vqtool"]])
    win_flow = med([r["flow_ms"] / 1000 if r["flow_ms"] else None for r in results["window"]])
    win_less = win_wall - AUTO_RUN_PAUSES_S
    win_frame = med([s["first_frame_ms"] for s in setup])
    bare_frame = med([b["first_frame_ms"] for b in bare])
    own_frame = med([s["window_frame_ms"] for s in setup])
    before_window = med([s["first_frame_ms"] - s["window_frame_ms"] for s in setup])
    bare_peak = max(b["peak_kb"] for b in bare)
    vq_peak = max(r["peak_kb"] for r in results["vqtool"])
    engine_peak = bare_peak + vq_peak
    setup_peak = max(s["setup_peak_kb"] for s in setup)
    win_peak = max(r["peak_kb"] for r in results["window"])
    main_wake = max(s["main"][0] for s in setup)
    main_cpu = max(s["main"][2] for s in setup)
    bare_cpu = max(b["idle_cpu_ms"] for b in bare)
    # The other threads of each run: how many, their wake-ups (all, and the busiest one), CPU.
    others = []
    for s in setup:
        rest = [t for tid, t in s["threads"].items() if tid != s["main_tid"]]
        others.append((len(rest), sum(t[0] for t in rest), max([t[0] for t in rest] or [0]),
                       sum(t[2] for t in rest)))

    rows = []

    def row(label, mine, ref="", r=None, limit=None, shown=None, met=None):
        if met is None:
            met = "" if limit is None or r is None else ("yes" if r <= limit else "NO")
        rows.append((label, mine, ref, fmt(r, 2) if r is not None else "",
                     shown if shown is not None else ("<= %.2f" % limit if limit else ""), met))

    row("install wall time (s)", fmt(win_wall, 2), fmt(vq_wall, 2), ratio(win_wall, vq_wall), 1.05)
    row("  less the AutoRun pauses (4 s)", fmt(win_less, 2), fmt(vq_wall, 2),
        ratio(win_less, vq_wall))
    row("  download to installed (log, s)", fmt(win_flow, 2), fmt(vq_flow, 2),
        ratio(win_flow, vq_flow))
    row("first frame (ms, median)", fmt(win_frame), fmt(bare_frame), ratio(win_frame, bare_frame),
        1.3)
    row("  exec to the window's start (ms)", fmt(before_window))
    row("  window's start to frame (ms)", fmt(own_frame))
    row("peak RSS, setup page (MiB)", fmt(mib(setup_peak)), fmt(mib(engine_peak)),
        ratio(setup_peak, engine_peak), 1.3)
    row("peak RSS, install (MiB)", fmt(mib(win_peak)), fmt(mib(engine_peak)),
        ratio(win_peak, engine_peak), 1.3)
    row("  bare GTK + vqtool install (MiB)", "", "%s + %s" % (fmt(mib(bare_peak)),
                                                             fmt(mib(vq_peak))))
    row("idle main thread: wake-ups", str(main_wake), "", None, None, "0",
        "yes" if main_wake == 0 else "NO")
    row("idle main thread: CPU (ms)", fmt(main_cpu, 2), fmt(bare_cpu, 2), None, None, "0")
    row("idle other threads: wake-ups", "%d (max %d)" % (max(o[1] for o in others),
                                                        max(o[2] for o in others)))
    row("idle other threads: CPU (ms)", fmt(max(o[3] for o in others), 2))

    print()
    print("Installer window vs console driver and bare GTK 3 (package %s MiB, %d install(s) each;"
          " first frame and idle:" % (fmt(package["size"] / MIB, 1), args.installs))
    print("%d runs each after a warm-up; idle: %d ms on the setup page after %d ms to settle)" %
          (args.runs, args.idle_ms, args.settle_ms))
    print()
    widths = (35, 14, 15, 6, 8, 4)
    for r in [("", "vq-installer", "reference", "ratio", "target", "met")] + rows:
        print("  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    print()
    print("Reference: vqtool install (install rows), kit_bench_bare --host gtk (first frame, idle"
          " CPU),")
    print("both together (peak RSS). Idle figures are the largest over the runs; the wake-ups are"
          " voluntary")
    print("context switches. The other threads include the telemetry sender, which wakes every 500"
          " ms by design.")
    print("Per run: first frame (ms) vq-installer %s; bare %s; threads besides the main one %s." %
          (" ".join(fmt(s["first_frame_ms"], 0) for s in setup),
           " ".join(fmt(b["first_frame_ms"], 0) for b in bare),
           " ".join(str(o[0]) for o in others)))
    print("Load average at the end: %.2f %.2f %.2f on %d CPUs." %
          (load[0], load[1], load[2], os.cpu_count() or 0))


def needed_libraries(path):
    out = subprocess.run(["readelf", "--dynamic", "--wide", path], capture_output=True,
                         text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def report_release(dev, release, dev_runs, release_runs, work):
    """The release vq-installer beside the development build's, from the same runs."""
    def med(values):
        return statistics.median(values) if values else None

    stripped = os.path.join(work, "vq-installer.stripped")
    subprocess.run(["strip", "--strip-all", "-o", stripped, dev], check=True)
    dev_size, rel_size = os.path.getsize(dev), os.path.getsize(release)
    stripped_size = os.path.getsize(stripped)
    os.remove(stripped)
    dev_frame = med([s["first_frame_ms"] for s in dev_runs])
    rel_frame = med([s["first_frame_ms"] for s in release_runs])
    dev_peak = max(s["setup_peak_kb"] for s in dev_runs) / 1024.0
    rel_peak = max(s["setup_peak_kb"] for s in release_runs) / 1024.0
    rows = [
        ("file size (MiB)", fmt(rel_size / MIB, 2), fmt(dev_size / MIB, 2),
         fmt(ratio(rel_size, dev_size), 2)),
        ("  development build stripped (MiB)", "", fmt(stripped_size / MIB, 2),
         fmt(ratio(rel_size, stripped_size), 2)),
        ("libraries needed", str(len(needed_libraries(release))),
         str(len(needed_libraries(dev))), ""),
        ("first frame (ms, median)", fmt(rel_frame), fmt(dev_frame), fmt(ratio(rel_frame,
                                                                            dev_frame), 2)),
        ("peak RSS, setup page (MiB)", fmt(rel_peak), fmt(dev_peak), fmt(ratio(rel_peak,
                                                                            dev_peak), 2)),
    ]
    print()
    print("Release vq-installer (%s) beside the development build's (%s), the same skin and runs:"
          % (release, dev))
    print()
    widths = (35, 14, 15, 6)
    for r in [("", "release", "development", "ratio")] + rows:
        print("  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    print("Per run: first frame (ms) release %s; development %s." % (
        " ".join(fmt(s["first_frame_ms"], 0) for s in release_runs),
        " ".join(fmt(s["first_frame_ms"], 0) for s in dev_runs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--build", required=True, help="the build folder with the programs")
    parser.add_argument("--size-mib", type=int, default=190,
                        help="payload of the test package (190 MiB makes a 256 MiB package)")
    parser.add_argument("--installs", type=int, default=1, help="installs of each kind")
    parser.add_argument("--runs", type=int, default=7, help="first-frame and idle runs")
    parser.add_argument("--idle-ms", type=int, default=2000, help="idle span measured")
    parser.add_argument("--settle-ms", type=int, default=1000,
                        help="wait after the first frame before the idle span")
    parser.add_argument("--keep", action="store_true", help="keep the installed files")
    parser.add_argument("--release", help="a release folder (build/release) to compare")
    args = parser.parse_args()
    bench = None
    become_subreaper()
    try:
        bench = Bench(args)
        bench.run()
    except (BenchError, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as e:
        log("failed: %s" % e)
        return 1
    finally:
        if bench is not None:
            bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
