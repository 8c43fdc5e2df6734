"""The offline page when the platform cannot be reached, and its retry once the platform is back."""

import unittest

import harness
from harness import Platform

OFFLINE_BACKGROUND = (0x0b, 0x12, 0x20)
# A point of the main window away from the page's centred text (the window sits at the top left
# of the screen without a window manager).
SAMPLE_POINT = (24, 400)


class OfflineTest(harness.E2ETestCase):
    def test_offline_page_retries_the_start_address_until_the_platform_answers(self):
        platform = self.platform(start=False)
        program = self.program()
        program.wait_for_window()
        # The first load fails at once (nothing listens); the offline page then shows its colours.
        shown = harness.wait_until(lambda: self.background_is(OFFLINE_BACKGROUND), 60, interval=0.5)
        self.assertTrue(shown, "the offline page was not shown")
        self.screenshot("offline-page")
        self.assertTrue(program.running)
        platform.start()
        # The page retries every 10 seconds by itself.
        early = platform.wait_for_report(lambda r: r["kind"] == "early", timeout=60, program=program)
        self.assertEqual((early["page"], early["href"]), ("panel", Platform.PANEL_URL))
        platform.wait_for_report(lambda r: r["kind"] == "load", program=program)
        gone = harness.wait_until(lambda: not self.background_is(OFFLINE_BACKGROUND), 30, interval=0.5)
        self.assertTrue(gone, "the offline page stayed after the panel loaded")

    def background_is(self, colour):
        shot = self.screenshot("last-check")
        return shot is not None and harness.pixel(shot, *SAMPLE_POINT) == colour


if __name__ == "__main__":
    unittest.main()
