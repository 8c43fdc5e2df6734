"""The access check on the real web engine: the calling document's own origin and the calling
window's label decide whether a command call is admitted, whatever page or window is around it and
wherever the document's frame is going."""

import json
import os
import tempfile
import time
import unittest
import urllib.parse

import harness
from harness import Platform

FRAME = "/e2e2/frame.html"
LEAVE = "/e2e2/leave.html"
# The commands a frame tries: one of the application, one that checks its page, one of the shell's core.
FRAME_CALLS = ["tts_available", "zorva_app_ready", "plugin:event|listen"]
# What the page a leaving document went to asks, to show that it works as ever.
ARRIVED_CALLS = ["tts_available", "plugin:window|get_all_windows"]
# The leaving page's commands: an installer written and started, a window opened.
ATTACK_CALLS = ["zorva_update_begin", "zorva_update_chunk", "zorva_update_install", "zorva_open_window",
                "tts_available"]
# How late the page a leaving document goes to answers, so its script runs a while as it leaves.
ARRIVAL_DELAY_MS = 800
# How long a started installer would need to show: it writes its record at once, and the program
# ends 0.9 s after it started.
AFTERMATH_S = 3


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

    def test_a_sandboxed_frame_has_rights_only_with_its_own_origin(self):
        opaque = frame_address(Platform.ORIGIN, "opaque", FRAME_CALLS)
        same = frame_address(Platform.ORIGIN, "sandboxed-same", ["tts_available"])
        platform, program = self.start_host([], frames=[
            {"src": opaque, "sandbox": "allow-scripts"},
            {"src": same, "sandbox": "allow-scripts allow-same-origin"},
        ])
        reports = self.wait_for_done(platform, program, "opaque", "sandboxed-same")

        # Learners' code runs in frames like this one: at the panel's address, with no origin of its own.
        refused = outcomes_of(reports, "opaque")
        self.assertEqual(sorted(refused), sorted(FRAME_CALLS))
        for cmd in FRAME_CALLS:
            with self.subTest(cmd):
                self.assertEqual((refused[cmd]["origin"], refused[cmd]["top"]), ("null", False))
                self.assert_refused(refused[cmd])

        admitted = outcomes_of(reports, "sandboxed-same")["tts_available"]
        self.assertEqual((admitted["origin"], admitted["top"]), (Platform.ORIGIN, False))
        self.assert_resolved(admitted)

    def leave_for_the_panel_host(self, tag, in_frame):
        """A page of a refused origin, in the main window's top document or in a frame of the panel
        page, sends itself to the panel's host and goes on calling as it leaves. Gives the platform,
        the program, the reports and the paths where the attack would show."""
        record = os.path.join(self.workdir, "installer-started.txt")
        opened = os.path.join(self.workdir, "xdg-open-arguments.txt")
        xdg_open = self.stand_in("xdg-open", "#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % opened)
        temp = tempfile.mkdtemp(prefix="tmp-", dir=self.workdir)

        platform = self.platform()
        arrived_tag = "arrived-" + tag
        arrived = frame_address(Platform.ORIGIN, arrived_tag, ARRIVED_CALLS)
        platform.respond(FRAME, body=platform.page_text(FRAME), delay_head_ms=ARRIVAL_DELAY_MS,
                         headers={"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"})
        leave = "%s%s?%s" % (Platform.OTHER_HOST_ORIGIN, LEAVE,
                             urllib.parse.urlencode({"tag": tag, "next": arrived, "record": record}))
        if in_frame:
            platform.add_page("app/programming/index.html", platform.page_text("/e2e2/host.html"))
            platform.queue_step(Platform.PANEL_PATH, calls=[], frames=[leave])
        else:
            # The panel page sends the window on, as a link the user followed would.
            platform.add_page("app/programming/index.html",
                              "<!DOCTYPE html><script>location.replace(%s);</script>" % json.dumps(leave))
        program = self.program(env={"TMPDIR": temp}, path_prepend=[xdg_open])

        platform.wait_for_report(done_report(arrived_tag), timeout=90, program=program)
        time.sleep(AFTERMATH_S)
        reports = platform.reports()

        self.assertTrue(program.running, "the program ended: %s" % program.stderr()[-2000:])
        self.assertFalse(os.path.exists(record), "the handed-over installer was started")
        self.assertFalse(os.path.exists(opened), "an installer was opened")
        update_folder = os.path.join(temp, "zorva-update")
        self.assertEqual(os.listdir(update_folder) if os.path.isdir(update_folder) else [], [],
                         "a file was written for the refused page")
        self.assertEqual(len(program.windows()), 1, "a window was opened")

        # The page it went to works as ever, and sees no window but its own.
        arrived_outcomes = outcomes_of(reports, arrived_tag)
        self.assertEqual(sorted(arrived_outcomes), sorted(ARRIVED_CALLS))
        for outcome in arrived_outcomes.values():
            with self.subTest(arrived=outcome["cmd"]):
                self.assertEqual((outcome["origin"], outcome["top"]), (Platform.ORIGIN, not in_frame))
                self.assert_resolved(outcome)
        self.assertIsInstance(arrived_outcomes["tts_available"]["value"], bool)
        self.assertEqual(arrived_outcomes["plugin:window|get_all_windows"]["value"], ["main"])

        # Every call of the leaving page that was answered at all was refused by the check, also
        # those made after it had started to leave.
        leaving = [r for r in reports if r.get("kind") == "access" and r.get("tag", "").startswith(tag + ":")]
        for outcome in leaving:
            with self.subTest(leaving=outcome["tag"] + " " + outcome["cmd"]):
                self.assertEqual(outcome["origin"], Platform.OTHER_HOST_ORIGIN)
                self.assert_refused(outcome)
        answered_phases = {r["phase"] for r in leaving}
        self.assertTrue({"sync", "microtask", "interval", "beforeunload"} <= answered_phases,
                        "the calls made while leaving were answered: %s" % sorted(answered_phases))
        return reports

    def test_a_refused_top_document_leaving_for_the_panel_host_gets_no_command(self):
        self.leave_for_the_panel_host("top", in_frame=False)

    def test_a_refused_frame_leaving_for_the_panel_host_gets_no_command(self):
        self.leave_for_the_panel_host("frame", in_frame=True)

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
