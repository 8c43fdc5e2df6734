"""End-to-end harness: the program `zorva` against the local HTTPS test platform, under Xvfb.

Python standard library only. CTest runs every module in a session of its own, with an X server,
a D-Bus session and a throw-away home (`tests/support/test-session.sh --display=1600x1000x24
python3 -m unittest -v <module>`), and with this environment:

    ZORVA_E2E_PROGRAM     path of the program built by tools/e2e-build.sh
    ZORVA_E2E_CERT        the test certificate (the only one the program and the harness trust)
    ZORVA_E2E_KEY         its key, for the platform
    ZORVA_E2E_SOURCE_DIR  the source tree (for tests/platform/server.py and tests/platform/pages)
    ZORVA_E2E_ARTEFACTS   folder for screenshots and logs kept after the run

The e2e build bakes in the platform origin https://127.0.0.1:47443, the other service host
localhost:47443 and the platform domain localhost, so the platform always listens on port 47443
of 127.0.0.1 and 127.0.0.2 and the modules run one after another.

API
---
E2ETestCase(unittest.TestCase)           base class; every process it starts is stopped after the test
    self.workdir                         fresh temporary folder of the test (removed afterwards)
    self.artefacts                       the test's artefact folder under the build tree
    self.platform(pages=None, start=True, default_pages=True) -> Platform
    self.program(*args, lang="en_US.UTF-8", env=None, path_prepend=(), shared_signin=False,
                 start=True) -> Program
    self.window_manager() -> WindowManager     openbox, for tests that need one
    self.secret_service() -> SecretService     gnome-keyring with an unlocked, empty login keyring
    self.screenshot(name) -> path               the whole X screen as PNG in self.artefacts
    self.stand_in(name, script) -> folder       an executable script `name` in a folder of its own,
                                                for Program(path_prepend=[folder])

Platform (tests/platform/server.py on 127.0.0.1 and 127.0.0.2, port 47443)
    ORIGIN, OTHER_HOST_ORIGIN ("https://127.0.0.2:47443"), SERVICE_ORIGIN ("https://localhost:47443"),
    PANEL_PATH ("/app/programming"), PANEL_URL (the program's compiled-in panel address)
    add_page(path, text)                 a file of the platform's pages folder ("app/x/index.html")
    page_text(path)                      the text of a file of that folder ("/e2e/probe.html")
    start(timeout=30), stop(), running   the platform may start late (after the program)
    reset(), log(), reports()            the control API, over HTTPS trusting only the test cert
    respond(path, status=200, body="", headers=None, times=1, **more)   queue a scripted answer
    queue_step(page_path, **step)        a step for the test driver of the page at page_path:
                                         await_message=type (await_ms=20000), session={key: text},
                                         post=[message, ...] (to the page's own window),
                                         invoke=cmd, args={...}, calls=[{"cmd", "args"}, ...],
                                         report=note, navigate=url, replace=url (carried out in
                                         this order); more=True asks for a further step afterwards
    wait_for_report(predicate, timeout=60, since=0, program=None) -> report
    wait_for_reports(predicate, count, timeout=60, since=0, program=None) -> [report, ...]
    wait_for_log(predicate, timeout=60, program=None) -> entry
    Passing program= makes a wait fail at once, with the program's error output, if it ended.

    Reports of the pages under tests/platform/pages (driver /e2e/driver.js):
      {"kind": "early", ...}   from the page's first script: href, title, referrer, panel_url,
                               boot_lang, desktop, bridge_installed, scope_guard (values of the
                               injected globals, null when unset), scope_target and shell (typeof)
      {"kind": "load", ...}    at the load event: href, title, referrer, navigation, scope_guard
      {"kind": "invoke", ...}  outcome of a queued command call: cmd, outcome ("resolved" with
                               value, or "rejected" with error and error_type, the typeof)
      {"kind": "message", ...} a message the page received (not one it posts): data, origin
      {"kind": "step", ...}    note: a step's report, or "no <type>" when await_message timed out
      {"kind": "settled"}      2 s after load: the page is still shown
      every report carries "page" (panel, launcher, probe), "load" (one id per page load) and "href".

Program (the program with a fresh HOME and XDG folders, its own process group)
    Environment: DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS of the harness; HOME,
    XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (0700) and ZORVA_SIGNIN_DIR in
    the program's own folder; PATH (path_prepend first); LANG=lang and no LC_* variables;
    NO_AT_BRIDGE=1; ZORVA_SHARED_SIGNIN=0 unless shared_signin=True (start a secret_service() then);
    env= adds or overrides variables (a value None removes one).
    start(), stop(timeout=15), wait(timeout=30) -> exit code, exit_code, running, pid
    stdout(), stderr()                   what it wrote (kept in files under its folder)
    process_ids()                        the program and every process it started (same group)
    windows() -> [window id]             its visible X windows (xdotool search --pid)
    window_title(window) -> str          _NET_WM_NAME, decoded from its exact UTF-8 bytes
    wait_for_window(predicate=None, timeout=60) -> (window, title)

Helpers: window_title_bytes(window), window_property(window, name) -> xprop text,
window_size(window) -> (width, height), screenshot(path), pixel(png, x, y) -> (r, g, b),
wait_until(condition, timeout, interval=0.05) -> the first truthy result of condition (or the last).
"""

