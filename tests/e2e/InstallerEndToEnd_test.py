"""End-to-end tests of the built installer executable (vq-installer, packed with the product skin
as a maker ships it) on a real display (Xvfb), against the demo services (services/), driven by
the same code as scripts/demo: the window is clicked through with real pointer events (xdotool)
or runs unattended (AutoRun).

Environment: VQ_E2E_BUILD_DIR (the build folder with vq-installer, vqtool and the product skin),
DISPLAY (an X server). VQ_E2E_UPDATE_EXPECTED=1 rewrites the expected telemetry files instead of
comparing with them (collected_telemetry.py makes their text).
"""

import difflib
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest
import zipfile
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "services"))
import collected_telemetry  # noqa: E402
import demo as demo_module  # noqa: E402
from demo import wait_until  # noqa: E402
import https_server  # noqa: E402

BUILD = os.environ.get("VQ_E2E_BUILD_DIR", os.path.join(ROOT, "build", "normal"))
EXPECTED = os.path.join(HERE, "expected")
# One failed download: four attempts of five size probes each, all answered 503.
FAILED_DOWNLOAD_REQUESTS = 20


def recorded_bytes(plan):
    """Bytes the download plan (task-info file) records as written, or 0 while it is absent or
    unreadable."""
    try:
        tasks = ElementTree.parse(plan).getroot().iter("Task")
        return sum(int(t.findtext("DownloadedPos")) - int(t.findtext("StartPos")) for t in tasks)
    except (OSError, ElementTree.ParseError, TypeError, ValueError):
        return 0


def range_bytes(records, size):
    total = 0
    for r in records:
        m = re.match(r"bytes=(\d+)-(\d*)$", r["headers"].get("Range", "") or "")
        if r["method"] == "GET" and m:
            end = int(m.group(2)) if m.group(2) else size - 1
            total += min(end, size - 1) - int(m.group(1)) + 1
    return total


