"""The access check on the real web engine: the calling frame's own origin and the calling window's
label decide whether a command call is admitted, whatever page or window is around it."""

import json
import unittest
import urllib.parse

import harness
from harness import Platform

FRAME = "/e2e2/frame.html"
# The commands a frame tries: one of the application, one that checks its page, one of the shell's core.
FRAME_CALLS = ["tts_available", "zorva_app_ready", "plugin:event|listen"]


def not_allowed(cmd):
    return "Command %s not allowed by ACL" % cmd


def frame_address(origin, tag, calls):
    return "%s%s?%s" % (origin, FRAME, urllib.parse.urlencode({"tag": tag, "calls": ",".join(calls)}))


def outcomes_of(reports, tag):
    return {r["cmd"]: r for r in reports if r.get("kind") == "access" and r.get("tag") == tag and "cmd" in r}


def done_report(tag):
    return lambda r: r.get("kind") == "access" and r.get("tag") == tag and r.get("done") is True


class AccessTest(harness.E2ETestCase):
    def start_host(self, calls, frames=()):
        """The panel page makes calls (each {"cmd", "args"?}) itself, then shows the frames."""
        platform = self.platform()
        platform.add_page("app/programming/index.html", platform.page_text("/e2e2/host.html"))
        platform.queue_step(Platform.PANEL_PATH, calls=calls, frames=list(frames))
        return platform, self.program()

    def wait_for_done(self, platform, program, *tags):
        for tag in tags:
            platform.wait_for_report(done_report(tag), timeout=90, program=program)
        return platform.reports()

    def assert_resolved(self, outcome):
        self.assertEqual(outcome["outcome"], "resolved", json.dumps(outcome))

    def assert_refused(self, outcome):
        self.assertEqual((outcome["outcome"], outcome.get("error"), outcome.get("error_type")),
                         ("rejected", not_allowed(outcome["cmd"]), "string"), json.dumps(outcome))

    def test_a_frame_of_another_origin_is_refused_where_its_panel_page_is_admitted(self):
        cross = frame_address(Platform.OTHER_HOST_ORIGIN, "cross", FRAME_CALLS)
        same = frame_address(Platform.ORIGIN, "same", ["tts_available"])
        platform, program = self.start_host([{"cmd": cmd} for cmd in FRAME_CALLS], frames=[cross, same])
        reports = self.wait_for_done(platform, program, "top", "cross", "same")

        top = outcomes_of(reports, "top")
        self.assertEqual(sorted(top), sorted(FRAME_CALLS))
        for cmd in FRAME_CALLS:
            self.assert_resolved(top[cmd])
        self.assertIsInstance(top["tts_available"]["value"], bool)
        self.assertTrue(all(outcome["top"] for outcome in top.values()))

        refused = outcomes_of(reports, "cross")
        self.assertEqual(sorted(refused), sorted(FRAME_CALLS))
        for cmd in FRAME_CALLS:
            with self.subTest(cmd):
                self.assertEqual((refused[cmd]["origin"], refused[cmd]["top"]), (Platform.OTHER_HOST_ORIGIN, False))
                self.assert_refused(refused[cmd])

        # A frame of the panel's own origin is admitted like the page around it.
        admitted = outcomes_of(reports, "same")["tts_available"]
        self.assertEqual((admitted["origin"], admitted["top"]), (Platform.ORIGIN, False))
        self.assert_resolved(admitted)
        self.assertEqual(admitted["value"], top["tts_available"]["value"])

    def test_a_window_with_the_default_label_is_refused_on_the_panel_host(self):
        game = frame_address(Platform.ORIGIN, "game", ["tts_available", "plugin:event|listen"])
        platform, program = self.start_host([
            {"cmd": "tts_available"},
            {"cmd": "zorva_open_window", "args": {"url": game}},
            {"cmd": "plugin:window|get_all_windows"},
        ])
        reports = self.wait_for_done(platform, program, "top", "game")

        top = outcomes_of(reports, "top")
        self.assert_resolved(top["tts_available"])
        self.assertIsInstance(top["tts_available"]["value"], bool)
        self.assert_resolved(top["zorva_open_window"])
        self.assertEqual(sorted(top["plugin:window|get_all_windows"]["value"]), ["main", "zorva-game"])

        refused = outcomes_of(reports, "game")
        self.assertEqual(sorted(refused), sorted(["tts_available", "plugin:event|listen"]))
        for outcome in refused.values():
            with self.subTest(outcome["cmd"]):
                # The page is on the panel's own origin at the top of its window: only the label refuses it.
                self.assertEqual((outcome["origin"], outcome["top"]), (Platform.ORIGIN, True))
                self.assert_refused(outcome)


if __name__ == "__main__":
    unittest.main()
