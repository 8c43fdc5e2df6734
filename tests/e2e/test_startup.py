"""The program's start: the panel page of the local platform, and the window title by language."""

import unittest

import harness
from harness import Platform

# Nineteen characters, 38 bytes of UTF-8: a kasra after the fifth letter and a zero-width
# non-joiner between the two words of the second part.
PERSIAN_TITLE = ("\u0622\u0645\u0648\u0632\u0634\u0650 "
                 "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc")
ENGLISH_TITLE = "Programming Tutor"


def is_early_panel_report(report):
    return report.get("kind") == "early" and report.get("page") == "panel"


class StartupTest(harness.E2ETestCase):
    def test_persian_title_is_exactly_the_thirty_eight_bytes(self):
        self.assertEqual(len(PERSIAN_TITLE), 19)
        self.assertEqual(len(PERSIAN_TITLE.encode("utf-8")), 38)

    def test_starts_on_the_panel_page(self):
        platform = self.platform()
        program = self.program()
        early = platform.wait_for_report(is_early_panel_report, program=program)
        self.assertEqual(early["href"], Platform.PANEL_URL)
        first_page = platform.log()[0]
        self.assertEqual((first_page["method"], first_page["path"], first_page["query"]),
                         ("GET", Platform.PANEL_PATH, "standalone=1&sv=1.0.0.8"))
        platform.wait_for_report(lambda r: r["kind"] == "load" and r["page"] == "panel", program=program)
        self.screenshot("panel")

    def test_starts_on_the_panel_page_with_the_shared_signin_on_and_no_record(self):
        self.secret_service()
        platform = self.platform()
        program = self.program(shared_signin=True)
        early = platform.wait_for_report(is_early_panel_report, program=program)
        self.assertEqual(early["href"], Platform.PANEL_URL)
        self.assertEqual(early["panel_url"], Platform.PANEL_URL)

    def test_main_window_under_a_window_manager(self):
        self.window_manager()
        platform = self.platform()
        program = self.program()
        window, title = program.wait_for_window()
        platform.wait_for_report(lambda r: r["kind"] == "load" and r["page"] == "panel", program=program)
        self.assertEqual(title, ENGLISH_TITLE)
        self.assertIn("window state: Normal", harness.window_property(window, "WM_STATE"))
        self.assertEqual(harness.window_size(window), (1280, 800))
        self.assertIn("program specified minimum size: 480 by 360", harness.window_property(window, "WM_NORMAL_HINTS"))
        self.assertEqual(len(program.windows()), 1)
        self.screenshot("managed")

    def test_without_a_display_it_ends_with_the_shells_error(self):
        # GTK is started before the window backend is loaded; the backend's own start still
        # reports a missing display, in the shell's words.
        cases = [("no display named", None), ("a display that is not there", ":97")]
        for name, display in cases:
            with self.subTest(name):
                program = self.program(env={"DISPLAY": display, "WAYLAND_DISPLAY": None})
                self.assertEqual(program.wait(30), 1)
                # GTK may warn first, of a locale this machine lacks; the last line is ours.
                self.assertEqual(program.stderr().splitlines()[-1],
                                 "error while running zorva desktop shell: the window shell's backend could not "
                                 "start: Cannot open the display for the application's windows")

    def test_window_title_follows_the_ui_language(self):
        cases = [
            ("persian in iran", "fa_IR.UTF-8", PERSIAN_TITLE),
            ("persian without territory", "fa", PERSIAN_TITLE),
            ("english", "en_US.UTF-8", ENGLISH_TITLE),
            ("arabic", "ar_SA.UTF-8", ENGLISH_TITLE),
        ]
        platform = self.platform()
        for name, lang, title in cases:
            with self.subTest(name):
                program = self.program(lang=lang)
                window, _ = program.wait_for_window()
                # The title is set with the window; waiting for the page makes sure it is not changed later.
                platform.wait_for_report(lambda r: r["kind"] == "load" and r["page"] == "panel", program=program)
                self.assertEqual(harness.window_title_bytes(window), title.encode("utf-8"))
                self.screenshot("title-" + name)
                program.stop()
                platform.reset()


if __name__ == "__main__":
    unittest.main()
