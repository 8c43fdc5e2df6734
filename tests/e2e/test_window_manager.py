"""The window commands under a real window manager (openbox): the states the page asks for are the
states the X server shows (_NET_WM_STATE, the geometry and the frame the manager draws)."""

import json
import subprocess
import unittest

import harness
from harness import Platform

# A further script on the panel page: it asks the platform for one command call after another
# (queued by the test under CALL_PATH), so that the test can watch the window between calls.
CALL_PATH = "/__e2e/wm/next"
CALLER = "e2e/wm-caller.js"
CALLER_SCRIPT = r"""
(function () {
  'use strict';
  var load = window.__E2E_LOAD__ || '';

  function report(fields) {
    fields.page = 'panel';
    fields.load = load;
    fields.href = String(location.href);
    return fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                               body: JSON.stringify(fields), keepalive: true }).catch(function () {});
  }

  async function call(step) {
    var outcome = { kind: 'invoke', seq: step.seq, cmd: step.cmd };
    try {
      var value = await window.__ZORVA_SHELL__.invoke(step.cmd, step.args);
      outcome.outcome = 'resolved';
      outcome.value = value === undefined ? null : value;
    } catch (error) {
      outcome.outcome = 'rejected';
      outcome.error = typeof error === 'string' ? error : String(error && error.message || error);
    }
    await report(outcome);
  }

  function pause(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Without a queued call the platform answers with its default page, which is no JSON.
  async function poll() {
    for (;;) {
      var step = null;
      try {
        var answer = await fetch('%s', { cache: 'no-store' });
        step = JSON.parse(await answer.text());
      } catch (e) {
        step = null;
      }
      if (step && typeof step === 'object') await call(step);
      else await pause(100);
    }
  }

  window.addEventListener('load', poll);
})();
""" % CALL_PATH

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
# Generous: the manager and the toolkit answer each other asynchronously.
STATE_TIMEOUT = 20


def xwininfo(*args):
    answer = subprocess.run(["xwininfo"] + list(args), capture_output=True, text=True)
    fields = {}
    for line in answer.stdout.splitlines():
        name, _, value = line.strip().partition(":")
        fields[name.strip()] = value.strip()
    return fields


def screen_size():
    root = xwininfo("-root")
    return int(root["Width"]), int(root["Height"])


