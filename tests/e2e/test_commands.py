"""Commands called by page script through window.__ZORVA_SHELL__.invoke, as the page sees them."""

import unittest

import harness
from harness import Platform

PROBE = "/e2e/probe.html"


def invoke_report(cmd):
    return lambda r: r.get("kind") == "invoke" and r.get("cmd") == cmd


class AppReadyTest(harness.E2ETestCase):
    def outcome_on(self, platform, page_origin, cmd="zorva_app_ready"):
        """Starts on the panel, sends the main window to page_origin's probe page and calls cmd there."""
        if page_origin is None:
            platform.queue_step(Platform.PANEL_PATH, invoke=cmd)
        else:
            platform.queue_step(Platform.PANEL_PATH, navigate=page_origin + PROBE)
            platform.queue_step(PROBE, invoke=cmd)
        program = self.program()
        outcome = platform.wait_for_report(invoke_report(cmd), program=program)
        expected_page = "panel" if page_origin is None else "probe"
        self.assertEqual(outcome["page"], expected_page)
        program.stop()
        platform.reset()
        return outcome

    def test_answers_null_on_the_panel_page(self):
        platform = self.platform()
        outcome = self.outcome_on(platform, None)
        self.assertEqual((outcome["outcome"], outcome["value"]), ("resolved", None))

    def test_refuses_a_page_of_another_host_in_the_main_window(self):
        platform = self.platform()
        # The other service's host passes the access check, but it is not the panel's host.
        outcome = self.outcome_on(platform, Platform.SERVICE_ORIGIN)
        self.assertEqual((outcome["outcome"], outcome["error"]),
                         ("rejected", "ready: not the application's own page"))
        self.assertEqual(outcome["error_type"], "string")

    def test_access_check_refuses_hosts_outside_the_platform(self):
        platform = self.platform()
        outcome = self.outcome_on(platform, Platform.OTHER_HOST_ORIGIN)
        self.assertEqual((outcome["outcome"], outcome["error"]),
                         ("rejected", "Command zorva_app_ready not allowed by ACL"))

    def test_access_check_refuses_unknown_names_on_the_panel_page(self):
        platform = self.platform()
        for name in ("zorva_app_readyX", "Zorva_app_ready", "zorva_app_ready "):
            with self.subTest(name):
                outcome = self.outcome_on(platform, None, cmd=name)
                self.assertEqual((outcome["outcome"], outcome["error"]),
                                 ("rejected", "Command %s not allowed by ACL" % name))


if __name__ == "__main__":
    unittest.main()
