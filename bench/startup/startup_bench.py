#!/usr/bin/env python3
"""Whole-process start-up benchmark: the program `zorva` against `surf` on the same page.

For each run it starts the browser with a fresh home on the panel page of the local test platform
and measures
  - start-up time: from just before exec to the arrival, at the platform, of the page's report of
    its load event (both timestamps on this process's monotonic clock; the platform runs in this
    process), and to the report of the page's first script as a second figure;
  - peak memory: the sum of VmHWM (peak resident set) of every process of the run's process group
    (the browser and its WebKit network and web processes), read after the page has loaded and
    settled, and the peak of the summed VmRSS sampled every 20 ms as a second figure.
Runs alternate between the two programs (after one unmeasured warm-up run of each) under one X
server and D-Bus session. surf runs with -t (TLS errors ignored), since it cannot be told to trust
just the test certificate; the program trusts exactly that certificate (its e2e build).

    bench/startup/startup_bench.py [--program build-e2e/zorva] [--runs 10] [--settle 2] [--shared-signin]

By default the program runs with the shared sign-in off (ZORVA_SHARED_SIGNIN=0), as in the e2e
tests; --shared-signin turns it on against a fresh, empty gnome-keyring, so that the start-up
hand-off's look into the credential store is measured too.

Without a display it runs itself under xvfb-run and dbus-run-session. Needs the e2e build
(tools/e2e-build.sh build-e2e), which compiles in the platform address https://127.0.0.1:47443.
"""

import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

import harness  # noqa: E402  (the e2e harness: Program, ProcessGroup)

PANEL_URL = harness.Platform.PANEL_URL