class InstallerEndToEnd(unittest.TestCase):
    def make_demo(self, **options):
        name = self.id().rsplit(".", 1)[-1]
        # The single-instance socket's address must fit a socket address (108 bytes) however deep
        # the build folder lies: the runtime folder is a short temporary one.
        runtime = tempfile.mkdtemp(prefix="vq-e2e-run-")
        self.addCleanup(shutil.rmtree, runtime, True)
        demo = demo_module.Demo(BUILD, os.path.join(BUILD, "e2e", name), runtime_dir=runtime,
                                exe=demo_module.unique_exe(), **options)
        self.addCleanup(demo.stop)
        demo.prepare()
        return demo

    def start(self, demo, **kwargs):
        # A fixed language and locale, so the texts sent do not depend on the machine; nor do
        # the desktop's proxy settings or an opt-out of reports.
        extra = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                 "GSETTINGS_BACKEND": "memory", "DO_NOT_TRACK": ""}
        extra.update(kwargs.pop("extra_env", {}))
        return demo.start(extra_env=extra, **kwargs)

    def installer_output(self, demo, run):
        with open(demo.path("installer-%d.out" % run), encoding="utf-8", errors="replace") as f:
            return f.read()

    def assert_installed(self, demo, started=True):
        product = demo.product_dir()
        self.assertTrue(os.path.isfile(os.path.join(product, "bin", demo.exe)))
        self.assertEqual(os.path.getsize(os.path.join(product, "data", "product.dat")),
                         demo.size_mib * 1024 * 1024)
        if not started:
            # Unattended: the installer starts itself again instead of the product.
            relaunched = demo.path("relaunched.txt")
            wait_until(lambda: os.path.exists(relaunched), 60, "the installer's own restart")
            self.assertFalse(os.path.exists(os.path.join(product, "launch.log")))
            return
        # The installer started the product once it was installed (the product may write its
        # launch record after the installer has ended).
        launch = os.path.join(product, "launch.log")
        wait_until(lambda: os.path.exists(launch), 60, "the product to start")
        with open(launch, encoding="utf-8") as f:
            self.assertIn("started", f.read())

    # ------------------------------------------------------------------------- cases

    def test_full_install_unattended(self):
        demo = self.make_demo(autorun=True)
        proc = self.start(demo)
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.installer_output(demo, 1))
        self.assertEqual(pages, ["setup", "running", "finish"])
        self.assert_installed(demo, started=False)
        self.assertEqual(len(demo.requests("config")), 1)
        with open(demo.path("opened-urls.txt"), encoding="utf-8") as f:
            self.assertIn(demo.services["product_page"], f.read().split())
        # Unattended runs send no telemetry.
        for service in ("analytics", "ga4"):
            self.assertEqual(demo.requests(service), [], service)

    def test_failing_package_host_then_try_again(self):
        demo = self.make_demo(autorun=True, fail_first=FAILED_DOWNLOAD_REQUESTS)
        proc = self.start(demo)
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.installer_output(demo, 1))
        # The download fails, the box says so, the failure page offers Try again, which the
        # unattended installer takes; the second try installs.
        self.assertEqual(pages, ["setup", "running", "message", "failure", "running", "finish"])
        failed = [r for r in demo.requests("packages") if r["method"] == "HEAD"]
        self.assertGreater(len(failed), FAILED_DOWNLOAD_REQUESTS)
        self.assert_installed(demo, started=False)

    def test_killed_during_download_resumes(self):
        demo = self.make_demo(autorun=True, rate=1500000)
        size = int(demo.package["size"])
        proc = self.start(demo)
        plan = demo.path("tmp", "Quorbel_Setup", "Quorbel_Setup_1.0.0.1.exe.xml")
        # Killed once the plan on disk records a written part (it is saved at every 10 %).
        recorded = wait_until(lambda: recorded_bytes(plan), 120, "a plan with written bytes")
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        self.assertFalse(os.path.exists(os.path.join(demo.product_dir(), "bin", demo.exe)))
        first = demo.requests("packages")

        demo.servers["packages"].shared.merge({"rate": 0})
        proc = self.start(demo)
        self.assertEqual(demo.wait(proc, 180), 0, self.installer_output(demo, 2))
        second = demo.requests("packages")[len(first):]
        # Only the missing ranges were fetched: at most what the plan did not record (a later
        # plan, saved before the kill, may record more).
        fetched = range_bytes(second, size)
        self.assertGreater(fetched, 0)
        self.assertLessEqual(fetched, size - recorded)
        self.assertIn("Load tasks from file success!", self.installer_output(demo, 2))
        self.assert_installed(demo, started=False)

    def test_log_archive_is_uploaded_on_close(self):
        demo = self.make_demo(autorun=True, downloader_config=2)
        proc = self.start(demo)
        self.assertEqual(demo.wait(proc, 180), 0, self.installer_output(demo, 1))
        uploads = demo.services["uploads"]
        names = sorted(os.listdir(uploads)) if os.path.isdir(uploads) else []
        self.assertEqual(len(names), 1, names)
        with zipfile.ZipFile(os.path.join(uploads, names[0])) as archive:
            logs = [n for n in archive.namelist() if n.endswith(".log")]
            self.assertTrue(logs, archive.namelist())
            text = archive.read(logs[0]).decode("utf-8", "replace")
        self.assertIn("Downloader version", text)
        fields = demo.servers["logs"].shared.state["kept"][0]["fields"]
        # The form names the close reason (the unattended window closes itself on the
        # finish page) and the product.
        self.assertEqual(fields["catalogue"], "close06")
        self.assertTrue(fields["product_id"])

    def test_second_start_raises_the_first(self):
        demo = self.make_demo()
        first = self.start(demo)
        page = demo.next_page(first)
        self.assertEqual(page["page"], "setup")
        second = self.start(demo)
        self.assertEqual(demo.wait(second, 60), 0, self.installer_output(demo, 2))
        wait_until(lambda: "Brought to the front for a second start" in
                   self.installer_output(demo, 1), 30, "the first window to be raised")
        self.assertIsNone(first.poll())
        self.assertFalse(os.listdir(demo.path("shots", "run-2")) if os.path.isdir(
            demo.path("shots", "run-2")) else [])
        # The first installer still works: click it through to the end.
        demo.click(page, "install_btn")
        pages = demo.click_through(first)
        self.assertEqual(demo.wait(first), 0)
        self.assertEqual(pages, ["running", "finish"])
        self.assert_installed(demo)

    def test_do_not_track_sends_no_report(self):
        demo = self.make_demo()
        proc = self.start(demo, extra_env={"DO_NOT_TRACK": "1"})
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.installer_output(demo, 1))
        self.assertEqual(pages, ["setup", "running", "finish"])
        self.assert_installed(demo)
        # The query the install needs still runs; no report reaches any collector.
        self.assertEqual(len(demo.requests("config")), 1)
        for service in ("analytics", "ga4", "alert", "logs"):
            self.assertEqual(demo.requests(service), [], service)
        self.assertIn(" DO_NOT_TRACK is set; no reports are sent", self.installer_output(demo, 1))

    def test_every_request_goes_through_the_users_proxy(self):
        demo = self.make_demo()
        proxy = https_server.start(demo.path("proxy"), plain=True)
        self.addCleanup(proxy.stop)
        proxy_url = "http://127.0.0.1:%d" % proxy.server_address[1]
        proc = self.start(demo, extra_env={"https_proxy": proxy_url, "no_proxy": "",
                                           "NO_PROXY": ""})
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.installer_output(demo, 1))
        self.assertEqual(pages, ["setup", "running", "finish"])
        self.assert_installed(demo)
        tunnelled = {r["path"] for r in demo_module.status_page._records(proxy.shared.log_path)
                     if r["method"] == "CONNECT"}
        for service in ("config", "packages", "analytics", "ga4"):
            port = demo.servers[service].server_address[1]
            self.assertIn("127.0.0.1:%d" % port, tunnelled, service)

    def compare_telemetry(self, demo, started, expected_name):
        """Compares what the collectors received with tests/e2e/expected/<expected_name>
        (VQ_E2E_UPDATE_EXPECTED=1 rewrites that file instead)."""
        collected = collected_telemetry.Collected(started)
        actual = collected.text(demo.requests("analytics"), demo.requests("ga4"),
                                demo.requests("alert"))
        self.assertEqual(collected.problems, [])
        self.assertEqual(len(collected.session_ids), 1, collected.session_ids)
        path = os.path.join(EXPECTED, expected_name)
        if os.environ.get("VQ_E2E_UPDATE_EXPECTED") == "1":
            with open(path, "w", encoding="utf-8") as f:
                f.write(actual)
        with open(path, encoding="utf-8") as f:
            expected = f.read()
        if actual != expected:
            self.fail("what the collectors received differs from the expected file:\n" + "\n".join(
                difflib.unified_diff(expected.splitlines(), actual.splitlines(),
                                     "expected/" + expected_name, "received", lineterm="")))

    def start_pinned(self, demo):
        """Starts the installer with the machine facts its reports carry pinned; returns the
        process and the wall-clock time just before the start."""
        os_release = demo.path("os-release")
        with open(os_release, "w", encoding="utf-8") as f:
            f.write(collected_telemetry.os_release_text())
        extra = dict(collected_telemetry.PINNED_ENV, VQ_OS_RELEASE=os_release)
        started = time.time()
        return self.start(demo, extra_env=extra), started

    def test_telemetry_of_a_full_install(self):
        demo = self.make_demo()
        proc, started = self.start_pinned(demo)
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.installer_output(demo, 1))
        self.assertEqual(pages, ["setup", "running", "finish"])
        self.assert_installed(demo)
        self.compare_telemetry(demo, started, "full-install-telemetry.txt")

    def test_telemetry_of_a_failed_download_then_try_again(self):
        # The package host fails the first download; the person confirms the message, takes
        # Try again on the failure page, and the second download installs.
        demo = self.make_demo(fail_first=FAILED_DOWNLOAD_REQUESTS)
        proc, started = self.start_pinned(demo)
        pages = demo.click_through(proc)
        self.assertEqual(demo.wait(proc), 0, self.installer_output(demo, 1))
        self.assertEqual(pages, ["setup", "running", "message", "failure", "running", "finish"])
        self.assert_installed(demo)
        self.compare_telemetry(demo, started, "failed-download-then-try-again-telemetry.txt")


if __name__ == "__main__":
    unittest.main()
