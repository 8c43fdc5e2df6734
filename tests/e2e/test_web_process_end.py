"""A window whose web process ends (killed here, as a crash would end it) loads its page again: the
main window its start address, a further window the page it showed; a load that then fails shows
the offline page."""

import os
import signal
import unittest

import harness
from harness import Platform
from test_offline import OFFLINE_BACKGROUND, SAMPLE_POINT

PROBE = "/e2e/probe.html"


def web_processes(program):
    """The ids of the program's web processes (one or more per window)."""
    found = set()
    for pid in program.process_ids():
        try:
            with open("/proc/%d/comm" % pid) as stream:
                name = stream.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            found.add(pid)
    return found


def kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def panel_load(since_load=None):
    return lambda r: (r.get("kind") == "load" and r.get("page") == "panel"
                      and (since_load is None or r.get("load") != since_load))


class WebProcessEndTest(harness.E2ETestCase):
    def test_main_window_brings_the_panel_back(self):
        platform = self.platform()
        program = self.program()
        first = platform.wait_for_report(panel_load(), program=program)
        killed = web_processes(program)
        self.assertTrue(killed, "no web process found")
        kill(killed)
        again = platform.wait_for_report(panel_load(first["load"]), timeout=30, program=program)
        self.assertEqual(again["href"], Platform.PANEL_URL)
        self.assertTrue(killed.isdisjoint(web_processes(program)))

    def test_main_window_shows_the_offline_page_when_the_platform_is_gone(self):
        platform = self.platform()
        program = self.program()
        platform.wait_for_report(panel_load(), program=program)
        platform.stop()
        kill(web_processes(program))
        shown = harness.wait_until(lambda: self.background_is(OFFLINE_BACKGROUND), 60, interval=0.5)
        self.assertTrue(shown, "the offline page was not shown")
        self.screenshot("offline-after-web-process-end")
        # The offline page's own retry brings the panel back once the platform answers again.
        platform.start()
        back = platform.wait_for_report(panel_load(), timeout=60, program=program)
        self.assertEqual(back["href"], Platform.PANEL_URL)

    def test_further_window_brings_its_page_back(self):
        platform = self.platform()
        address = Platform.ORIGIN + PROBE + "?opened=1"
        # The panel waits a moment before it opens the window, so the web processes seen before
        # are the main window's alone.
        platform.queue_step(Platform.PANEL_PATH, await_message="e2e.never", await_ms=3000,
                            invoke="zorva_open_window",
                            args={"url": address, "label": "game", "title": "Game"})
        program = self.program()
        panel = platform.wait_for_report(panel_load(), program=program)
        before = web_processes(program)
        self.assertTrue(before, "no web process found")
        opened = platform.wait_for_report(probe_load(address), program=program)
        program.wait_for_window(lambda title: title == "Game")
        own = harness.wait_until(lambda: web_processes(program) - before, 10)
        self.assertTrue(own, "the further window has no web process of its own")
        kill(own)
        platform.wait_for_report(probe_load(address, since_load=opened["load"]), timeout=30, program=program)
        # The main window kept its page: no new panel load.
        self.assertEqual([r["load"] for r in platform.reports() if panel_load()(r)], [panel["load"]])

    def background_is(self, colour):
        shot = self.screenshot("last-check")
        return shot is not None and harness.pixel(shot, *SAMPLE_POINT) == colour


def probe_load(href, since_load=None):
    return lambda r: (r.get("kind") == "load" and r.get("page") == "probe" and r.get("href") == href
                      and (since_load is None or r.get("load") != since_load))


if __name__ == "__main__":
    unittest.main()