import ctypes
import json
import os
import shutil
import signal
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

PORT = 47443
PR_SET_PDEATHSIG = 1
TEST_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "test-session.sh")
_libc = ctypes.CDLL(None, use_errno=True)


def _required_environment(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest("%s is not set: run the end-to-end tests through ctest in build-e2e" % name)
    return value


def program_path():
    return _required_environment("ZORVA_E2E_PROGRAM")


def certificate_paths():
    return _required_environment("ZORVA_E2E_CERT"), _required_environment("ZORVA_E2E_KEY")


def source_dir():
    return _required_environment("ZORVA_E2E_SOURCE_DIR")


def artefact_root():
    return os.environ.get("ZORVA_E2E_ARTEFACTS") or os.path.join(tempfile.gettempdir(), "zorva-e2e-artefacts")


def wait_until(condition, timeout, interval=0.05):
    """Calls condition until it gives something truthy or the time is up; gives the last result."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


def _start_in_own_group():
    # Runs in the child before exec: a session (and process group) of its own, and death with the
    # harness, so that a test run that is killed leaves nothing behind.
    os.setsid()
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class ProcessGroup:
    """A child started in a process group of its own, so that it and all it starts can be ended."""

    def __init__(self, argv, env=None, stdout=None, stderr=None, stdin=subprocess.DEVNULL, cwd=None):
        self.argv = list(argv)
        self.popen = subprocess.Popen(self.argv, env=env, stdout=stdout, stderr=stderr, stdin=stdin,
                                      cwd=cwd, preexec_fn=_start_in_own_group)
        self.pid = self.popen.pid

    @property
    def running(self):
        return self.popen.poll() is None

    def members(self):
        """The process ids of the group that still exist (zombies included)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.getpgid(int(entry)) == self.pid:
                    found.append(int(entry))
            except (ProcessLookupError, PermissionError):
                continue
        return found

    def _signal_group(self, signal_number):
        try:
            os.killpg(self.pid, signal_number)
        except (ProcessLookupError, PermissionError):
            pass

    def stop(self, timeout=15):
        """Ends the whole group: SIGTERM first, SIGKILL for what is left after the timeout."""
        if self.running:
            self._signal_group(signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        self._signal_group(signal.SIGKILL)
        try:
            self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        # Helpers the program started may outlive it briefly; the group is gone once they are.
        wait_until(lambda: not [pid for pid in self.members() if pid != self.pid], timeout)
        return self.popen.returncode


class Platform:
    ORIGIN = "https://127.0.0.1:%d" % PORT
    OTHER_HOST_ORIGIN = "https://127.0.0.2:%d" % PORT
    SERVICE_ORIGIN = "https://localhost:%d" % PORT
    PANEL_PATH = "/app/programming"
    PANEL_URL = ORIGIN + PANEL_PATH + "?standalone=1&sv=1.0.0.8"
    STEP_PREFIX = "/__e2e/next"

    def __init__(self, workdir, pages=None, default_pages=True):
        self.workdir = workdir
        self.pages_dir = os.path.join(workdir, "pages")
        self.cert, self.key = certificate_paths()
        self.server = None
        self.output_path = os.path.join(workdir, "platform.log")
        if default_pages:
            shutil.copytree(os.path.join(source_dir(), "tests", "platform", "pages"), self.pages_dir, symlinks=True)
        else:
            os.makedirs(self.pages_dir)
        for path, text in (pages or {}).items():
            self.add_page(path, text)
        self._tls = ssl.create_default_context(cafile=self.cert)

    def add_page(self, path, text):
        target = os.path.join(self.pages_dir, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as page:
            page.write(text)

    def page_text(self, path):
        with open(os.path.join(self.pages_dir, path.lstrip("/")), encoding="utf-8") as page:
            return page.read()

    @property
    def running(self):
        return self.server is not None and self.server.running

    def start(self, timeout=30):
        """Starts the platform and waits for its "listening" line; a port still held by a platform
        that is ending is waited for."""
        server_script = os.path.join(source_dir(), "tests", "platform", "server.py")
        with open(self.output_path, "w") as output:
            self.server = ProcessGroup(
                [sys.executable, server_script, "--cert", self.cert, "--key", self.key, "--port", str(PORT),
                 "--host", "127.0.0.1", "--host", "127.0.0.2", "--pages", self.pages_dir,
                 "--wait-for-port", str(timeout)],
                stdout=output, stderr=subprocess.STDOUT)
        wait_until(lambda: self._listening() or not self.server.running, timeout + 5)
        if not self._listening():
            self.stop()
            with open(self.output_path) as log:
                raise RuntimeError("the test platform did not start:\n" + log.read())
        return self

    def _listening(self):
        try:
            with open(self.output_path) as log:
                return any(line.startswith("listening ") for line in log)
        except OSError:
            return False

    def stop(self):
        if self.server is not None:
            self.server.stop()
            self.server = None

    def request(self, method, path, body=None, origin=None, timeout=30):
        """One HTTPS request; gives (status, body bytes)."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request((origin or self.ORIGIN) + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, context=self._tls, timeout=timeout) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def _control(self, method, path, body=None):
        status, answer = self.request(method, path, body)
        if status != 200:
            raise RuntimeError("%s %s answered %d: %r" % (method, path, status, answer[:200]))
        return json.loads(answer)

    def reset(self):
        return self._control("POST", "/__control/reset")

    def log(self):
        return self._control("GET", "/__control/log")

    def reports(self):
        return self._control("GET", "/__control/reports")

    def respond(self, path, status=200, body="", headers=None, times=1, **more):
        answer = {"path": path, "status": status, "body": body, "headers": headers or {}, "times": times}
        answer.update(more)
        return self._control("POST", "/__control/respond", answer)

    def queue_step(self, page_path, **step):
        """Queues one step for the next load of the page at page_path (steps of a page run in order)."""
        return self.respond(self.STEP_PREFIX + page_path, body=json.dumps(step),
                            headers={"Content-Type": "application/json", "Cache-Control": "no-store"})

    def _wait(self, fetch, pick, what, timeout, program):
        deadline = time.monotonic() + timeout
        while True:
            found = pick(fetch())
            if found is not None:
                return found
            if program is not None and not program.running:
                raise AssertionError("the program ended (exit code %s) while waiting for %s; its error output:\n%s"
                                     % (program.exit_code, what, program.stderr()[-4000:]))
            if time.monotonic() >= deadline:
                raise AssertionError("timed out after %.0f s waiting for %s; reports so far:\n%s"
                                     % (timeout, what, json.dumps(self.reports(), indent=1)[-6000:]))
            time.sleep(0.05)

    def wait_for_reports(self, predicate, count, timeout=60, since=0, program=None):
        def pick(reports):
            matching = [report for report in reports[since:] if predicate(report)]
            return matching[:count] if len(matching) >= count else None
        return self._wait(self.reports, pick, "%d matching report(s)" % count, timeout, program)

    def wait_for_report(self, predicate, timeout=60, since=0, program=None):
        return self.wait_for_reports(predicate, 1, timeout, since, program)[0]

    def wait_for_log(self, predicate, timeout=60, program=None):
        def pick(entries):
            return next((entry for entry in entries if predicate(entry)), None)
        return self._wait(self.log, pick, "a matching request", timeout, program)


def window_title_bytes(window):
    """The exact bytes of a window's _NET_WM_NAME (None when it has none)."""
    answer = subprocess.run(["xprop", "-id", str(window), "-f", "_NET_WM_NAME", "8x", "_NET_WM_NAME"],
                            capture_output=True, text=True)
    line = answer.stdout.strip()
    if answer.returncode != 0 or "=" not in line:
        return None
    values = line.split("=", 1)[1].strip()
    if not values.startswith("0x"):
        return None
    return bytes(int(value.strip(), 16) for value in values.split(","))


def window_property(window, name):
    """xprop's text for one property of a window ("" when the window lacks it)."""
    answer = subprocess.run(["xprop", "-id", str(window), name], capture_output=True, text=True)
    text = answer.stdout.strip()
    return "" if answer.returncode != 0 or "not found" in text or "no such atom" in text else text


def window_size(window):
    """The inner size (width, height) of a window, or None."""
    answer = subprocess.run(["xdotool", "getwindowgeometry", str(window)], capture_output=True, text=True)
    for line in answer.stdout.splitlines():
        if "Geometry:" in line:
            width, height = line.split(":", 1)[1].strip().split("x")
            return int(width), int(height)
    return None


def screenshot(path):
    """Saves the whole X screen as PNG; gives the path, or None when the display cannot be read."""
    answer = subprocess.run(["import", "-window", "root", path], capture_output=True)
    return path if answer.returncode == 0 else None


def pixel(png, x, y):
    """The colour of one pixel of a PNG as (r, g, b) in 0..255."""
    answer = subprocess.run(["convert", png, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                            capture_output=True, text=True, check=True)
    # The last line reads "0,0: (r,g,b)  #RRGGBB  srgb(r,g,b)".
    colour = answer.stdout.strip().splitlines()[-1].split("#", 1)[1][:6]
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


class Program:
    """The program under test with a home of its own; everything it starts shares its process group."""

    def __init__(self, workdir, args=(), lang="en_US.UTF-8", env=None, path_prepend=(), shared_signin=False,
                 executable=None):
        self.args = list(args)
        self.folder = tempfile.mkdtemp(prefix="program-", dir=workdir)
        self.executable = executable or program_path()
        self.stdout_path = os.path.join(self.folder, "stdout.txt")
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        self.env = self._environment(lang, env or {}, path_prepend, shared_signin)
        self.group = None

    def _environment(self, lang, extra, path_prepend, shared_signin):
        home = os.path.join(self.folder, "home")
        folders = {
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.folder, "runtime"),
            "ZORVA_SIGNIN_DIR": os.path.join(self.folder, "signin"),
        }
        for path in folders.values():
            os.makedirs(path, exist_ok=True)
        os.chmod(folders["XDG_RUNTIME_DIR"], stat.S_IRWXU)
        env = {name: os.environ[name] for name in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")
               if name in os.environ}
        env.update(folders)
        env["PATH"] = os.pathsep.join(list(path_prepend) + [os.environ.get("PATH", "/usr/bin:/bin")])
        env["LANG"] = lang
        # GTK's accessibility bridge is not under test and would only add start-up work.
        env["NO_AT_BRIDGE"] = "1"
        # The credential store is only reached when a test has started one.
        if not shared_signin:
            env["ZORVA_SHARED_SIGNIN"] = "0"
        env.update(extra)
        return {name: value for name, value in env.items() if value is not None}

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.group = ProcessGroup([self.executable] + self.args, env=self.env, stdout=out, stderr=err,
                                      cwd=self.folder)
        return self

    @property
    def pid(self):
        return self.group.pid

    @property
    def running(self):
        return self.group is not None and self.group.running

    @property
    def exit_code(self):
        return None if self.group is None else self.group.popen.returncode

    def wait(self, timeout=30):
        return self.group.popen.wait(timeout)

    def stop(self, timeout=15):
        if self.group is not None:
            self.group.stop(timeout)

    def process_ids(self):
        return [] if self.group is None else self.group.members()

    def _read(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as stream:
                return stream.read()
        except OSError:
            return ""

    def stdout(self):
        return self._read(self.stdout_path)

    def stderr(self):
        return self._read(self.stderr_path)

    def windows(self):
        answer = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                                capture_output=True, text=True)
        return [int(line) for line in answer.stdout.split()]

    def window_title(self, window):
        title = window_title_bytes(window)
        return None if title is None else title.decode("utf-8", errors="replace")

    def wait_for_window(self, predicate=None, timeout=60):
        """The first visible window of the program whose title satisfies predicate (any title if None)."""
        def find():
            for window in self.windows():
                title = self.window_title(window)
                if title is not None and (predicate is None or predicate(title)):
                    return window, title
            if not self.running:
                raise AssertionError("the program ended (exit code %s) before its window appeared:\n%s"
                                     % (self.exit_code, self.stderr()[-4000:]))
            return None
        found = wait_until(find, timeout, interval=0.1)
        if not found:
            titles = [self.window_title(window) for window in self.windows()]
            raise AssertionError("no matching window after %.0f s; window titles: %r" % (timeout, titles))
        return found


class WindowManager:
    """openbox on the test's X display."""

    def __init__(self, workdir):
        self.log_path = os.path.join(workdir, "openbox.log")
        self.group = None

    def start(self, timeout=30):
        with open(self.log_path, "wb") as log:
            self.group = ProcessGroup(["openbox", "--sm-disable"], stdout=log, stderr=subprocess.STDOUT)
        if not wait_until(self._managing, timeout, interval=0.1):
            raise RuntimeError("openbox did not take the screen")
        return self

    def _managing(self):
        answer = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        return "window id" in answer.stdout

    def stop(self):
        if self.group is not None:
            self.group.stop()


class SecretService:
    """gnome-keyring's Secret Service on the test's D-Bus session, with an unlocked, empty login keyring
    in folders of its own. The password only unlocks that throw-away keyring."""

    def __init__(self, workdir):
        self.folder = tempfile.mkdtemp(prefix="keyring-", dir=workdir)
        self.pid = None

    def start(self, timeout=30):
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise unittest.SkipTest("no D-Bus session")
        # The daemon keeps the starter's error stream, so it goes to a file rather than a pipe.
        log_path = os.path.join(self.folder, "start.log")
        with open(log_path, "w") as log:
            answer = subprocess.run([TEST_SESSION, "--start-secret-service", self.folder], stdout=subprocess.PIPE,
                                    stderr=log, text=True, timeout=timeout)
        pid = answer.stdout.strip()
        if answer.returncode != 0 or not pid.isdigit():
            with open(log_path) as log:
                raise RuntimeError("the Secret Service did not appear on the session bus:\n" + log.read())
        self.pid = int(pid)
        return self

    def stop(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if not wait_until(lambda: not os.path.exists("/proc/%d" % self.pid), 10):
                try:
                    os.kill(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.pid = None


def _safe_name(text):
    return "".join(c if c.isalnum() or c in "-_." else "_" for c in text)


class E2ETestCase(unittest.TestCase):
    """Gives each test a fresh folder and stops everything the test started, newest first."""

    def setUp(self):
        program_path()
        self.workdir = tempfile.mkdtemp(prefix="zorva-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.artefacts = os.path.join(artefact_root(), _safe_name(self.id()))
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts)
        self._programs = []

    def platform(self, pages=None, start=True, default_pages=True):
        platform = Platform(self.workdir, pages, default_pages)
        self.addCleanup(self._keep_platform_log, platform)
        self.addCleanup(platform.stop)
        if start:
            platform.start()
        return platform

    def program(self, *args, start=True, **options):
        program = Program(self.workdir, args, **options)
        self.addCleanup(self._finish_program, program)
        if start:
            program.start()
        return program

    def window_manager(self):
        manager = WindowManager(self.workdir)
        self.addCleanup(manager.stop)
        return manager.start()

    def secret_service(self):
        service = SecretService(self.workdir)
        self.addCleanup(service.stop)
        return service.start()

    def screenshot(self, name):
        return screenshot(os.path.join(self.artefacts, _safe_name(name) + ".png"))

    def stand_in(self, name, script):
        folder = tempfile.mkdtemp(prefix="stand-in-", dir=self.workdir)
        path = os.path.join(folder, name)
        with open(path, "w") as stand_in:
            stand_in.write(script)
        os.chmod(path, 0o755)
        return folder

    def _finish_program(self, program):
        if program.group is None:
            return
        if program.running:
            self.screenshot("program-%d-at-end" % program.pid)
        program.stop()
        leftovers = program.process_ids()
        for name, path in (("stdout", program.stdout_path), ("stderr", program.stderr_path)):
            if os.path.exists(path):
                shutil.copy(path, os.path.join(self.artefacts, "program-%d.%s.txt" % (program.pid, name)))
        self.assertEqual(leftovers, [], "processes of the program outlived it")

    def _keep_platform_log(self, platform):
        if os.path.exists(platform.output_path):
            shutil.copy(platform.output_path, os.path.join(self.artefacts, "platform.log"))
