"""The own-page check of the ready and gate commands, and the access check, as page script sees them
through window.__ZORVA_SHELL__.invoke."""

import unittest

import harness
from harness import Platform

PROBE = "/e2e/probe.html"
NOT_OWN_READY = "ready: not the application's own page"
NOT_OWN_GATE = "gate: not the application's own page"


def not_allowed(name):
    return "Command %s not allowed by ACL" % name


class OwnPageCommandsTest(harness.E2ETestCase):
    def outcomes_on(self, platform, page_origin, cmds):
        """Starts on the panel, sends the main window to the probe page of page_origin (None: stays on
        the panel) and calls cmds there one after another; gives the outcome reports in order."""
        calls = [{"cmd": cmd, "args": {}} for cmd in cmds]
        if page_origin is None:
            platform.queue_step(Platform.PANEL_PATH, calls=calls)
        else:
            platform.queue_step(Platform.PANEL_PATH, navigate=page_origin + PROBE)
            platform.queue_step(PROBE, calls=calls)
        program = self.program()
        outcomes = platform.wait_for_reports(lambda r: r.get("kind") == "invoke", len(cmds), program=program)
        self.assertEqual([outcome["cmd"] for outcome in outcomes], list(cmds))
        expected_page = "panel" if page_origin is None else "probe"
        self.assertEqual({outcome["page"] for outcome in outcomes}, {expected_page})
        program.stop()
        platform.reset()
        return outcomes

    def assert_rejected(self, outcome, error):
        self.assertEqual((outcome["cmd"], outcome["outcome"], outcome.get("error")),
                         (outcome["cmd"], "rejected", error))
        # The page gets the error text itself, not an Error object.
        self.assertEqual(outcome["error_type"], "string")

    def test_ready_and_gate_answer_null_on_the_panel_page(self):
        platform = self.platform()
        for outcome in self.outcomes_on(platform, None, ["zorva_app_ready", "zorva_gate_open", "zorva_gate_show"]):
            self.assertEqual((outcome["cmd"], outcome["outcome"], outcome["value"]), (outcome["cmd"], "resolved", None))

    def test_ready_and_gate_refuse_a_page_of_another_host_in_the_main_window(self):
        platform = self.platform()
        # The other service's host passes the access check, but it is not the panel's host.
        outcomes = self.outcomes_on(platform, Platform.SERVICE_ORIGIN,
                                    ["zorva_app_ready", "zorva_gate_open", "zorva_gate_show"])
        self.assert_rejected(outcomes[0], NOT_OWN_READY)
        self.assert_rejected(outcomes[1], NOT_OWN_GATE)
        self.assert_rejected(outcomes[2], NOT_OWN_GATE)

    def test_access_check_refuses_hosts_outside_the_platform(self):
        platform = self.platform()
        outcomes = self.outcomes_on(platform, Platform.OTHER_HOST_ORIGIN, ["zorva_app_ready", "zorva_gate_open"])
        self.assert_rejected(outcomes[0], not_allowed("zorva_app_ready"))
        self.assert_rejected(outcomes[1], not_allowed("zorva_gate_open"))

    def test_access_check_refuses_names_that_are_no_command(self):
        platform = self.platform()
        names = ["zorva_app_readyX", "Zorva_app_ready", "zorva_app_ready "]
        for name, outcome in zip(names, self.outcomes_on(platform, None, names)):
            self.assert_rejected(outcome, not_allowed(name))

    def test_admitted_names_without_a_command_get_the_unknown_command_error(self):
        platform = self.platform()
        names = ["vaxo_devtools", "vaxo_private_window", "vaxo_set_options"]
        for name, outcome in zip(names, self.outcomes_on(platform, None, names)):
            self.assertEqual(outcome["outcome"], "rejected")
            self.assertIn(name, outcome["error"])
            self.assertNotEqual(outcome["error"], not_allowed(name))


if __name__ == "__main__":
    unittest.main()
