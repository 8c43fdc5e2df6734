"""The shared sign-in in the real web engine with the real Secret Service: the start-up ticket
hand-off, the page's sign-in commands, a sign-out made by another process, and forget_here."""

import json
import os
import secrets
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import harness
from harness import Platform

VAULT_SERVICE = os.environ.get("ZORVA_E2E_SIGNIN_VAULT_SERVICE", "example.zorva.signin")
LINE_PREFIX = "[zorva-signin] "
HAND_OFF_LINE = "start: shared session \u2192 ticket hand-off"
ELSEWHERE_LINE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
PANEL_QUERY = "standalone=1&sv=1.0.0.8"


def secret_value(kind):
    """A token of the test, unique per run, so finding it anywhere it must not be is certain."""
    return "e2e-%s-%s" % (kind, secrets.token_hex(12))


def header(entry, name):
    return next((value for key, value in entry["headers"].items() if key.lower() == name.lower()), None)


def has_session_cookie(entry):
    return "zorva_session=" in (header(entry, "Cookie") or "")


def signin_lines(program):
    return [line[len(LINE_PREFIX):] for line in program.stderr().splitlines() if line.startswith(LINE_PREFIX)]


def is_panel_request(entry):
    return entry["method"] == "GET" and entry["path"] == Platform.PANEL_PATH


def vault_secret():
    answer = subprocess.run(["secret-tool", "lookup", "service", VAULT_SERVICE, "account", "shared"],
                            capture_output=True, text=True, timeout=30)
    return answer.stdout.strip() if answer.returncode == 0 and answer.stdout.strip() else None


class SharedSigninTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.secrets = []
        self.programs = []
        # One sign-in folder for every process of the test, as the maker's applications share it.
        self.signin_dir = tempfile.mkdtemp(prefix="signin-", dir=self.workdir)
        self.secret_service()
        self.addCleanup(self.check_no_secret_was_written)

    def secret(self, kind):
        value = secret_value(kind)
        self.secrets.append(value)
        return value

    def run_program(self, *args, **options):
        program = self.program(*args, shared_signin=True, env={"ZORVA_SIGNIN_DIR": self.signin_dir}, **options)
        self.programs.append(program)
        return program

    def check_no_secret_was_written(self):
        for program in self.programs:
            written = program.stderr() + program.stdout()
            for value in self.secrets:
                self.assertNotIn(value, written, "a token or ticket reached the output of %s" % program.args)
            self.assertNotIn("/api/sso/session", written, "a hand-over address reached the output")

    def store_record(self):
        refresh_token = self.secret("stored-refresh")
        record = {"v": 1, "user_id": "e2e_user", "refresh_token": refresh_token, "updated_at": 1700000000000}
        subprocess.run(["secret-tool", "store", "--label=x", "service", VAULT_SERVICE, "account", "shared"],
                       input=json.dumps(record).encode("utf-8"), check=True, timeout=30)
        return refresh_token

    def script_mint(self, platform):
        platform.respond("/api/sso/ticket", body=json.dumps({"ticket": self.secret("mint-ticket")}))
        platform.respond("/api/sso/client-session", body=json.dumps({
            "user": {"id": "e2e_page_user"}, "token": self.secret("session-access"),
            "refreshToken": self.secret("session-refresh")}))

    def start_signed_in(self, steps=(), mint=False):
        """A stored record and a platform that rotates it and issues a ticket (then, with mint, the
        answers of one mint); the steps run at the panel's first loads. Gives the platform, the
        program, the ticket and the rotated refresh token once the panel has loaded."""
        stored_refresh = self.store_record()
        platform = self.platform()
        ticket = self.secret("startup-ticket")
        rotated_refresh = self.secret("rotated-refresh")
        platform.respond("/api/auth/refresh", body=json.dumps(
            {"token": self.secret("fresh-access"), "refreshToken": rotated_refresh}))
        platform.respond("/api/sso/ticket", body=json.dumps({"ticket": ticket}))
        if mint:
            self.script_mint(platform)
        for step in steps:
            platform.queue_step(Platform.PANEL_PATH, **step)
        program = self.run_program()
        platform.wait_for_report(lambda r: r["kind"] == "load" and r["page"] == "panel", program=program)
        refreshes = [entry for entry in platform.log() if entry["path"] == "/api/auth/refresh"]
        self.assertEqual(json.loads(refreshes[0]["body"])["refreshToken"], stored_refresh)
        return platform, program, ticket, rotated_refresh

    def wait_for_lines(self, program, count, timeout=30):
        lines = harness.wait_until(lambda: len(signin_lines(program)) >= count and signin_lines(program), timeout)
        self.assertTrue(lines and len(lines) >= count, "sign-in lines so far: %r" % signin_lines(program))
        return lines

    def test_start_opens_the_hand_over_address_and_keeps_the_rotated_record(self):
        platform, program, ticket, rotated_refresh = self.start_signed_in()

        gets = [entry for entry in platform.log() if entry["method"] == "GET"]
        first = gets[0]
        self.assertEqual(first["path"], "/api/sso/session")
        query = urllib.parse.parse_qs(first["query"])
        self.assertEqual(query["ticket"], [ticket])
        self.assertEqual(query["next"], [Platform.PANEL_PATH + "?" + PANEL_QUERY])
        # The platform's session cookie reached the panel page the hand-over redirected to.
        self.assertTrue(has_session_cookie(next(entry for entry in gets if is_panel_request(entry))))

        early = platform.wait_for_report(lambda r: r["kind"] == "early" and r["page"] == "panel", program=program)
        self.assertEqual(early["href"], Platform.PANEL_URL)
        self.assertEqual(early["panel_url"], Platform.PANEL_URL)

        self.assertEqual(json.loads(vault_secret())["refresh_token"], rotated_refresh)
        self.assertEqual(signin_lines(program), [HAND_OFF_LINE])

    def test_minted_record_is_seen_by_another_instance_and_a_sign_out_elsewhere_clears_the_window(self):
        mint_step = {"calls": [{"cmd": "zorva_signin_mint", "args": {"access": self.secret("page-access")}},
                               {"cmd": "zorva_signin_state"}]}
        platform, program, _, _ = self.start_signed_in([mint_step], mint=True)
        minted, state = platform.wait_for_reports(lambda r: r["kind"] == "invoke", 2, program=program)
        self.assertEqual((minted["cmd"], minted["outcome"], minted["value"]), ("zorva_signin_mint", "resolved", True))
        self.assertEqual((state["cmd"], state["outcome"], state["value"]),
                         ("zorva_signin_state", "resolved", {"signed_in": True}))
        self.assertEqual(json.loads(vault_secret())["user_id"], "e2e_page_user")

        other = self.run_program("--zorva-signin-state")
        self.assertEqual(other.wait(), 0)
        self.assertEqual(other.stdout(), "shared sign-in: signed in\n")

        log_before = len(platform.log())
        reports_before = len(platform.reports())
        signout = self.run_program("--zorva-signout")
        self.assertEqual(signout.wait(), 0)
        signed_out_at = time.monotonic()
        self.assertEqual(signout.stdout(), "shared sign-in: signed out (record removed)\n")

        back = platform.wait_for_report(lambda r: r["kind"] == "early" and r["page"] == "panel",
                                        since=reports_before, timeout=30, program=program)
        # The watcher checks every 1.5 s; the bound also covers clearing and loading the page.
        self.assertLess(time.monotonic() - signed_out_at, 10)
        self.assertEqual(back["href"], Platform.PANEL_URL)
        panel_again = next(entry for entry in platform.log()[log_before:] if is_panel_request(entry))
        self.assertFalse(has_session_cookie(panel_again), "the platform's cookie survived the sign-out elsewhere")
        self.assertEqual(signin_lines(program), [HAND_OFF_LINE, "mint: shared record written", ELSEWHERE_LINE])

    def test_forget_here_signs_out_clears_and_leaves_the_watcher_quiet(self):
        # The first panel load calls forget_here, whose navigation back to the panel drops its reply.
        platform, program, _, _ = self.start_signed_in([{"invoke": "zorva_signin_forget_here"}])
        self.wait_for_lines(program, 3)

        def panel_requests():
            return [entry for entry in platform.log() if is_panel_request(entry)]
        # The load that ran the step had the cookie; the return to the panel has none.
        requests = harness.wait_until(lambda: len(panel_requests()) >= 2 and panel_requests(), 30)
        self.assertTrue(requests, "the window did not return to the panel")
        self.assertTrue(has_session_cookie(requests[0]))
        self.assertFalse(has_session_cookie(requests[1]))
        self.assertEqual(requests[1]["query"], PANEL_QUERY)
        self.assertIsNone(vault_secret())

        # Two watcher ticks later nothing more has happened.
        time.sleep(3.5)
        self.assertEqual(signin_lines(program),
                         [HAND_OFF_LINE, "forget: record removed", "forget: this app clears its cookies now"])
        self.assertEqual(len(panel_requests()), 2)


if __name__ == "__main__":
    unittest.main()
