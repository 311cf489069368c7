"""The release (scripts/release) on minimal Debian desktops.

Two roots made with debootstrap --variant=minbase (tests/release/debian-root: Debian 12 and
Debian 13 with only the GTK 3 runtime, libcurl, OpenSSL, Xvfb, xauth and a session bus) get the
release vq-installer copied in; inside each, in a sandbox (run-in-root) on its own X server
(session.sh), the test checks that every library it needs is found, that the setup page appears
(the page picture of VQ_SCREENSHOT_DIR), and inside Debian 13 that a whole unattended install of
the signed demo package from the demo services on loopback succeeds. Beside them: the newest
glibc symbol version the release references (scripts/check-release).

Environment: VQ_RELEASE_DIR (default build/release: vq-installer, vqtool and the release's
CMake tree). Needs root (debootstrap, chroot, namespaces); without it the cases are skipped.
The roots are kept in VQ_RELEASE_DIR/roots and made again only when their package list changes.
"""

import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "services"))
import demo as demo_module  # noqa: E402

RELEASE = os.path.abspath(os.environ.get("VQ_RELEASE_DIR", os.path.join(ROOT, "build", "release")))
ROOTS = os.path.join(RELEASE, "roots")
WORK = os.path.join(RELEASE, "roots-test")
# The user the installer runs as inside the roots (made by debian-root).
USER_ID = 1000
SUITES = {"debian12": "bookworm", "debian13": "trixie"}
ROOT_DIRS = {}


def png_size(path):
    """(width, height) of a PNG file, or None when it is not one."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("the release test needs root (debootstrap, chroot, namespaces)")
    for name in ("vq-installer", "vqtool"):
        if not os.access(os.path.join(RELEASE, name), os.X_OK):
            raise unittest.SkipTest("no release in %s: run scripts/release first" % RELEASE)
    # Both roots at once: most of the time is the download.
    started = time.monotonic()
    procs = {key: subprocess.Popen([os.path.join(HERE, "debian-root"), suite, ROOTS],
                                   stdout=subprocess.PIPE, text=True)
             for key, suite in SUITES.items()}
    for key, proc in procs.items():
        out, _ = proc.communicate()
        if proc.returncode != 0:
            raise RuntimeError("debian-root %s failed" % SUITES[key])
        ROOT_DIRS[key] = out.strip().splitlines()[-1]
    print("release roots ready in %.0f s" % (time.monotonic() - started), file=sys.stderr)


class ReleaseOnDebian(unittest.TestCase):
    def run_in_root(self, key, *command, binds=(), **kwargs):
        args = [os.path.join(HERE, "run-in-root"), "--user", str(USER_ID)]
        for b in binds:
            args += ["--bind", b]
        return args + [ROOT_DIRS[key]] + list(command)

    def copy_in(self, key):
        """The release vq-installer copied into the root; its path inside the root."""
        inside = "/opt/vq-release/vq-installer"
        target = ROOT_DIRS[key] + inside
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(RELEASE, "vq-installer"), target)
        return inside

    def assert_libraries_found(self, key):
        inside = self.copy_in(key)
        listing = subprocess.run(
            self.run_in_root(key, "/lib64/ld-linux-x86-64.so.2", "--list", inside),
            capture_output=True, text=True, timeout=120)
        self.assertEqual(listing.returncode, 0, listing.stdout + listing.stderr)
        missing = [line.strip() for line in listing.stdout.splitlines() if "not found" in line]
        self.assertEqual(missing, [], "libraries not found in %s" % SUITES[key])
        self.assertIn("libgtk-3.so.0", listing.stdout)

    def make_demo(self, key, **options):
        sandbox = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(sandbox, ignore_errors=True)
        demo = demo_module.Demo(
            os.path.join(RELEASE, "tree"), sandbox, programs=RELEASE,
            launcher=self.run_in_root(key, "/bin/sh", os.path.join(HERE, "session.sh"),
                                      binds=(sandbox, HERE)),
            **options)
        self.addCleanup(lambda: shutil.rmtree(sandbox, ignore_errors=True))
        self.addCleanup(demo.stop)
        demo.prepare()
        # The installer runs as an ordinary user, who owns the sandbox (the services, as root,
        # still write their records into it).
        for folder, dirs, files in os.walk(sandbox):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, USER_ID, USER_ID)
        return demo

    def start(self, demo):
        # Every symbol is bound at start, so a missing one fails at once; a fixed locale.
        return demo.start(extra_env={"LD_BIND_NOW": "1", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                                     "LANGUAGE": "", "GSETTINGS_BACKEND": "memory",
                                     "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
                                     "DO_NOT_TRACK": ""})

    def output(self, demo):
        with open(demo.path("installer-%d.out" % demo.runs), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def assert_setup_page(self, demo, page):
        self.assertIsNotNone(page, "the installer ended before a page:\n" + self.output(demo))
        self.assertEqual(page["page"], "setup")
        size = png_size(page["picture"])
        self.assertIsNotNone(size, page["picture"])
        self.assertEqual(size[0], 650, page["picture"])

    # ------------------------------------------------------------------------- cases

    def test_newest_glibc_symbol_version(self):
        check = subprocess.run([os.path.join(ROOT, "scripts", "check-release"),
                                os.path.join(RELEASE, "vq-installer"),
                                os.path.join(RELEASE, "vqtool")],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stderr)
        sys.stderr.write(check.stdout)

    def test_debian12_libraries_and_setup_page(self):
        self.assert_libraries_found("debian12")
        demo = self.make_demo("debian12")
        proc = self.start(demo)
        self.assert_setup_page(demo, demo.next_page(proc, 120))

    def test_debian13_unattended_install(self):
        self.assert_libraries_found("debian13")
        demo = self.make_demo("debian13", autorun=True)
        proc = self.start(demo)
        first = demo.next_page(proc, 120)
        self.assert_setup_page(demo, first)
        pages = [first["page"]] + demo.click_through(proc)
        self.assertEqual(demo.wait(proc, 300), 0, self.output(demo))
        self.assertEqual(pages, ["setup", "running", "finish"])
        product = demo.product_dir()
        self.assertTrue(os.path.isfile(os.path.join(product, "bin", "quorbel")))
        self.assertEqual(os.path.getsize(os.path.join(product, "data", "product.dat")),
                         demo.size_mib * 1024 * 1024)
        # Unattended, the installer starts itself again instead of the product.
        demo_module.wait_until(lambda: os.path.exists(demo.path("relaunched.txt")), 60,
                               "the installer's own restart")


if __name__ == "__main__":
    unittest.main()
