"""The self-update commands on the real web engine: the panel page hands a downloaded installer to
the program in base64 pieces, hears every progress event, asks for the install, and the program
starts the installer and ends shortly after."""

import hashlib
import json
import math
import os
import random
import tempfile
import threading
import time
import unittest

import harness
from harness import Platform

SIZE = 5 * 1024 * 1024
PIECE = 64 * 1024
SOURCE = "/e2e2/installer.bin"
# The program ends 0.9 s after the installer started; the bounds leave room for a slow machine.
EARLIEST_EXIT_S = 0.7
LATEST_EXIT_S = 30
# The stages at which the page gives up and reports the error.
FAILED_STAGES = ("setup", "listen", "begin", "chunk")


def installer_bytes(record_path):
    """A shell script that writes the path it was started as into record_path and ends, padded with
    fixed pseudo-random bytes (every byte value) to SIZE; the shell stops reading at its exit."""
    script = ("#!/bin/sh\nprintf '%%s\\n' \"$0\" > '%s'\nexit 0\n" % record_path).encode("utf-8")
    return script + random.Random(20240601).randbytes(SIZE - len(script))


def percent(received, total):
    # The program rounds halves away from zero, in double precision like this.
    exact = received / total * 100
    whole = math.floor(exact)
    return min(100, whole + 1 if exact - whole >= 0.5 else whole)


def progress_text(received, total):
    return '{"received":%d,"total":%d,"percent":%d}' % (received, total, percent(received, total))


def read_text(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read()
    except OSError:
        return None


def sha256_of(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


class ExitClock:
    """Notes the wall-clock time at which the program's process ends, however late one asks."""

    def __init__(self, program):
        self.exited_at = None
        self.thread = threading.Thread(target=self._wait, args=(program,), daemon=True)
        self.thread.start()

    def _wait(self, program):
        program.group.popen.wait()
        self.exited_at = time.time()

    def wait(self, timeout):
        self.thread.join(timeout)
        return self.exited_at


class UpdateTest(harness.E2ETestCase):
    def wait_for_stage(self, platform, program, stage, timeout=120):
        """The page's report of that stage, or of the stage at which it failed. The program may end
        right after a report, so its end only fails the wait when the report never came."""
        def pick():
            return next((r for r in platform.reports() if r.get("kind") == "update"
                         and r.get("stage") in (stage,) + FAILED_STAGES), None)
        deadline = time.monotonic() + timeout
        found = pick()
        while found is None and program.running and time.monotonic() < deadline:
            time.sleep(0.05)
            found = pick()
        found = found or pick()
        if found is None:
            self.fail("no %s report (exit code %s); reports:\n%s\nerror output:\n%s"
                      % (stage, program.exit_code, json.dumps(platform.reports(), indent=1)[-4000:],
                         program.stderr()[-4000:]))
        self.assertEqual(found["stage"], stage, "the page reports a failure: %r" % (found,))
        return found

    def hand_over_and_install(self, filename):
        """Runs the whole update with an installer of that name; gives (install report, exit time,
        the file's expected path, the bytes handed over, the record files)."""
        started_record = os.path.join(self.workdir, "installer-started.txt")
        opened_record = os.path.join(self.workdir, "xdg-open-arguments.txt")
        xdg_open = self.stand_in("xdg-open", "#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % opened_record)
        installer = installer_bytes(started_record)

        platform = self.platform()
        with open(os.path.join(platform.pages_dir, SOURCE.lstrip("/")), "wb") as stream:
            stream.write(installer)
        platform.add_page("app/programming/index.html", platform.page_text("/e2e2/update.html"))
        platform.queue_step(Platform.PANEL_PATH, filename=filename, source=SOURCE, piece=PIECE)

        temp = tempfile.mkdtemp(prefix="tmp-", dir=self.workdir)
        expected_path = os.path.join(temp, "zorva-update", filename)
        program = self.program(env={"TMPDIR": temp}, path_prepend=[xdg_open])
        clock = ExitClock(program)

        progress = self.wait_for_stage(platform, program, "progress")
        self.assertEqual(progress["path"], expected_path)
        self.assertEqual(progress["total"], SIZE)
        received = [min(SIZE, PIECE * (index + 1)) for index in range(math.ceil(SIZE / PIECE))]
        self.assertEqual(progress["answers"], received)
        # One event per piece, in order; the exact texts also fix the members' order.
        self.assertEqual(len(progress["events"]), len(received))
        self.assertEqual(progress["events"], [progress_text(count, SIZE) for count in received])
        last = json.loads(progress["events"][-1])
        self.assertEqual((last["received"], last["total"], last["percent"]), (SIZE, SIZE, 100))

        install = self.wait_for_stage(platform, program, "install")
        exited_at = clock.wait(LATEST_EXIT_S + 30)
        self.assertTrue(install["ok"], install)
        self.assertEqual(install["value"], expected_path)
        self.assertIsNotNone(exited_at, "the program did not end after the install")
        self.assertEqual(program.exit_code, 0, program.stderr()[-4000:])
        delay = exited_at - install["answered_at"] / 1000.0
        self.assertGreaterEqual(delay, EARLIEST_EXIT_S, "the program ended too soon after the install answer")
        self.assertLess(delay, LATEST_EXIT_S)

        self.assertEqual(os.path.getsize(expected_path), SIZE)
        self.assertEqual(sha256_of(expected_path), hashlib.sha256(installer).hexdigest())
        return expected_path, started_record, opened_record

    def test_an_appimage_is_started_itself(self):
        path, started, opened = self.hand_over_and_install("Zorva-Setup-2.0.AppImage")
        self.assertEqual(harness.wait_until(lambda: read_text(started), 30), path + "\n")
        self.assertIsNone(read_text(opened), "an AppImage is not opened through xdg-open")

    def test_a_deb_package_is_opened_through_xdg_open(self):
        path, started, opened = self.hand_over_and_install("zorva-setup_2.0_amd64.deb")
        self.assertEqual(harness.wait_until(lambda: read_text(opened), 30), path + "\n")
        self.assertIsNone(read_text(started), "a package is not started itself")


if __name__ == "__main__":
    unittest.main()
