"""The demonstration panel that tools/run.sh opens: each of its buttons, clicked with the pointer,
calls its command, and the page shows the command's answer."""

import json
import os
import subprocess
import time
import unittest

import harness
from harness import Platform
# The spd-say stand-in that records each call's arguments.
from test_speech_bridge import SPEECH_TOOL, recorded_calls

DEMO_PAGE = os.path.join("tests", "platform", "demo", "app", "programming", "index.html")
WM_STATE_TIMEOUT = 20
SECOND_TITLE = "آموزشِ برنامه\u200cنویسی · پنجرهٔ دوم"


def demo_report(event, second=False):
    return lambda r: r.get("kind") == "demo" and r.get("event") == event and r.get("second") == second


def wm_state(window):
    return harness.window_property(window, "_NET_WM_STATE")


def motif_hints(window):
    return harness.window_property(window, "_MOTIF_WM_HINTS")


def motif_decorations(window):
    """The decorations field of _MOTIF_WM_HINTS ("flags, functions, decorations, ...") when the
    window sets one, else None."""
    text = motif_hints(window)
    if "=" not in text:
        return None
    hints = [int(value.strip(), 0) for value in text.split("=", 1)[1].split(",")]
    decorations_flag = 0x2
    return hints[2] if hints[0] & decorations_flag else None


class DemoPanelTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        # Under a window manager the window states the buttons ask for really happen.
        self.window_manager()
        self.platform_under_test = self.platform()
        with open(os.path.join(harness.source_dir(), DEMO_PAGE), encoding="utf-8") as page:
            self.platform_under_test.add_page("app/programming/index.html", page.read())

    def start_program(self, **options):
        self.program_under_test = self.program(**options)
        self.window, _ = self.program_under_test.wait_for_window()

    def reports(self, predicate):
        return [r for r in self.platform_under_test.reports() if predicate(r)]

    def current_layout(self):
        """The main page's latest layout report when it describes the window as it is now."""
        layouts = self.reports(demo_report("layout"))
        if not layouts:
            return None
        layout = layouts[-1]
        ratio = layout["ratio"]
        size = (round(layout["width"] * ratio), round(layout["height"] * ratio))
        return layout if harness.window_size(self.window) == size else None

    def settled_layout(self, lang):
        """The layout of the page in the given language once the window has kept its size a while,
        so that a click lands where the page says its button is."""
        def settled():
            first = self.current_layout()
            if first is None or first["lang"] != lang:
                return None
            time.sleep(0.3)
            again = self.current_layout()
            return again if again is not None and again["seq"] == first["seq"] else None
        layout = harness.wait_until(settled, 60, interval=0.1)
        if not layout:
            self.screenshot("no-settled-layout")
            self.fail("the page reported no layout for the window as it is: window %r, layouts %s"
                      % (harness.window_size(self.window), json.dumps(self.reports(demo_report("layout"))[-2:])))
        return layout

    def click(self, action, lang, event="answer"):
        """Clicks the button of an action with the pointer; gives the page's report of what followed."""
        layout = self.settled_layout(lang)
        button = layout["buttons"][action]
        self.assertTrue(button["visible"], "button %s lies outside the %dx%d page"
                        % (action, layout["width"], layout["height"]))
        x, y = round(button["x"] * layout["ratio"]), round(button["y"] * layout["ratio"])
        since = len(self.platform_under_test.reports())
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), "--sync", str(x), str(y), "click", "1"],
                       check=True, timeout=30)
        matches = demo_report(event)
        return self.platform_under_test.wait_for_report(
            lambda r: matches(r) and (event != "answer" or r.get("action") == action),
            since=since, program=self.program_under_test)

    def wait_for(self, condition, what):
        if not harness.wait_until(condition, WM_STATE_TIMEOUT, interval=0.1):
            self.screenshot("waiting-for-" + what)
            self.fail("not %s after %d s: state %r, size %r, motif hints %r" % (
                what, WM_STATE_TIMEOUT, wm_state(self.window), harness.window_size(self.window),
                motif_hints(self.window)))

    def assert_shown(self, answer, shown):
        self.assertEqual(answer["outcome"], "resolved", json.dumps(answer, ensure_ascii=False))
        self.assertTrue(answer["shown"].startswith("\u2713 " + shown), json.dumps(answer, ensure_ascii=False))

    def test_each_button_calls_its_command_and_shows_the_answer(self):
        speech_folder = self.stand_in("spd-say", SPEECH_TOOL)
        self.start_program(path_prepend=[speech_folder])
        first = self.settled_layout("en")
        self.assertEqual(first["dir"], "ltr")
        self.screenshot("english")

        switched = self.click("lang", "en", event="lang")
        self.assertEqual((switched["lang"], switched["dir"]), ("fa", "rtl"))
        # The Persian page is laid out from the right: the language button moves to the left side.
        persian = self.settled_layout("fa")
        self.assertLess(persian["buttons"]["lang"]["x"], first["buttons"]["lang"]["x"])
        self.screenshot("persian")

        with self.subTest("speech"):
            self.assert_shown(self.click("tts-available", "fa"), "true")
            speak = self.click("tts-speak", "fa")
            self.assert_shown(speak, "null")
            self.assertEqual((speak["args"]["lang"], speak["args"]["rate"]), ("fa-IR", 1))
            self.assert_shown(self.click("tts-stop", "fa"), "null")
            spoken = ["-r", "0", "-l", "fa", "--", speak["args"]["text"]]
            # Speaking and stopping each stop what is being said; the speech itself runs detached.
            finished = lambda: sorted(recorded_calls(speech_folder)) == sorted([["-C"], spoken, ["-C"]])
            self.assertTrue(harness.wait_until(finished, 30), recorded_calls(speech_folder))

        with self.subTest("window"):
            self.assert_shown(self.click("window-maximize", "fa"), "null")
            self.wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in wm_state(self.window), "maximized")
            self.assert_shown(self.click("window-fullscreen", "fa"), "null")
            self.wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in wm_state(self.window), "full screen")
            self.assert_shown(self.click("window-size", "fa"), "null")
            self.wait_for(lambda: harness.window_size(self.window) == (1024, 768)
                          and "_NET_WM_STATE_FULLSCREEN" not in wm_state(self.window), "1024x768")
            self.assert_shown(self.click("window-frameless", "fa"), "null")
            self.wait_for(lambda: motif_decorations(self.window) == 0, "frameless")
            self.assert_shown(self.click("window-framed", "fa"), "null")
            self.wait_for(lambda: motif_decorations(self.window) != 0, "framed")

        with self.subTest("shared sign-in"):
            # The harness keeps the shared sign-in off, so nobody is signed in.
            answer = self.click("signin-state", "fa")
            self.assert_shown(answer, '{"signed_in":false}')
            self.assertEqual(answer["value"], {"signed_in": False})

        with self.subTest("second window"):
            # Last: the new window takes the focus and may cover the buttons of the first.
            self.assert_shown(self.click("open-window", "fa"), "null")
            second, _ = self.program_under_test.wait_for_window(lambda title: title == SECOND_TITLE)
            layout = self.platform_under_test.wait_for_report(demo_report("layout", second=True),
                                                              program=self.program_under_test)
            self.assertEqual(layout["href"], Platform.ORIGIN + Platform.PANEL_PATH + "?window=second&lang=fa")
            self.assertEqual((layout["lang"], layout["dir"]), ("fa", "rtl"))
            self.assertNotEqual(second, self.window)
        self.screenshot("persian-after-every-button")

    def test_an_error_is_shown_as_the_command_gave_it(self):
        # A PATH that finds `which` but no speech tool.
        folder = os.path.join(self.workdir, "no-speech-tool")
        os.makedirs(folder)
        os.symlink("/usr/bin/which", os.path.join(folder, "which"))
        self.start_program(env={"PATH": folder})
        self.assert_shown(self.click("tts-available", "en"), "false")
        answer = self.click("tts-speak", "en")
        self.assertEqual((answer["outcome"], answer["error"]), ("rejected", "no tts backend"))
        self.assertEqual(answer["shown"], "\u2717 no tts backend")
        self.screenshot("no-speech-tool")


if __name__ == "__main__":
    unittest.main()
