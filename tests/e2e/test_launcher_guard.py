"""The launcher guard: a main window sent to the platform's launcher goes back to its panel."""

import json
import unittest
import urllib.parse

import harness
from harness import Platform

BOUNCE_KEY = "zorva.scope.bounce"


def is_kind(kind, page=None):
    return lambda r: r.get("kind") == kind and (page is None or r.get("page") == page)


def page_requests(platform):
    """The (path, query) of every page the window asked for, in order; the driver's own calls left out."""
    return [(entry["path"], entry["query"]) for entry in platform.log()
            if entry["method"] == "GET" and not entry["path"].startswith(("/__e2e/", "/e2e/"))]


PANEL = (Platform.PANEL_PATH, "standalone=1&sv=1.0.0.8")


class LauncherGuardTest(harness.E2ETestCase):
    def start_on_panel(self, platform):
        program = self.program()
        platform.wait_for_report(is_kind("load", "panel"), program=program)
        return program

    def test_launcher_entries_are_sent_back_to_the_start_address(self):
        platform = self.platform()
        for entry in ("/", "/home", "/index.html"):
            with self.subTest(entry):
                platform.queue_step(Platform.PANEL_PATH, navigate=entry)
                program = self.start_on_panel(platform)
                loads = platform.wait_for_reports(is_kind("load", "panel"), 2, program=program)
                self.assertEqual(loads[1]["href"], Platform.PANEL_URL)
                self.assertEqual(page_requests(platform), [PANEL, (entry, ""), PANEL])
                program.stop()
                platform.reset()

    def test_pages_the_guard_leaves_alone(self):
        platform = self.platform()
        platform.add_page(Platform.PANEL_PATH + "/lesson/index.html",
                          platform.page_text(Platform.PANEL_PATH + "/index.html"))
        cases = [
            ("launcher with a next parameter", "/?next=x", "launcher"),
            ("launcher with a ticket parameter", "/home?ticket=t-1", "launcher"),
            ("the own panel path with another query", Platform.PANEL_PATH + "?x=1", "panel"),
            ("below the own panel path", Platform.PANEL_PATH + "/lesson/", "panel"),
            ("another host", Platform.SERVICE_ORIGIN + "/", "launcher"),
        ]
        for name, address, page in cases:
            with self.subTest(name):
                platform.queue_step(Platform.PANEL_PATH, navigate=address)
                program = self.start_on_panel(platform)
                expected = urllib.parse.urljoin(Platform.ORIGIN + "/", address)
                settled = platform.wait_for_report(
                    lambda r: r["kind"] == "settled" and r["href"] == expected, program=program)
                self.assertEqual(settled["page"], page)
                requests = page_requests(platform)
                self.assertEqual(requests[0], PANEL)
                self.assertNotIn(PANEL, requests[1:])
                program.stop()
                platform.reset()

    def test_a_page_reached_from_the_launcher_is_sent_back(self):
        platform = self.platform()
        platform.add_page("app/other/index.html", platform.page_text("/e2e/probe.html"))
        # The launcher with a kept parameter stays, then a link from it leads to another panel.
        platform.queue_step(Platform.PANEL_PATH, navigate="/index.html?next=1")
        platform.queue_step("/index.html", navigate="/app/other/")
        program = self.start_on_panel(platform)
        loads = platform.wait_for_reports(is_kind("load", "panel"), 2, program=program)
        self.assertEqual(loads[1]["href"], Platform.PANEL_URL)
        self.assertEqual(page_requests(platform),
                         [PANEL, ("/index.html", "next=1"), ("/app/other/", ""), PANEL])

    def test_the_brake_stops_after_three_returns(self):
        platform = self.platform()
        for _ in range(4):
            platform.queue_step(Platform.PANEL_PATH, navigate="/home")
        program = self.start_on_panel(platform)
        settled = platform.wait_for_report(lambda r: r["kind"] == "settled" and r["page"] == "launcher",
                                           program=program)
        self.assertEqual(settled["href"], Platform.ORIGIN + "/home")
        # Three returns were made; the fourth visit found the count at three and stayed.
        self.assertEqual(page_requests(platform), [PANEL, ("/home", "")] * 4)

    def test_the_count_rides_in_the_address_when_session_storage_fails(self):
        platform = self.platform()
        broken = {BOUNCE_KEY: "{not json"}
        # Each guard run now throws on the stored record and counts with the zvb parameter.
        platform.queue_step(Platform.PANEL_PATH, session=broken, navigate="/home")
        platform.queue_step(Platform.PANEL_PATH, navigate="/home?zvb=1")
        platform.queue_step(Platform.PANEL_PATH, navigate="/home?zvb=2")
        program = self.start_on_panel(platform)
        settled = platform.wait_for_report(lambda r: r["kind"] == "settled" and r["page"] == "launcher",
                                           program=program)
        self.assertEqual(settled["href"], Platform.ORIGIN + "/home?zvb=2")
        panel_loads = [r["href"] for r in platform.reports() if r["kind"] == "load" and r["page"] == "panel"]
        self.assertEqual(panel_loads, [Platform.PANEL_URL, Platform.PANEL_URL + "&zvb=1",
                                       Platform.PANEL_URL + "&zvb=2"])
        self.assertEqual(page_requests(platform),
                         [PANEL, ("/home", ""), (PANEL[0], PANEL[1] + "&zvb=1"), ("/home", "zvb=1"),
                          (PANEL[0], PANEL[1] + "&zvb=2"), ("/home", "zvb=2")])


if __name__ == "__main__":
    unittest.main()
