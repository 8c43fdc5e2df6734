"""What the injected scripts set before the page's own first script runs, boot language included."""

import os
import unittest

import harness
from harness import Platform

# A stand-in for the Windows registry tool: it writes its arguments to a file next to it, one
# per line, and prints the value line as the real tool would.
REG_STAND_IN = """#!/bin/sh
for argument in "$@"; do printf '%%s\\n' "$argument"; done > "$(dirname "$0")/arguments"
printf '\\nHKEY_CURRENT_USER\\\\Software\\\\zorva\\\\Zorva-programming\\n'
printf '    Installer Language    REG_DWORD    %s\\n\\n'
"""


def is_early_panel_report(report):
    return report.get("kind") == "early" and report.get("page") == "panel"


class PageGlobalsTest(harness.E2ETestCase):
    def test_globals_are_set_before_the_first_page_script(self):
        platform = self.platform()
        program = self.program()
        early = platform.wait_for_report(is_early_panel_report, program=program)
        self.assertEqual(early["panel_url"], Platform.PANEL_URL)
        # No registry tool on this system: no boot language.
        self.assertEqual(early["boot_lang"], "")
        self.assertIs(early["desktop"], True)
        self.assertIs(early["bridge_installed"], True)
        self.assertIs(early["scope_guard"], True)
        self.assertEqual(early["scope_target"], "function")
        self.assertEqual(early["shell"], "object")

    def test_boot_language_from_the_installer_language_value(self):
        platform = self.platform()
        cases = [
            ("persian", "1065", "fa"),
            ("english", "1033", "en"),
            ("arabic of another territory", "3073", "ar"),
            ("german", "1031", ""),
            ("printed in hexadecimal", "0x429", ""),
        ]
        for name, value, language in cases:
            with self.subTest(name):
                folder = self.stand_in("reg", REG_STAND_IN % value)
                program = self.program(path_prepend=[folder])
                early = platform.wait_for_report(is_early_panel_report, program=program)
                self.assertEqual(early["boot_lang"], language)
                with open(os.path.join(folder, "arguments")) as arguments:
                    self.assertEqual(arguments.read().splitlines(),
                                     ["query", "HKCU\\Software\\zorva\\Zorva-programming", "/v",
                                      "Installer Language"])
                program.stop()
                platform.reset()


if __name__ == "__main__":
    unittest.main()
