"""The window commands and the environment defaults, on the real web engine."""

import os
import unittest

import harness
from harness import Platform

PROBE = "/e2e/probe.html"


def invoke_report(cmd):
    return lambda r: r.get("kind") == "invoke" and r.get("cmd") == cmd


def early_report(page, href=None):
    return lambda r: r.get("kind") == "early" and r.get("page") == page and (href is None or r["href"] == href)


def environment_of(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as stream:
            entries = stream.read().split(b"\0")
    except OSError:
        return None
    return dict(entry.decode("utf-8", "replace").split("=", 1) for entry in entries if b"=" in entry)


class WindowCommandsTest(harness.E2ETestCase):
    def test_size_resizes_the_calling_window_and_unknown_ops_are_refused(self):
        platform = self.platform()
        platform.queue_step(Platform.PANEL_PATH, calls=[
            {"cmd": "zorva_window_ctl", "args": {"op": "size", "width": 900, "height": 600}},
            {"cmd": "zorva_window_ctl", "args": {"op": "Size"}},
        ])
        program = self.program()
        window, _ = program.wait_for_window()
        outcomes = platform.wait_for_reports(invoke_report("zorva_window_ctl"), 2, program=program)
        self.assertEqual((outcomes[0]["outcome"], outcomes[0]["value"]), ("resolved", None))
        self.assertEqual((outcomes[1]["outcome"], outcomes[1]["error"]), ("rejected", "zorva_window_ctl: unknown op"))
        self.assertEqual(harness.wait_until(lambda: harness.window_size(window) == (900, 600), 10), True,
                         "window size: %r" % (harness.window_size(window),))

    def test_open_window_opens_a_panel_host_page_that_returns_to_the_panel(self):
        platform = self.platform()
        address = Platform.ORIGIN + PROBE + "?opened=1"
        platform.queue_step(Platform.PANEL_PATH, calls=[
            {"cmd": "zorva_open_window", "args": {"url": address, "label": "game 1!", "title": "Game"}},
            {"cmd": "zorva_open_window", "args": {"url": address, "label": "main"}},
            {"cmd": "zorva_open_window", "args": {"url": Platform.OTHER_HOST_ORIGIN + PROBE}},
        ])
        program = self.program()
        outcomes = platform.wait_for_reports(invoke_report("zorva_open_window"), 3, program=program)
        self.assertEqual([o["outcome"] for o in outcomes], ["resolved", "resolved", "rejected"])
        self.assertEqual(outcomes[2]["error"], "zorva_open_window: foreign host refused")

        early = platform.wait_for_report(early_report("probe", address), program=program)
        # The further window's page carries the panel address, not the address it opened.
        self.assertEqual(early["panel_url"], Platform.PANEL_URL)
        self.assertIsNone(early["boot_lang"])
        window, _ = program.wait_for_window(lambda title: title == "Game")
        # "main" brought the main window forward and opened nothing: two windows in all.
        self.assertEqual(len(program.windows()), 2)

    def test_open_app_window_starts_an_instance_on_the_parsed_address(self):
        platform = self.platform()
        given = Platform.ORIGIN + "/e2e/./probe.html?instance=2"
        parsed = Platform.ORIGIN + PROBE + "?instance=2"
        platform.queue_step(Platform.PANEL_PATH, invoke="zorva_open_app_window", args={"url": given})
        program = self.program()
        outcome = platform.wait_for_report(invoke_report("zorva_open_app_window"), program=program)
        self.assertEqual((outcome["outcome"], outcome["value"]), ("resolved", None))
        # The new instance takes the parsed address as its deep link and start address.
        early = platform.wait_for_report(early_report("probe", parsed), program=program)
        self.assertEqual(early["panel_url"], parsed)


class EnvironmentDefaultsTest(harness.E2ETestCase):
    def web_engine_environments(self, program):
        platform_ready = lambda r: r.get("kind") == "load" and r.get("page") == "panel"
        self.platform_under_test.wait_for_report(platform_ready, program=program)
        environments = [environment_of(pid) for pid in program.process_ids() if pid != program.pid]
        return [env for env in environments if env is not None]

    def test_absent_variables_are_one_and_present_ones_keep_their_value(self):
        self.platform_under_test = self.platform()
        cases = [
            ("absent", {}, "1"),
            ("present and empty", {"WEBKIT_DISABLE_DMABUF_RENDERER": ""}, ""),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                program = self.program(env=env)
                children = self.web_engine_environments(program)
                self.assertTrue(children, "the program started no child process")
                for child in children:
                    self.assertEqual(child.get("WEBKIT_DISABLE_DMABUF_RENDERER"), expected)
                    self.assertEqual(child.get("WEBKIT_DISABLE_COMPOSITING_MODE"), "1")
                program.stop()
                self.platform_under_test.reset()


if __name__ == "__main__":
    unittest.main()
