"""End-to-end tests of closing the installer: the built vq-installer on a real display (Xvfb)
against the demo services, closed the way a window manager closes a window (the ICCCM's
WM_DELETE_WINDOW message, what its close button and Alt+F4 send) at each stage of an install,
then checked for what was installed, opened and started afterwards, the saved download plan and
how soon the process ended.

Environment: VQ_E2E_BUILD_DIR (the build folder with vq-installer, vqtool and the product skin),
DISPLAY (an X server).
"""

import os
import sys
import time
import unittest
import urllib.parse
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "services"))
import demo as demo_module  # noqa: E402
from demo import wait_until  # noqa: E402

BUILD = os.environ.get("VQ_E2E_BUILD_DIR", os.path.join(ROOT, "build", "normal"))
# A close with no installer package running ends the process within this many seconds.
EXIT_LIMIT_S = 2.0
PLAN = ("tmp", "Quorbel_Setup", "Quorbel_Setup_1.0.0.1.exe.xml")


def recorded_bytes(plan):
    """Bytes the download plan (task-info file) records as written; 0 while it is absent or
    unreadable."""
    try:
        tasks = ElementTree.parse(plan).getroot().iter("Task")
        return sum(int(t.findtext("DownloadedPos")) - int(t.findtext("StartPos")) for t in tasks)
    except (OSError, ElementTree.ParseError, TypeError, ValueError):
        return 0


