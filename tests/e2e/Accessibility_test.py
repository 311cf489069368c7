"""The installer as a screen reader sees it: the built vq-installer on Xvfb, read and driven
through the real accessibility stack (AT-SPI over a private session bus, the bus launcher and
registry of at-spi2-core, GTK's ATK bridge), against the demo services of the end-to-end tests.

The test starts its own session bus and accessibility bus, so no desktop is needed. It checks
the roles, names and states of the setup page, presses Install through the button's accessible
action, reads the running page's progress bar, finds the message box of a failed download as a
dialog whose OK it presses the same way, and takes Try again, whose download moves the bar and
announces its values.

Environment: VQ_E2E_BUILD_DIR (the build folder), DISPLAY (an X server), VQ_AT_SPI_BUS_LAUNCHER
(where at-spi2-core keeps its bus launcher).
"""

import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "services"))
import demo as demo_module  # noqa: E402
from demo import wait_until  # noqa: E402

BUILD = os.environ.get("VQ_E2E_BUILD_DIR", os.path.join(ROOT, "build", "normal"))
BUS_LAUNCHER = os.environ.get("VQ_AT_SPI_BUS_LAUNCHER", "/usr/libexec/at-spi-bus-launcher")
# Every size probe of the package fails for a while: the download gives up and says so.
FAILED_DOWNLOAD_REQUESTS = 20
# Bytes per second once the package host answers: the second try's bar moves for a few seconds.
RATE = 2000000


class AccessibleDemo(demo_module.Demo):
    """The demo installer with GTK's accessibility bridge on, on the test's own buses."""

    def env(self, shots):
        env = super().env(shots)
        env.pop("NO_AT_BRIDGE", None)
        return env


