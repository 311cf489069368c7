#!/usr/bin/env python3
"""Runs the real installer (vq-installer) end to end against the demo services, in a sandbox.

  demo.py --build BUILD_DIR [--sandbox DIR] [--fail-first N] [--autorun] [--rate BYTES]
          [--size-mib N] [--window | --headless]

Everything is prepared below the sandbox (default BUILD_DIR/demo, made afresh): a signed demo
package (scripts/make-test-package), the demo services (vq_services.py) serving it, and the demo
installer "app/Quorbel_Setup": the built vq-installer packed (vqtool pack) with the product skin,
whose embedded configuration points at the services. The installer runs with every folder and
store of the program moved into the sandbox.

--window     a person clicks through the real window (needs a working display)
--headless   the script clicks through it like a person, on the display it is given (Xvfb), and
             the window saves a picture of each page it shows (VQ_SCREENSHOT_DIR)
--autorun    the installer runs unattended (vq_downloader.cfg AutoRun=1); it sends no telemetry
--fail-first the package host fails its first N package requests, so the failure page and
             Try again are seen

The same class (Demo) drives the end-to-end tests of the executable.
"""

import argparse
import ctypes
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import vq_services  # noqa: E402
import status_page  # noqa: E402

PRODUCT = "Quorbel"
EXE = "quorbel"
SERVED_NAME = "Quorbel_Setup.exe"
VERSION = "1.0.0.1"
SHOT = re.compile(r"^(\d+)-([a-z]+)\.json$")