class CloseAndCancel(unittest.TestCase):
    def make_demo(self, hold_package=False, **options):
        """hold_package: the package, once its files are in place, waits for the file
        demo.package_wait_for before it finishes."""
        name = self.id().rsplit(".", 1)[-1]
        sandbox = os.path.join(BUILD, "e2e", name)
        if hold_package:
            options["package_wait_for"] = os.path.join(sandbox, "release-package")
        demo = demo_module.Demo(BUILD, sandbox, exe=demo_module.unique_exe(), **options)
        self.addCleanup(demo.stop)
        demo.prepare()
        return demo

    def start(self, demo):
        return demo.start(extra_env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                                     "GSETTINGS_BACKEND": "memory", "DO_NOT_TRACK": ""})

    def output(self, demo, run):
        with open(demo.path("installer-%d.out" % run), encoding="utf-8", errors="replace") as f:
            return f.read()

    def page(self, demo, proc, expected):
        page = demo.next_page(proc)
        self.assertIsNotNone(page, "the installer ended before its %s page" % expected)
        self.assertEqual(page["page"], expected)
        return page

    def seconds_to_exit(self, demo, proc, since):
        """Waits for the process to end; returns its exit code and the seconds since `since`."""
        code = demo.wait(proc, 120)
        return code, time.monotonic() - since

    def close_reasons(self, demo):
        """The close reasons the GA4 endpoint received, in order."""
        reasons = []
        for r in demo.requests("ga4"):
            query = dict(urllib.parse.parse_qsl(r["query"]))
            if query.get("en") == "Close":
                reasons.append(query.get("ep.vq_label", ""))
        return reasons

    def opened(self, demo):
        try:
            with open(demo.path("opened-urls.txt"), encoding="utf-8") as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def assert_nothing_installed_or_started(self, demo):
        product = demo.product_dir()
        self.assertFalse(os.path.exists(os.path.join(product, "installer.ini")),
                         "no installer package ran")
        self.assertFalse(os.path.exists(os.path.join(product, "launch.log")))
        self.assertNotIn(demo.services["product_page"], self.opened(demo))

    def running_page(self, demo, proc):
        setup = self.page(demo, proc, "setup")
        demo.click(setup, "install_btn")
        return self.page(demo, proc, "running")

    # ------------------------------------------------------------------------- cases

    def test_window_manager_close_on_the_setup_page_ends_at_once(self):
        demo = self.make_demo()
        proc = self.start(demo)
        self.page(demo, proc, "setup")
        closed = time.monotonic()
        demo.close_window(proc)
        code, seconds = self.seconds_to_exit(demo, proc, closed)
        self.assertEqual(code, 0, self.output(demo, 1))
        self.assertLess(seconds, EXIT_LIMIT_S)
        # No question on the setup page: no page came after it.
        self.assertIsNone(demo.next_page(proc))
        self.assertEqual(self.close_reasons(demo), ["close01"])

    def test_cancel_during_the_download_stops_it_and_the_next_start_resumes(self):
        # About 10 s of download: the close comes while ranges are being fetched.
        demo = self.make_demo(rate=200000)
        size = int(demo.package["size"])
        plan = demo.path(*PLAN)
        proc = self.start(demo)
        self.running_page(demo, proc)
        wait_until(lambda: recorded_bytes(plan), 60, "a plan with written bytes")
        demo.close_window(proc)
        question = self.page(demo, proc, "message")
        confirmed = time.monotonic()
        demo.click(question, "btn_yes")
        wait_until(lambda: demo.main_window(proc) is None or proc.poll() is not None, 5,
                   "the window to go")
        code, seconds = self.seconds_to_exit(demo, proc, confirmed)
        self.assertEqual(code, 0, self.output(demo, 1))
        self.assertLess(seconds, EXIT_LIMIT_S, self.output(demo, 1))
        self.assertIn("Download stopped: the install was cancelled", self.output(demo, 1))
        self.assert_nothing_installed_or_started(demo)
        self.assertEqual(self.close_reasons(demo), ["close02"])
        # The plan was saved as the download stood: part of the package, not all of it.
        saved = recorded_bytes(plan)
        self.assertGreater(saved, 0)
        self.assertLess(saved, size)

        # The next start resumes from the saved plan and installs.
        demo.servers["packages"].shared.merge({"rate": 0})
        first_requests = demo.requests("packages")
        proc = self.start(demo)
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.output(demo, 2))
        self.assertEqual(pages, ["setup", "running", "finish"])
        self.assertIn("Load tasks from file success!", self.output(demo, 2))
        fetched = 0
        for r in demo.requests("packages")[len(first_requests):]:
            first, _, last = (r["headers"].get("Range", "") or "").partition("=")[2].partition("-")
            if r["method"] == "GET" and first:
                fetched += min(int(last) if last else size - 1, size - 1) - int(first) + 1
        self.assertLessEqual(fetched, size - saved)
        launch = os.path.join(demo.product_dir(), "launch.log")
        wait_until(lambda: os.path.exists(launch), 60, "the product to start")

    def test_refusing_the_cancel_question_goes_on_with_the_install(self):
        demo = self.make_demo(rate=200000)
        proc = self.start(demo)
        self.running_page(demo, proc)
        demo.close_window(proc)
        question = self.page(demo, proc, "message")
        demo.click(question, "btn_no")
        demo.servers["packages"].shared.merge({"rate": 0})
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.output(demo, 1))
        self.assertEqual(pages, ["finish"])
        self.assertTrue(os.path.isfile(os.path.join(demo.product_dir(), "bin", demo.exe)))
        launch = os.path.join(demo.product_dir(), "launch.log")
        wait_until(lambda: os.path.exists(launch), 60, "the product to start")
        self.assertIn(demo.services["product_page"], self.opened(demo))
        # Only the Start button's close was reported: the refused question closed nothing.
        self.assertEqual(self.close_reasons(demo), ["close07"])

    def test_cancel_during_the_package_check_runs_no_installer(self):
        demo = self.make_demo()
        # The service announces another digest: the check reports it to the alert service
        # (the signature is valid, so the install would go on), and that report hangs.
        config = demo.servers["config"].shared
        answer = config.state["answer"].replace(demo.package["md5"], "0" * 32)
        config.merge({"answer": answer})
        demo.servers["alert"].shared.merge({"mode": "hang"})
        proc = self.start(demo)
        self.running_page(demo, proc)
        wait_until(lambda: demo.requests("alert"), 60, "the package check's report")
        demo.close_window(proc)
        question = self.page(demo, proc, "message")
        confirmed = time.monotonic()
        demo.click(question, "btn_yes")
        code, seconds = self.seconds_to_exit(demo, proc, confirmed)
        self.assertEqual(code, 0, self.output(demo, 1))
        self.assertLess(seconds, EXIT_LIMIT_S, self.output(demo, 1))
        self.assert_nothing_installed_or_started(demo)
        self.assertNotIn("[Start Install CmdLine]", self.output(demo, 1))
        self.assertEqual(self.close_reasons(demo), ["close04"])

    def test_cancel_while_the_package_runs_lets_it_finish_and_starts_nothing(self):
        demo = self.make_demo(hold_package=True)
        release = demo.package_wait_for
        proc = self.start(demo)
        self.running_page(demo, proc)
        installed = os.path.join(demo.product_dir(), "installer.ini")
        wait_until(lambda: os.path.exists(installed), 60, "the package to run")
        demo.close_window(proc)
        question = self.page(demo, proc, "message")
        demo.click(question, "btn_yes")
        # The window goes at once; the process waits for the package.
        wait_until(lambda: demo.main_window(proc) is None, 5, "the window to go")
        self.assertIsNone(proc.poll())

        # Meanwhile a new start of the installer runs on its own and shows its window.
        second = self.start(demo)
        self.page(demo, second, "setup")
        demo.close_window(second)
        self.assertEqual(demo.wait(second, 30), 0, self.output(demo, 2))
        self.assertIsNone(proc.poll())

        ended = time.monotonic()
        open(release, "w").close()
        code, seconds = self.seconds_to_exit(demo, proc, ended)
        self.assertEqual(code, 0, self.output(demo, 1))
        self.assertLess(seconds, EXIT_LIMIT_S, self.output(demo, 1))
        # The package finished its work; nothing was opened or started after it.
        product = demo.product_dir()
        self.assertTrue(os.path.isfile(os.path.join(product, "bin", demo.exe)))
        self.assertEqual(os.path.getsize(os.path.join(product, "data", "product.dat")),
                         demo.size_mib * 1024 * 1024)
        self.assertFalse(os.path.exists(os.path.join(product, "launch.log")))
        self.assertNotIn(demo.services["product_page"], self.opened(demo))
        self.assertIn(" Install stopped: the window was closed (after the installer)",
                      self.output(demo, 1))
        self.assertIn(self.close_reasons(demo)[0], ("close04", "close03"))

    def test_the_close_hides_the_window_before_it_uploads_the_log(self):
        demo = self.make_demo(downloader_config=2)
        demo.servers["logs"].shared.merge({"hold": True})
        proc = self.start(demo)
        self.page(demo, proc, "setup")
        demo.close_window(proc)
        wait_until(lambda: demo.requests("logs"), 60, "the log upload")
        # The upload is not answered; the window is already gone.
        self.assertIsNone(demo.main_window(proc))
        self.assertIsNone(proc.poll())
        demo.servers["logs"].shared.merge({"release": True})
        self.assertEqual(demo.wait(proc, 60), 0, self.output(demo, 1))


if __name__ == "__main__":
    unittest.main()