def load_server_module():
    spec = importlib.util.spec_from_file_location("zorva_test_platform",
                                                  os.path.join(TOP, "tests", "platform", "server.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class TimedPlatform:
    """The local test platform inside this process, stamping each report as it arrives."""

    def __init__(self, cert, key):
        server = load_server_module()
        outer = self
        self.arrivals = []
        self.lock = threading.Lock()

        class TimedState(server.PlatformState):
            def add_report(self, report):
                arrived = time.monotonic()
                with outer.lock:
                    outer.arrivals.append((arrived, report))
                super().add_report(report)

        arguments = argparse.Namespace(host=["127.0.0.1", "127.0.0.2"], port=harness.PORT)
        context = server.ssl.SSLContext(server.ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["http/1.1"])
        state = TimedState(os.path.join(TOP, "tests", "platform", "pages"))
        self.servers, _ = server.start_servers(arguments, state, context)
        for instance in self.servers:
            threading.Thread(target=instance.serve_forever, daemon=True).start()

    def clear(self):
        with self.lock:
            self.arrivals.clear()

    def first(self, kind, page="panel"):
        with self.lock:
            for arrived, report in self.arrivals:
                if report.get("kind") == kind and report.get("page") == page:
                    return arrived
        return None

    def stop(self):
        for instance in self.servers:
            instance.shutdown()
            instance.server_close()


def status_field_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


class Run:
    def __init__(self, name, seconds_to_load, seconds_to_first_script, peak_hwm_kib, peak_rss_kib, processes):
        self.name = name
        self.seconds_to_load = seconds_to_load
        self.seconds_to_first_script = seconds_to_first_script
        self.peak_hwm_kib = peak_hwm_kib
        self.peak_rss_kib = peak_rss_kib
        self.processes = processes


def run_once(name, argv_tail, executable, platform, settle, timeout, workdir, shared_signin):
    platform.clear()
    program = harness.Program(workdir, argv_tail, executable=executable, shared_signin=shared_signin)
    peak_rss = 0
    started = time.monotonic()
    program.start()
    try:
        loaded = None
        settle_until = None
        while True:
            members = program.process_ids()
            peak_rss = max(peak_rss, sum(status_field_kib(pid, "VmRSS") for pid in members))
            now = time.monotonic()
            if loaded is None:
                loaded = platform.first("load")
                if loaded is not None:
                    settle_until = loaded + settle
            if settle_until is not None and now >= settle_until:
                break
            if not program.running:
                raise RuntimeError("%s ended before its page loaded:\n%s" % (name, program.stderr()[-2000:]))
            if now - started > timeout:
                raise RuntimeError("%s: no load report within %.0f s" % (name, timeout))
            time.sleep(0.02)
        members = program.process_ids()
        peak_hwm = sum(status_field_kib(pid, "VmHWM") for pid in members)
        first_script = platform.first("early")
        return Run(name, loaded - started, (first_script - started) if first_script else float("nan"),
                   peak_hwm, peak_rss, len(members))
    finally:
        program.stop()


def summary(runs, attribute):
    values = [getattr(run, attribute) for run in runs]
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(TOP, "build-e2e", "zorva"))
    parser.add_argument("--surf", default=shutil.which("surf") or "/usr/bin/surf")
    parser.add_argument("--cert", default=None, help="default: the cert folder beside the program")
    parser.add_argument("--key", default=None)
    parser.add_argument("--runs", type=int, default=10, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each program first")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load before memory is read")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--shared-signin", action="store_true",
                        help="run the program with the shared sign-in on, against an empty keyring")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()

    if not os.environ.get("DISPLAY") and not arguments.inside:
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                   sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]
        return subprocess.call(command)

    cert_dir = os.path.join(os.path.dirname(os.path.abspath(arguments.program)), "cert")
    cert = arguments.cert or os.path.join(cert_dir, "cert.pem")
    key = arguments.key or os.path.join(cert_dir, "key.pem")
    contenders = [
        ("zorva", arguments.program, []),
        ("surf", arguments.surf, ["-t", PANEL_URL]),
    ]
    platform = TimedPlatform(cert, key)
    workdir = tempfile.mkdtemp(prefix="zorva-startup-bench-")
    runs = {name: [] for name, _, _ in contenders}
    secret_service = None
    try:
        if arguments.shared_signin:
            secret_service = harness.SecretService(workdir).start()
        for round_number in range(arguments.warmup + arguments.runs):
            for name, executable, argv_tail in contenders:
                run = run_once(name, argv_tail, executable, platform, arguments.settle, arguments.timeout, workdir,
                               arguments.shared_signin and name == "zorva")
                measured = round_number >= arguments.warmup
                print("%-6s %s load %6.0f ms  first script %6.0f ms  peak memory %7.1f MiB (HWM sum)"
                      "  %7.1f MiB (sampled RSS)  %d processes"
                      % (name, "run   " if measured else "warmup", run.seconds_to_load * 1000,
                         run.seconds_to_first_script * 1000, run.peak_hwm_kib / 1024, run.peak_rss_kib / 1024,
                         run.processes), flush=True)
                if measured:
                    runs[name].append(run)
    finally:
        if secret_service is not None:
            secret_service.stop()
        platform.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    print()
    print("median (min..max) over %d runs each" % arguments.runs)
    figures = {}
    for name, _, _ in contenders:
        load = summary(runs[name], "seconds_to_load")
        first = summary(runs[name], "seconds_to_first_script")
        hwm = summary(runs[name], "peak_hwm_kib")
        rss = summary(runs[name], "peak_rss_kib")
        figures[name] = (load[0], hwm[0], rss[0])
        print("%-6s load %5.0f ms (%.0f..%.0f)  first script %5.0f ms  HWM sum %6.1f MiB (%.1f..%.1f)"
              "  sampled RSS %6.1f MiB"
              % (name, load[0] * 1000, load[1] * 1000, load[2] * 1000, first[0] * 1000,
                 hwm[0] / 1024, hwm[1] / 1024, hwm[2] / 1024, rss[0] / 1024))
    print("ratio zorva/surf: start-up %.2fx, peak memory %.2fx (HWM sum), %.2fx (sampled RSS); goal <= 1.00x"
          % (figures["zorva"][0] / figures["surf"][0], figures["zorva"][1] / figures["surf"][1],
             figures["zorva"][2] / figures["surf"][2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