def geometry(window):
    """The inner area of a window on the screen: (x, y, width, height), or None."""
    info = xwininfo("-id", str(window))
    try:
        return tuple(int(info[name]) for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    except (KeyError, ValueError):
        return None


def cardinals(window, name):
    """The numbers of a CARDINAL property ("NAME(CARDINAL) = 1, 1, 21, 4"), or None when it is unset."""
    text = harness.window_property(window, name)
    if "=" not in text:
        return None
    return tuple(int(value.strip(), 0) for value in text.split("=", 1)[1].split(","))


def wm_state(window):
    """The atoms of a window's _NET_WM_STATE."""
    text = harness.window_property(window, "_NET_WM_STATE")
    if "=" not in text:
        return set()
    return {atom.strip() for atom in text.split("=", 1)[1].split(",") if atom.strip()}


def frame_extents(window):
    """(left, right, top, bottom) of the frame the manager draws around the window."""
    return cardinals(window, "_NET_FRAME_EXTENTS")


def motif_decorations(window):
    """The decorations field of _MOTIF_WM_HINTS when the window sets one, else None."""
    hints = cardinals(window, "_MOTIF_WM_HINTS")
    decorations_flag = 0x2
    if not hints or not hints[0] & decorations_flag:
        return None
    return hints[2]


def root_windows(name):
    """The window ids of a WINDOW property of the root window, in their order."""
    answer = subprocess.run(["xprop", "-root", name], capture_output=True, text=True)
    if "#" not in answer.stdout:
        return []
    return [int(value.strip(), 16) for value in answer.stdout.split("#", 1)[1].split(",") if value.strip()]


def active_window():
    windows = root_windows("_NET_ACTIVE_WINDOW")
    return windows[0] if windows else None


def stacking():
    """The managed windows from bottom to top."""
    return root_windows("_NET_CLIENT_LIST_STACKING")


def describe(window):
    return "state %s, geometry %s, frame %s, motif hints %s, active %s, stacking %s" % (
        sorted(wm_state(window)), geometry(window), frame_extents(window),
        harness.window_property(window, "_MOTIF_WM_HINTS") or "unset", active_window(), stacking())


class WindowManagerTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.window_manager()
        self.platform_under_test = self.platform()
        panel = self.platform_under_test.page_text("app/programming/index.html")
        self.platform_under_test.add_page(CALLER, CALLER_SCRIPT)
        self.platform_under_test.add_page(
            "app/programming/index.html",
            panel.replace("</body>", '<script src="/%s"></script>\n</body>' % CALLER))
        self.program_under_test = self.program()
        self.window, _ = self.program_under_test.wait_for_window()
        self.platform_under_test.wait_for_report(lambda r: r.get("kind") == "load" and r.get("page") == "panel",
                                                 program=self.program_under_test)
        self.wait_for(lambda: frame_extents(self.window) is not None and "Normal" in
                      harness.window_property(self.window, "WM_STATE"), "the window managed by openbox")
        self.calls = 0

    def call(self, cmd, args):
        """Has the panel page call a command; gives the call's outcome report."""
        self.calls += 1
        seq = self.calls
        step = {"seq": seq, "cmd": cmd, "args": args}
        self.platform_under_test.respond(CALL_PATH, body=json.dumps(step),
                                         headers={"Content-Type": "application/json", "Cache-Control": "no-store"})
        return self.platform_under_test.wait_for_report(
            lambda r: r.get("kind") == "invoke" and r.get("seq") == seq, program=self.program_under_test)

    def window_ctl(self, op, **size):
        return self.call("zorva_window_ctl", dict(op=op, **size))

    def assert_answered_null(self, outcome):
        self.assertEqual((outcome["outcome"], outcome.get("value")), ("resolved", None), json.dumps(outcome))

    def wait_for(self, condition, what):
        if not harness.wait_until(condition, STATE_TIMEOUT, interval=0.1):
            self.screenshot("waiting-for-" + what)
            self.fail("not %s after %d s: %s" % (what, STATE_TIMEOUT, describe(self.window)))

    def assert_centred(self, width, height):
        """The window of the given inner size stands in the middle of the screen. Whether the inner area
        or the frame around it is centred, the centres differ by no more than the frame's own extents."""
        screen_width, screen_height = screen_size()
        left, right, top, bottom = frame_extents(self.window)

        def centred():
            x, y, w, h = geometry(self.window)
            return ((w, h) == (width, height)
                    and abs(x + w / 2 - screen_width / 2) <= left + right + 2
                    and abs(y + h / 2 - screen_height / 2) <= top + bottom + 2)
        self.wait_for(centred, "%dx%d and centred on the %dx%d screen" % (width, height, screen_width, screen_height))

    def test_size_leaves_the_maximized_state_and_centres_the_new_size(self):
        self.assert_answered_null(self.window_ctl("maximize"))
        screen = screen_size()

        def fills_the_screen():
            _, _, width, height = geometry(self.window)
            left, right, top, bottom = frame_extents(self.window)
            return (width + left + right, height + top + bottom) == screen
        # openbox draws no panel, so the frame of a maximized window covers the whole screen.
        self.wait_for(lambda: MAXIMIZED <= wm_state(self.window) and fills_the_screen(), "maximized")
        self.screenshot("maximized")

        self.assert_answered_null(self.window_ctl("size", width=900, height=600))
        self.wait_for(lambda: not MAXIMIZED & wm_state(self.window), "unmaximized")
        self.assert_centred(900, 600)
        self.screenshot("sized")

    def test_size_without_a_size_leaves_full_screen_for_the_default_size(self):
        self.assert_answered_null(self.window_ctl("fullscreen"))
        screen = (0, 0) + screen_size()
        self.wait_for(lambda: FULLSCREEN in wm_state(self.window) and geometry(self.window) == screen, "full screen")
        self.screenshot("full-screen")

        self.assert_answered_null(self.window_ctl("size"))
        self.wait_for(lambda: FULLSCREEN not in wm_state(self.window), "out of full screen")
        self.assert_centred(1280, 800)
        self.screenshot("default-size")

    def test_frameless_drops_the_title_bar_and_framed_brings_it_back(self):
        framed = frame_extents(self.window)
        left, _, top, _ = framed
        self.assertGreater(top, left, "a framed window has a title bar: " + describe(self.window))

        self.assert_answered_null(self.window_ctl("frameless"))
        # openbox may keep a thin border around an undecorated window, but no title bar.
        self.wait_for(lambda: motif_decorations(self.window) == 0
                      and frame_extents(self.window)[2] == frame_extents(self.window)[0], "frameless")
        self.screenshot("frameless")

        self.assert_answered_null(self.window_ctl("framed"))
        self.wait_for(lambda: motif_decorations(self.window) != 0 and frame_extents(self.window) == framed,
                      "framed again")
        self.screenshot("framed")

    def test_front_raises_and_focuses_the_window_and_size_keeps_the_smallest_width(self):
        # A further window takes the focus when it opens; the main window then lies behind it.
        self.assert_answered_null(self.call("zorva_open_window", {
            "url": Platform.ORIGIN + "/e2e/probe.html", "label": "game", "title": "Game"}))
        game, _ = self.program_under_test.wait_for_window(lambda title: title == "Game")
        self.wait_for(lambda: active_window() == game and stacking()[-1:] == [game], "behind the new window")

        self.assert_answered_null(self.window_ctl("front"))
        self.wait_for(lambda: active_window() == self.window and stacking()[-1:] == [self.window], "in front")

        self.assert_answered_null(self.window_ctl("size", width=100, height=100000))
        # The command asks for 320 wide; the main window's own minimum width (480) is the least the
        # toolkit gives it. What the manager makes of a height beyond the screen is its own affair.
        self.assertIn("program specified minimum size: 480 by 360",
                      harness.window_property(self.window, "WM_NORMAL_HINTS"))
        self.wait_for(lambda: geometry(self.window)[2] == 480, "at the smallest width")
        self.screenshot("narrow")


if __name__ == "__main__":
    unittest.main()
