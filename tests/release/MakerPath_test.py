"""The README's steps of making an installer, run as written.

The commands of the README section "Making an installer for your product" (its indented code
lines) run as one bash script from the top folder, as a maker would type them: they build the
release, write a skin, rename the product, recolour and re-logo it and stamp an installer. The
installer they make then runs in a real window (the display of the environment, Xvfb under
scripts/test) against the demo services on loopback, clicked through like a person: its window
carries the new name, its Install button the new accent, and it installs the demo package into a
folder of the new name.

Environment: DISPLAY (an X server); VQ_RELEASE_DIR (default build/release) as the README's
scripts/release makes it.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "services"))
import demo as demo_module  # noqa: E402
from demo import wait_until  # noqa: E402

RELEASE = os.path.abspath(os.environ.get("VQ_RELEASE_DIR", os.path.join(ROOT, "build", "release")))
SECTION = "### Making an installer for your product"
# What the README's steps make of the product.
PRODUCT = "Acme Writer"
EXE = "acmewriter"
ACCENT = (0x0C, 0xA6, 0x78)
OUTPUT = os.path.join(ROOT, "build", "acme")


def readme_commands():
    """The indented code lines of the README section, in order."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index(SECTION) + len(SECTION)
    end = re.search(r"^#{2,3} ", text[start:], re.M)
    section = text[start:start + end.start()] if end else text[start:]
    return [line[4:] for line in section.splitlines() if line.startswith("    ")]


def png_pixel(path, x, y):
    """The (r, g, b) of a pixel of a PNG picture (ImageMagick reads it)."""
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8",
                          "txt:-"], capture_output=True, text=True, check=True).stdout
    m = re.search(r"#([0-9A-Fa-f]{6})", out.splitlines()[-1])
    value = int(m.group(1), 16)
    return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


def close_to(a, b, tolerance=6):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class MakerPath(unittest.TestCase):
    def test_readme_steps_make_a_rebranded_installer(self):
        commands = readme_commands()
        self.assertIn("scripts/release", commands)
        # A maker starts with no skin of theirs.
        shutil.rmtree(OUTPUT, ignore_errors=True)
        self.addCleanup(lambda: shutil.rmtree(OUTPUT, ignore_errors=True))
        script = os.path.join(RELEASE, "maker-steps.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write("set -euo pipefail\n" + "\n".join(commands) + "\n")
        self.addCleanup(lambda: os.remove(script))
        env = dict(os.environ, VQ_RELEASE_DIR=RELEASE)
        run = subprocess.run(["bash", script], cwd=ROOT, env=env, capture_output=True, text=True,
                             timeout=1800)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
        self.assertIn("is sound", run.stdout)
        installer = os.path.join(OUTPUT, "AcmeWriter_Setup")
        self.assertTrue(os.access(installer, os.X_OK), installer)
        # The page the maker looked at already has the new accent on its Install button.
        self.assertTrue(close_to(png_pixel(os.path.join(OUTPUT, "setup.png"), 205, 232), ACCENT))

        demo = demo_module.Demo(os.path.join(RELEASE, "tree"), os.path.join(OUTPUT, "demo"),
                                programs=RELEASE, installer=installer, product=PRODUCT, exe=EXE)
        self.addCleanup(demo.stop)
        demo.prepare()
        proc = demo.start(extra_env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                                     "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1",
                                     "GDK_BACKEND": "x11"})
        checked = []

        def on_page(page):
            if page["page"] != "setup":
                return
            # The real window: its title is the new name, its Install button in the new accent.
            titles = subprocess.run(["xdotool", "search", "--name", "^%s$" % PRODUCT],
                                    capture_output=True, text=True)
            self.assertEqual(titles.returncode, 0, "no window titled " + PRODUCT)
            left, top = page["window"][0], page["window"][1]
            button = page["controls"]["install_btn"]
            # Inside the button's face, left of its centred text.
            x, y = button[0] - left + 10, (button[1] + button[3]) // 2 - top
            self.assertTrue(close_to(png_pixel(page["picture"], x, y), ACCENT),
                            png_pixel(page["picture"], x, y))
            checked.append(page["page"])

        pages = demo.click_through(proc, on_page=on_page)
        self.assertEqual(demo.wait(proc), 0)
        self.assertEqual(checked, ["setup"])
        self.assertEqual(pages[0], "setup")
        self.assertEqual(pages[-1], "finish")
        # Installed into the product's own folder, then started from there.
        product = demo.product_dir()
        self.assertEqual(os.path.basename(product), PRODUCT)
        self.assertTrue(os.path.isfile(os.path.join(product, "bin", EXE)))
        launch = os.path.join(product, "launch.log")
        wait_until(lambda: os.path.exists(launch), 60, "the product to start")
        self.assertFalse(os.path.exists(demo.path("programs", "Quorbel")))
        with open(os.path.join(demo.path("shots", "run-1"), "01-setup.json"),
                  encoding="utf-8") as f:
            self.assertEqual(json.load(f)["page"], "setup")


if __name__ == "__main__":
    unittest.main()