def wait_until(condition, timeout, what, pump=None):
    """Polls condition (calling pump between looks, when given) until it returns a true value,
    which it returns; raises AssertionError naming `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        if pump:
            pump()
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class DemoError(Exception):
    pass


def unique_exe(base=EXE):
    """A program name of the product for one run ("quorbel-3fa9c1"): the installer refuses to
    install while a process of the product's name runs anywhere on the machine, and other runs
    on the same machine (another person's tests) may be running theirs. At most 15 characters,
    as the kernel keeps a process's name."""
    return "%s-%s" % (base, secrets.token_hex(3))[:15]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(window_id):
    """Sends the X window the WM_DELETE_WINDOW message of the ICCCM, as a window manager does when
    its user closes the window (its close button, Alt+F4), on the display of $DISPLAY."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise DemoError("cannot open the display")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event)):
            raise DemoError("the close message was not sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Demo:
    def __init__(self, build, sandbox=None, fail_first=0, rate=0, size_mib=8,
                 downloader_config=0, autorun=False, programs=None, launcher=None,
                 installer=None, product=PRODUCT, exe=EXE, package_wait_for=None,
                 runtime_dir=None):
        """programs: a folder holding vq-installer and vqtool side by side (a release) instead
        of the build folder's; launcher: a command the installer is started through (its
        arguments come first), such as a sandbox; installer: an installer made elsewhere (a
        maker's, with its own skin), run instead of the demo installer; product and exe: the
        product's name and program, as the package and the configuration service give them;
        package_wait_for: the package, once its files are in place, waits until this file
        exists before it finishes (None: it does not wait); runtime_dir: the folder of lock
        files and the single-instance socket (VQ_RUNTIME_DIR; None: <sandbox>/run)."""
        self.build = os.path.abspath(build)
        self.given_installer = os.path.abspath(installer) if installer else None
        self.product = product
        self.exe = exe
        self.programs = os.path.abspath(programs) if programs else None
        self.launcher = list(launcher or [])
        self.sandbox = os.path.abspath(sandbox or os.path.join(self.build, "demo"))
        self.fail_first = fail_first
        self.rate = rate
        self.size_mib = size_mib
        self.downloader_config = downloader_config
        self.autorun = autorun
        self.package_wait_for = package_wait_for
        self.runtime_dir = runtime_dir or self.path("run")
        self.servers = {}
        self.services = {}
        self.package = {}
        self.runs = 0
        self.procs = []

    # ------------------------------------------------------------------------- preparation

    def path(self, *parts):
        return os.path.join(self.sandbox, *parts)

    def prepare(self):
        shutil.rmtree(self.sandbox, ignore_errors=True)
        for d in ("tmp", "programs", "desktop", "run", "app", "registry/machine",
                  "registry/user", "shots"):
            os.makedirs(self.path(d))
        self._make_package()
        self._start_services()
        self._make_installer()
        return self

    def _cmake_cache(self, key, default):
        try:
            with open(os.path.join(self.build, "CMakeCache.txt"), encoding="utf-8") as f:
                m = re.search(r"^%s:[A-Z]*=(.*)$" % re.escape(key), f.read(), re.M)
                return m.group(1) if m and m.group(1) else default
        except OSError:
            return default

    def _make_package(self):
        subprocess.run([os.path.join(ROOT, "scripts", "make-test-package"),
                        "--out-dir", self.path("package"), "--build-dir", self.build,
                        "--name", "Quorbel_Setup", "--product", self.product, "--exe", self.exe,
                        "--version", VERSION, "--size-mib", str(self.size_mib)] +
                       (["--wait-for", self.package_wait_for] if self.package_wait_for else []),
                       check=True, stdout=subprocess.DEVNULL)
        with open(self.path("package", "package.info"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                self.package[key] = value

    def _start_services(self):
        args = argparse.Namespace(
            dir=self.path("services"), package=self.package["file"], package_name=SERVED_NAME,
            product=self.product, process_name=self.exe, version=VERSION,
            process_key=self._cmake_cache("VQ_PROCESS_NAME_KEY", "Process_name"),
            downloader_id="127", site_id="61", downloader_config=self.downloader_config,
            rate=self.rate, fail_first=self.fail_first)
        self.servers, self.services = vq_services.start_all(args)

    def _make_installer(self):
        """The product skin with its embedded configuration pointing at the services, packed
        into a copy of the built installer; or a copy of the given installer, which finds the
        package through the configuration service."""
        if self.given_installer:
            shutil.copy2(self.given_installer, self.installer())
            # Its configuration starts the product from the finish page, as the product skin's.
            self.starts_by_itself = True
            if self.autorun:
                raise DemoError("a given installer runs with clicks only")
            return
        skin = self.path("skin")
        shutil.copytree(os.path.join(self.build, "product-skin"), skin)
        config = os.path.join(skin, "configure", "configure.xml")
        with open(config, encoding="utf-8") as f:
            text = f.read()
        labels = {"Download_url": self.services["package_url"],
                  "Extra_download_url": self.services["package_url"],
                  "product_url_english": self.services["product_page"],
                  # The version the service announces, as a maker ships it.
                  "Software_version": VERSION}
        for name, value in labels.items():
            text, count = re.subn(r'(<Label name="%s" text=")[^"]*(")' % name,
                                  lambda m: m.group(1) + value + m.group(2), text)
            if count != 1:
                raise DemoError("the product skin has no label " + name)
        with open(config, "w", encoding="utf-8") as f:
            f.write(text)
        # With NeedStart_flag 1 the finish page starts the product by itself.
        m = re.search(r'<Label name="NeedStart_flag" text="(\d+)"', text)
        self.starts_by_itself = bool(m) and m.group(1) == "1"
        subprocess.run([self.program("vqtool"), "pack", skin, self.program("vq-installer"),
                        self.installer()],
                       check=True, stdout=subprocess.DEVNULL)
        if self.autorun:
            # After a successful unattended install the installer starts itself again (an
            # endless test loop). Its own path is moved to a stand-in that only records that
            # start; the settings file lies beside that path. The skin, which the installer
            # reads from its own file, then comes from the same archive as a ZIP file.
            os.makedirs(self.path("self"))
            with open(self.path("self", "vq_downloader.cfg"), "w", encoding="utf-8") as f:
                f.write("[Settings]\nAutoRun=1\n")
            stand_in = self.path("self", "Quorbel_Setup")
            with open(stand_in, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\necho started >> '%s'\n" % self.path("relaunched.txt"))
            os.chmod(stand_in, 0o755)
            shutil.make_archive(self.path("self", "skin"), "zip", skin)

    def tool(self, *parts):
        return os.path.join(self.build, *parts)

    def program(self, name):
        """The vq-installer or vqtool the demo uses."""
        if self.programs:
            return os.path.join(self.programs, name)
        return self.tool("tools", name) if name == "vqtool" else self.tool("src", "ui", name)

    def installer(self):
        return self.path("app", "Quorbel_Setup")

    def env(self, shots):
        env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                     "all_proxy", "NO_PROXY", "no_proxy", "VQ_SKIN_ARCHIVE", "VQ_EXE_PATH"):
            env.pop(name, None)
        env.update(self.services["env"])
        # The services are on loopback: no proxy of the environment or the desktop applies.
        env.update({"no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"})
        env.update({
            "TMPDIR": self.path("tmp"), "VQ_TEMP_DIR": self.path("tmp"),
            "VQ_PROGRAM_DIR": self.path("programs"), "VQ_DESKTOP_DIR": self.path("desktop"),
            "VQ_RUNTIME_DIR": self.runtime_dir,
            "VQ_REGISTRY_MACHINE_DIR": self.path("registry", "machine"),
            "VQ_REGISTRY_USER_DIR": self.path("registry", "user"),
            "VQ_SIGNING_ANCHORS": self.path("package", "anchors.pem"),
            "VQ_NETWORK_ALIVE": "1",
            # Opened pages are recorded; a person at a desktop also sees them in the browser.
            "VQ_URL_OPENER": os.path.join(HERE, "open-url"),
            "DEMO_OPENED_URLS": self.path("opened-urls.txt"),
            "NO_AT_BRIDGE": "1",
        })
        if self.autorun:
            env["VQ_EXE_PATH"] = self.path("self", "Quorbel_Setup")
            env["VQ_SKIN_ARCHIVE"] = self.path("self", "skin.zip")
        if shots:
            env["VQ_SCREENSHOT_DIR"] = shots
        return env

    # ------------------------------------------------------------------------- running

    def start(self, shots=True, extra_env=None):
        """Starts the installer; returns the process (its output goes to installer-N.out)."""
        self.runs += 1
        shot_dir = self.path("shots", "run-%d" % self.runs) if shots else None
        env = self.env(shot_dir)
        env.update(extra_env or {})
        out = open(self.path("installer-%d.out" % self.runs), "wb")
        with out:
            proc = subprocess.Popen(self.launcher + [self.installer()], env=env, stdout=out,
                                    stderr=subprocess.STDOUT, cwd=self.path("app"))
        proc.shot_dir = shot_dir
        proc.seen = 0
        self.procs.append(proc)
        return proc

    def next_page(self, proc, timeout=180):
        """Waits for the next page the installer's windows show; returns its description (the
        JSON of the page picture) or None when the process ended first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pages = []
            if os.path.isdir(proc.shot_dir):
                for name in os.listdir(proc.shot_dir):
                    m = SHOT.match(name)
                    if m and int(m.group(1)) > proc.seen:
                        pages.append((int(m.group(1)), name))
            if pages:
                number, name = min(pages)
                proc.seen = number
                with open(os.path.join(proc.shot_dir, name), encoding="utf-8") as f:
                    page = json.load(f)
                page["picture"] = os.path.join(proc.shot_dir, name[:-5] + ".png")
                return page
            if proc.poll() is not None:
                return None
            time.sleep(0.05)
        raise DemoError("no new page within %d s" % timeout)

    def click(self, page, control):
        rect = page["controls"].get(control)
        if rect is None:
            raise DemoError("page %s has no %s to click" % (page["page"], control))
        x, y = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def click_through(self, proc, timeout=300, on_page=None):
        """Clicks through the window as a person would: Install, OK on a message, Try again
        on the failure page, and on the finish page the start button unless the product starts
        by itself. Returns the pages seen."""
        pages = []
        deadline = time.monotonic() + timeout
        while True:
            page = self.next_page(proc, max(1, deadline - time.monotonic()))
            if page is None:
                return pages
            pages.append(page["page"])
            if on_page:
                on_page(page)
            if self.autorun:
                continue
            button = {"setup": "install_btn", "message": "btn_yes", "failure": "start_app",
                      "finish": None if self.starts_by_itself else "start_app"}.get(page["page"])
            if button:
                self.click(page, button)

    def main_window(self, proc):
        """The X window of the installer's main window while it is on screen, else None."""
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                str(proc.pid), "--name", "^%s$" % re.escape(self.product)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ids = found.stdout.split()
        return int(ids[0]) if ids else None

    def close_window(self, proc):
        """Closes the installer's main window the way a window manager does (WM_DELETE_WINDOW,
        what its close button or Alt+F4 sends)."""
        window = self.main_window(proc)
        if window is None:
            raise DemoError("the installer shows no main window to close")
        send_delete_window(window)

    def wait(self, proc, timeout=120):
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DemoError("the installer did not end within %d s" % timeout)

    def stop(self):
        if self.package_wait_for and os.path.isdir(os.path.dirname(self.package_wait_for)):
            open(self.package_wait_for, "a").close()  # a package still waiting ends
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        # Whatever else still runs the demo installer (a restart of its own) ends too.
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and os.readlink("/proc/%s/exe" % pid) == self.installer():
                    os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass
        for server in self.servers.values():
            server.stop()
        self.servers = {}

    # ------------------------------------------------------------------------- results

    def product_dir(self):
        return self.path("programs", self.product)

    def requests(self, service):
        return status_page._records(self.services["logs"].get(service))

    def summary(self, root):
        def rel(p):
            return os.path.relpath(p, root) if p.startswith(root + os.sep) else p
        lines = []
        product = self.product_dir()
        if os.path.isdir(product):
            lines.append("installed into %s:" % rel(product))
            for folder, _, files in sorted(os.walk(product)):
                for name in sorted(files):
                    p = os.path.join(folder, name)
                    lines.append("  %-26s %10d bytes" % (os.path.relpath(p, product),
                                                        os.path.getsize(p)))
        else:
            lines.append("nothing was installed")
        launch = os.path.join(product, "launch.log")
        if os.path.exists(launch):
            with open(launch, encoding="utf-8", errors="replace") as f:
                lines.append("the product was started: " + " | ".join(
                    l.strip() for l in f if l.strip()))
        if os.path.exists(self.path("relaunched.txt")):
            lines.append("the unattended installer asked to start itself again (its test loop)")
        opened = self.path("opened-urls.txt")
        if os.path.exists(opened):
            with open(opened, encoding="utf-8") as f:
                lines.append("pages opened: " + ", ".join(l.strip() for l in f if l.strip()))
        data = status_page.status({"logs": self.services["logs"], "started": 0})
        lines.append("requests received: " + ", ".join(
            "%s %d" % (k, v) for k, v in sorted(data["requests"].items())))
        funnel = [r for r in data["telemetry"] if r["service"] == "analytics"]
        if funnel:
            lines.append("telemetry funnel (analytics, in arrival order):")
            lines += ["  " + r["details"] for r in funnel]
        uploads = self.services["uploads"]
        if os.path.isdir(uploads) and os.listdir(uploads):
            lines.append("log archives uploaded: %s" % rel(uploads))
        lines.append("installer logs: %s" % rel(self.path("tmp")))
        shots = self.path("shots")
        pictures = sorted(os.path.join(d, f) for d, _, fs in os.walk(shots)
                          for f in fs if f.endswith(".png"))
        if pictures:
            lines.append("page pictures (%d): %s" % (len(pictures), rel(shots)))
        lines.append("everything received: %s" % rel(self.path("services")))
        return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--sandbox")
    parser.add_argument("--fail-first", type=int, default=0)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--size-mib", type=int, default=8)
    parser.add_argument("--autorun", action="store_true")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--window", action="store_true")
    mode.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    demo = Demo(args.build, args.sandbox, args.fail_first, args.rate, args.size_mib,
                autorun=args.autorun)
    say = lambda text: print("demo: " + text, flush=True)  # noqa: E731
    try:
        demo.prepare()
        say("services on 127.0.0.1; status page %s" % demo.services["status_page"])
        say("running %s" % os.path.relpath(demo.installer(), ROOT))
        if args.window:
            proc = demo.start(shots=False, extra_env={"DEMO_BROWSER": "1"})
            say("the installer window is open: click through it")
            code = proc.wait()
        else:
            proc = demo.start()
            pages = demo.click_through(
                proc, on_page=lambda p: say("page %-8s %s" % (
                    p["page"], os.path.relpath(p["picture"], ROOT))))
            code = demo.wait(proc)
            say("pages passed: " + " -> ".join(pages))
        say("the installer ended with status %d" % code)
        for line in demo.summary(ROOT):
            say(line)
        return 0 if code == 0 and os.path.isdir(demo.product_dir()) else 1
    except (DemoError, subprocess.CalledProcessError, OSError) as err:
        say("failed: %s" % err)
        return 1
    finally:
        demo.stop()


if __name__ == "__main__":
    sys.exit(main())
