"""The real installer window against its offscreen picture: the built installer (the demo
installer) on Xvfb under a window manager (openbox), its setup page read back from the screen
and compared with what `vqtool skin-shot` draws offscreen for the same skin and language, in
English and in Arabic (mirrored). The pictures in docs/screenshots/ are offscreen renderings;
this keeps them true to the window users see.

Environment: VQ_E2E_BUILD_DIR (the build folder), DISPLAY (an X server).
"""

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
import real_window  # noqa: E402

BUILD = os.environ.get("VQ_E2E_BUILD_DIR", os.path.join(ROOT, "build", "normal"))
# Pixels that may differ by more than the fuzz: antialiased corners (the X shape cuts them
# sharply, the picture softly) and little else.
MAX_DIFFERENT_SHARE = 0.001
FUZZ = "10%"


def different_pixels(a, b, diff):
    """Pixels of a and b further apart than FUZZ (ImageMagick's absolute error count)."""
    run = subprocess.run(["compare", "-metric", "AE", "-fuzz", FUZZ, a, b, diff],
                         capture_output=True, text=True)
    m = re.match(r"\s*([0-9.e+]+)", run.stderr)
    if m is None:
        raise AssertionError("compare said: " + run.stderr)
    return int(float(m.group(1)))


@unittest.skipUnless(shutil.which("openbox") and shutil.which("import") and
                     shutil.which("xdotool"), "needs openbox, ImageMagick and xdotool")
class RealWindow(unittest.TestCase):
    def setUp(self):
        self.desktop = real_window.Desktop().start()
        self.addCleanup(self.desktop.stop)

    def test_setup_page_looks_as_its_offscreen_picture(self):
        for language in ("en", "ar"):
            with self.subTest(language=language):
                self.compare(language)

    def compare(self, language):
        work = os.path.join(BUILD, "e2e", "real-window", language)
        demo = demo_module.Demo(BUILD, work)
        self.addCleanup(demo.stop)
        demo.prepare()
        locale = real_window.LOCALES[language]
        proc = demo.start(extra_env={"LANG": locale, "LC_ALL": "",
                                     "LANGUAGE": locale.split(".")[0], "DO_NOT_TRACK": "1"})
        page = demo.next_page(proc)
        self.assertIsNotNone(page)
        self.assertEqual(page["page"], "setup")
        real_window.settle(0.6)
        real = real_window.capture(page["window"], os.path.join(work, "real.png"))
        drawn = os.path.join(work, "offscreen.png")
        subprocess.run([demo.tool("tools", "vqtool"), "skin-shot", demo.path("skin"), language,
                        "setup", drawn], check=True, stdout=subprocess.DEVNULL)
        # The picture's round corners are transparent; on the screen the desktop shows there.
        flat = os.path.join(work, "offscreen-flat.png")
        subprocess.run(["convert", drawn, "-background", real_window.DESKTOP_COLOUR,
                        "-flatten", flat], check=True)
        size = subprocess.run(["identify", "-format", "%w %h", real], capture_output=True,
                              text=True, check=True).stdout.split()
        self.assertEqual(size, subprocess.run(["identify", "-format", "%w %h", flat],
                                              capture_output=True, text=True,
                                              check=True).stdout.split())
        count = different_pixels(real, flat, os.path.join(work, "difference.png"))
        total = int(size[0]) * int(size[1])
        self.assertLessEqual(count, total * MAX_DIFFERENT_SHARE,
                             "%d of %d pixels differ: see %s" % (count, total, work))
        demo.stop()


if __name__ == "__main__":
    unittest.main()