class Accessibility(unittest.TestCase):
    def setUp(self):
        # A private session bus, then the accessibility bus beside it.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(self.stop, self.bus)
        address = self.bus.stdout.readline().strip()
        self.assertTrue(address, "dbus-daemon printed no address")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.pop("NO_AT_BRIDGE", None)
        self.launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                                         start_new_session=True, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.launcher)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib, Gio
        self.Atspi, self.GLib = Atspi, GLib
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def a11y_bus():
            try:
                reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                          "GetAddress", None, None, Gio.DBusCallFlags.NONE,
                                          1000, None)
                return reply.unpack()[0]
            except GLib.Error:
                return None

        wait_until(a11y_bus, 30, "the accessibility bus")
        Atspi.init()
        self.events = []
        self.listener = Atspi.EventListener.new(lambda e: self.events.append(
            (e.type, self.safe(lambda: e.source.get_role_name()))))
        for kind in ("object:property-change:accessible-value", "object:children-changed",
                     "object:state-changed:focused", "window:create"):
            self.listener.register(kind)

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    @staticmethod
    def safe(call, default=None):
        try:
            return call()
        except Exception:  # an object gone in the meantime
            return default

    def pump(self):
        context = self.GLib.MainContext.default()
        while context.iteration(False):
            pass

    # ------------------------------------------------------------------------- the tree

    def application(self, pid):
        desktop = self.Atspi.get_desktop(0)
        for i in range(self.safe(desktop.get_child_count, 0)):
            app = self.safe(lambda: desktop.get_child_at_index(i))
            if app is not None and self.safe(app.get_process_id) == pid:
                return app
        return None

    def walk(self, node, out=None, depth=0):
        """Every object below node as (role, name, states, object)."""
        if out is None:
            out = []
        if depth > 40:
            return out
        self.safe(node.clear_cache)
        for i in range(self.safe(node.get_child_count, 0)):
            child = self.safe(lambda: node.get_child_at_index(i))
            if child is None:
                continue
            role = self.safe(child.get_role_name, "")
            name = self.safe(child.get_name, "") or ""
            states = self.safe(child.get_state_set)
            out.append((role, name, states, child))
            self.walk(child, out, depth + 1)
        return out

    def find(self, nodes, role, name=None, showing=True):
        for r, n, states, obj in nodes:
            if r != role or (name is not None and n != name):
                continue
            if showing and (states is None or
                            not states.contains(self.Atspi.StateType.SHOWING)):
                continue
            return obj
        return None

    def has(self, obj, state):
        states = self.safe(obj.get_state_set)
        return states is not None and states.contains(state)

    def press(self, obj):
        self.assertGreater(self.Atspi.Action.get_n_actions(obj), 0, obj.get_name())
        self.assertTrue(self.Atspi.Action.do_action(obj, 0))

    # ------------------------------------------------------------------------- the case

    def test_setup_page_running_page_and_message_box(self):
        S = self.Atspi.StateType
        demo = AccessibleDemo(BUILD, os.path.join(BUILD, "e2e", "accessibility"),
                              fail_first=FAILED_DOWNLOAD_REQUESTS, rate=RATE,
                              exe=demo_module.unique_exe())
        self.addCleanup(demo.stop)
        demo.prepare()
        proc = demo.start(extra_env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                                     "GSETTINGS_BACKEND": "memory", "DO_NOT_TRACK": ""})
        app = wait_until(lambda: self.application(proc.pid), 60,
                         "the installer on the accessibility bus", self.pump)

        # The setup page: what is on it, named as a person reads it.
        def setup_shown():
            nodes = self.walk(app)
            return nodes if self.find(nodes, "push button", "Install now") else None

        nodes = wait_until(setup_shown, 60, "the setup page", self.pump)
        listing = "\n".join("%s '%s'" % (r, n) for r, n, _, _ in nodes)
        expected = [("frame", None), ("push button", "Install now"),
                    ("push button", "Minimise"), ("push button", "Close"),
                    ("push button", "Options"), ("check box", "I accept the licence agreement"),
                    ("link", "licence agreement"), ("label", "Quorbel"),
                    ("page tab list", None), ("page tab", None)]
        for role, name in expected:
            with self.subTest(role=role, name=name):
                self.assertIsNotNone(self.find(nodes, role, name), listing)
        install = self.find(nodes, "push button", "Install now")
        for state in (S.ENABLED, S.SENSITIVE, S.VISIBLE, S.SHOWING, S.FOCUSABLE):
            self.assertTrue(self.has(install, state), state)
        box = self.find(nodes, "check box", "I accept the licence agreement")
        self.assertTrue(self.has(box, S.CHECKED))
        self.assertEqual(self.Atspi.Action.get_action_name(box, 0), "toggle")
        self.assertEqual(self.Atspi.Action.get_action_name(install, 0), "press")
        # The settings panel is below the window's edge: there, but not showing; the folder is
        # a text entry named by its label.
        self.assertIsNotNone(self.find(nodes, "combo box", "Language:", showing=False), listing)
        self.assertIsNotNone(self.find(nodes, "text", "Installation folder:", showing=False),
                             listing)
        extents = install.get_extents(self.Atspi.CoordType.WINDOW)
        self.assertEqual((extents.x, extents.y, extents.width, extents.height),
                         (195, 36 + 174, 260, 46))

        # Install through the accessible action: the running page with its progress bar.
        self.events.clear()
        self.press(install)

        def running_shown():
            found = self.walk(app)
            return found if self.find(found, "progress bar") else None

        nodes = wait_until(running_shown, 60, "the running page", self.pump)
        bar = self.find(nodes, "progress bar")
        Value = self.Atspi.Value
        self.assertEqual(Value.get_minimum_value(bar), 0)
        self.assertEqual(Value.get_maximum_value(bar), 100)
        self.assertGreaterEqual(Value.get_current_value(bar), 0)
        self.assertIsNone(self.find(nodes, "push button", "Install now"))
        # The page switch was announced.
        wait_until(lambda: any(t.startswith("object:children-changed") for t, _ in self.events),
                   30, "the page switch announcement", self.pump)

        # The failed download's message box: a dialog of the same application, OK pressed
        # through its action.
        def dialog():
            for role, name, states, obj in self.walk(app):
                if role == "dialog":
                    return obj
            return None

        box = wait_until(dialog, 240, "the message box", self.pump)
        inside = self.walk(box)
        listing = "\n".join("%s '%s'" % (r, n) for r, n, _, _ in inside)
        buttons = [obj for r, n, _, obj in inside
                   if r == "push button" and self.has(obj, S.SHOWING) and n != "Close"]
        self.assertTrue(buttons, listing)
        texts = [n for r, n, _, _ in inside if r == "label" and n.strip()]
        self.assertTrue(texts, listing)
        self.press(buttons[0])
        wait_until(lambda: dialog() is None, 60, "the message box to close", self.pump)
        # The failure page offers the next step, named; taken, the download runs this time and
        # the moving bar announces its values.
        nodes = self.walk(app)
        again = self.find(nodes, "push button", "Try again")
        self.assertIsNotNone(again, "\n".join("%s '%s'" % (r, n) for r, n, _, _ in nodes))
        self.events.clear()
        self.press(again)
        # Only progress bars have values; the source's role may not be readable any more by the
        # time the event is seen (the page moves on when the download ends).
        wait_until(lambda: any(t == "object:property-change:accessible-value"
                               for t, _ in self.events),
                   120, "a progress value announcement", self.pump)


    def test_names_and_hints_follow_the_language(self):
        """In German the caption buttons, the check box and the disabled Install are German, and
        Install says why it is disabled."""
        S = self.Atspi.StateType
        demo = AccessibleDemo(BUILD, os.path.join(BUILD, "e2e", "accessibility-de"))
        self.addCleanup(demo.stop)
        demo.prepare()
        proc = demo.start(extra_env={"LANG": "de_DE.UTF-8", "LC_ALL": "", "LANGUAGE": "de_DE",
                                     "GSETTINGS_BACKEND": "memory", "DO_NOT_TRACK": "1"})
        app = wait_until(lambda: self.application(proc.pid), 60,
                         "the installer on the accessibility bus", self.pump)

        def setup_shown():
            nodes = self.walk(app)
            return nodes if self.find(nodes, "push button", "Installieren") else None

        nodes = wait_until(setup_shown, 60, "the setup page in German", self.pump)
        listing = "\n".join("%s '%s'" % (r, n) for r, n, _, _ in nodes)
        for role, name in [("push button", "Minimieren"), ("push button", "Schließen"),
                           ("check box", "Ich akzeptiere die Lizenzvereinbarung")]:
            with self.subTest(role=role, name=name):
                self.assertIsNotNone(self.find(nodes, role, name), listing)
        install = self.find(nodes, "push button", "Installieren")
        self.assertEqual(install.get_description(), "")
        # The licence declined: Install is disabled and says what enables it.
        box = self.find(nodes, "check box", "Ich akzeptiere die Lizenzvereinbarung")
        self.press(box)
        hint = "Akzeptieren Sie die Lizenzvereinbarung, um zu installieren"
        wait_until(lambda: not self.has(install, S.ENABLED) and
                   self.safe(install.get_description) == hint, 30,
                   "the disabled Install's hint", self.pump)
        self.press(box)
        wait_until(lambda: self.has(install, S.ENABLED) and
                   self.safe(install.get_description) == "", 30,
                   "the hint gone with the licence accepted", self.pump)


if __name__ == "__main__":
    unittest.main()
