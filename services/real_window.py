#!/usr/bin/env python3
"""Pictures of the real installer window: the built installer (the demo installer of demo.py)
on the X server of DISPLAY (Xvfb) with a window manager (openbox), read back from the screen.

  real_window.py --build BUILD_DIR --out DIR [--languages en,ar]

For each language it saves DIR/real-setup-LANG.png, real-settings-LANG.png, real-running-LANG.png
and real-failure-LANG.png: the setup page, the settings panel opened with Options, the running
page while the package arrives (slowly, so the detail line shows a speed and a time left) and the
failure page after a download the package host refused (and its message box answered). The
desktop behind the window is white, the case where a window without an edge would dissolve.

The same pieces (Desktop, capture, window_rect) serve the test that compares a real window with
its offscreen picture (tests/e2e/RealWindow_test.py).
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import demo as demo_module  # noqa: E402
from demo import wait_until  # noqa: E402

DESKTOP_COLOUR = "#FFFFFF"
# The system language each picture's language is chosen by.
LOCALES = {"en": "en_US.UTF-8", "ar": "ar_SA.UTF-8", "de": "de_DE.UTF-8", "ja": "ja_JP.UTF-8"}


class Desktop:
    """A window manager (and a plain background) on the X server of DISPLAY."""

    def __init__(self):
        self.wm = None

    def start(self):
        if shutil.which("openbox") is None:
            raise demo_module.DemoError("openbox is not installed (scripts/setup installs it)")
        if shutil.which("xsetroot"):
            subprocess.run(["xsetroot", "-solid", DESKTOP_COLOUR], check=False)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        # openbox owns the screen's window-manager selection once it runs.
        wait_until(lambda: self._managed(), 20, "openbox to manage the screen")
        return self

    def _managed(self):
        if self.wm.poll() is not None:
            raise demo_module.DemoError("openbox ended at once")
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, text=True)
        return "window id" in out.stdout

    def stop(self):
        if self.wm is not None and self.wm.poll() is None:
            self.wm.terminate()
            try:
                self.wm.wait(10)
            except subprocess.TimeoutExpired:
                self.wm.kill()
                self.wm.wait()
        self.wm = None


def window_rect(title="Quorbel"):
    """The screen rectangle [left, top, right, bottom] of the shown window of that title, or
    None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            continue
        if w > 100 and h > 100:
            return [x, y, x + w, y + h]
    return None


def capture(rect, out):
    """What the screen shows in rect, as a PNG file."""
    left, top, right, bottom = rect
    subprocess.run(["import", "-window", "root", "-crop",
                    "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage", out],
                   check=True)
    return out


def type_into(point, text):
    """Clicks into the edit at point, selects what it holds and types text in its place."""
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"],
                   check=True)
    settle(0.2)
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)


def settle(seconds=0.4):
    """Lets the window and the X server finish drawing."""
    time.sleep(seconds)


def shots_of_language(build, out, language, sandbox):
    locale = LOCALES.get(language, "en_US.UTF-8")
    env = {"LANG": locale, "LC_ALL": "", "LANGUAGE": locale.split(".")[0],
           "DO_NOT_TRACK": "1", "GDK_BACKEND": "x11"}
    saved = []

    # The setup page, the settings panel and the running page: a package that arrives slowly.
    demo = demo_module.Demo(build, os.path.join(sandbox, language + "-run"), rate=250000)
    try:
        demo.prepare()
        proc = demo.start(extra_env=env)
        page = demo.next_page(proc)
        if page is None or page["page"] != "setup":
            raise demo_module.DemoError("no setup page")
        settle()
        saved.append(capture(page["window"], os.path.join(out, "real-setup-%s.png" % language)))
        demo.click(page, "install_setting")
        rect = wait_until(lambda: (lambda r: r if r and r[3] - r[1] > 500 else None)(
            window_rect()), 20, "the settings panel to open")
        settle()
        # The folder as a user sees it (the sandbox's folder is put back before the install).
        folder = [rect[0] + 255, rect[1] + 511]  # the edit box below "Installation folder"
        if language in ("ar",):
            folder[0] = rect[2] - 255
        type_into(folder, "/opt/Quorbel")
        settle()
        saved.append(capture(rect, os.path.join(out, "real-settings-%s.png" % language)))
        type_into(folder, demo.path("programs", "Quorbel"))
        demo.click(page, "install_setting")
        wait_until(lambda: (lambda r: r and r[3] - r[1] < 400)(window_rect()), 20,
                   "the settings panel to close")
        settle()
        demo.click(page, "install_btn")
        running = demo.next_page(proc)
        if running is None or running["page"] != "running":
            raise demo_module.DemoError("no running page")
        settle(3.5)  # a speed and a time left are measured
        saved.append(capture(running["window"],
                             os.path.join(out, "real-running-%s.png" % language)))
    finally:
        demo.stop()

    # The failure page: the package host refuses every request of the download.
    demo = demo_module.Demo(build, os.path.join(sandbox, language + "-fail"), fail_first=20)
    try:
        demo.prepare()
        proc = demo.start(extra_env=env)
        while True:
            page = demo.next_page(proc)
            if page is None:
                raise demo_module.DemoError("the installer ended before its failure page")
            if page["page"] == "setup":
                settle()
                demo.click(page, "install_btn")
            elif page["page"] == "message":
                settle()
                demo.click(page, "btn_yes")
            elif page["page"] == "failure":
                settle(0.8)
                saved.append(capture(page["window"],
                                     os.path.join(out, "real-failure-%s.png" % language)))
                break
    finally:
        demo.stop()
    return saved


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--languages", default="en,ar")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sandbox = os.path.join(build, "real-shots")
    shutil.rmtree(sandbox, ignore_errors=True)
    os.makedirs(args.out, exist_ok=True)
    desktop = Desktop()
    try:
        desktop.start()
        for language in args.languages.split(","):
            for path in shots_of_language(build, args.out, language, sandbox):
                print("real window: " + os.path.relpath(path), flush=True)
    except (demo_module.DemoError, AssertionError, subprocess.CalledProcessError, OSError) as err:
        print("real window: failed: %s" % err, file=sys.stderr)
        return 1
    finally:
        desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
