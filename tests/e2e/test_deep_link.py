"""The first command-line argument as the start address (the deep link)."""

import unittest

import harness
from harness import Platform

PROBE = "/e2e/probe.html"


class DeepLinkTest(harness.E2ETestCase):
    def start_and_wait_for_first_page(self, platform, *args):
        program = self.program(*args)
        early = platform.wait_for_report(lambda r: r["kind"] == "early", program=program)
        return program, early

    def test_same_host_https_address_opens_that_page_as_given(self):
        platform = self.platform()
        cases = [
            ("path, query and fragment", Platform.ORIGIN + PROBE + "?from=deep-link&x=%41#part"),
            ("another panel path", Platform.ORIGIN + "/app/other/" + "?from=deep-link"),
        ]
        platform.add_page("app/other/index.html", platform.page_text(PROBE))
        for name, address in cases:
            with self.subTest(name):
                program, early = self.start_and_wait_for_first_page(platform, address)
                self.assertEqual(early["page"], "probe")
                self.assertEqual(early["href"], address)
                # The start address is the deep link itself, as given.
                self.assertEqual(early["panel_url"], address)
                program.stop()
                platform.reset()

    def test_other_first_arguments_open_the_panel_page(self):
        platform = self.platform()
        cases = [
            ("http on the panel host", ["http://127.0.0.1:47443" + PROBE]),
            ("https on another loopback host", [Platform.OTHER_HOST_ORIGIN + PROBE]),
            ("https on the other service host", [Platform.SERVICE_ORIGIN + PROBE]),
            ("a relative address", [PROBE]),
            ("not an address", ["--some-option"]),
            ("same-host address as the second argument", ["--some-option", Platform.ORIGIN + PROBE]),
        ]
        for name, args in cases:
            with self.subTest(name):
                program, early = self.start_and_wait_for_first_page(platform, *args)
                self.assertEqual((early["page"], early["href"]), ("panel", Platform.PANEL_URL))
                self.assertEqual(early["panel_url"], Platform.PANEL_URL)
                self.assertEqual([entry["path"] for entry in platform.log()][:1], [Platform.PANEL_PATH])
                program.stop()
                platform.reset()


if __name__ == "__main__":
    unittest.main()
