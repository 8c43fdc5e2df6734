#!/usr/bin/env python3
"""Whole-process start-up benchmark: the program `zorva` against its peers on the same page.

Contenders, run side by side and alternating (the order turns by one each round), after one
unmeasured warm-up round, every one with a fresh home (so fresh profiles) and the two settings
that the program itself sets, WEBKIT_DISABLE_DMABUF_RENDERER=1 and WEBKIT_DISABLE_COMPOSITING_MODE=1:
  - zorva:    the program (its e2e build, which trusts the test certificate);
  - bare:     bare_window.c, the plainest WebKitGTK window, built here; it trusts the same certificate;
  - surf:     Debian's minimal WebKitGTK browser, with -t (TLS errors ignored);
  - chromium: `chromium --app` with a fresh profile, when installed (--no-sandbox only as root).

For each run it measures, on this process's monotonic clock:
  - exec -> the page's load event and -> the page's first script: the arrival of the page's reports
    at the local test platform, which runs inside this script; exec is the moment just before the
    contender is started;
  - the breakdown of the start, stage by stage, seen from outside the program: trace_preload.c,
    built here and loaded with LD_PRELOAD into the WebKitGTK contenders and every process they
    start, stamps the calls that mark each stage (the dlopen of the window part, gtk_init, the web
    context, the main window, webkit_web_view_load_uri, the spawning and start of the network and
    web processes, their first connection), and the platform stamps the first connection it
    accepts and the page's request (its request log);
  - PSS after load: the sum of Pss from /proc/<pid>/smaps_rollup over the contender's processes
    (its process group and every descendant), read when the page has loaded and settled; and
    "PSS alone", the same without the shares that other programs on the machine take of the
    pages it maps (its private anonymous pages plus each file or shared page counted once).

    bench/startup/startup_bench.py [--program build-e2e/zorva] [--baseline OTHER/zorva] [--runs 10]
                                   [--settle 2] [--shared-signin] [--no-chromium] [--no-trace]
                                   [--traces DIR]

By default the program runs with the shared sign-in off (ZORVA_SHARED_SIGNIN=0), as in the e2e
tests; --shared-signin turns it on against a fresh, empty gnome-keyring.

It serves the platform on port 47443: run it in a network namespace of its own, as the e2e tests
are run. Without a display it runs itself in a session of its own (tests/support/test-session.sh:
Xvfb and D-Bus). Needs the e2e build (tools/e2e-build.sh build-e2e), a C compiler and WebKitGTK's
development files (tools/deps.sh bench).
"""

import argparse
import array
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
PANEL_PATH = harness.Platform.PANEL_PATH
CERT_HOSTS = ["127.0.0.1", "127.0.0.2", "localhost"]
# The program sets these itself when they are absent; every contender gets them alike.
ENGINE_SETTINGS = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
WINDOW_MODE = "libzorva_window_mode.so"
WINDOW_PART = "libzorva_window_shell_gtk.so"
TOOLKIT_LIBRARY = "libgtk-3.so.0"
NETWORK_PROCESS = "WebKitNetworkProcess"
WEB_PROCESS = "WebKitWebProcess"
INJECTED_BUNDLE = "libwebkit2gtkinjectedbundle.so"
WEB_EXTENSION = "libzorva_webext.so"

# The stages of one start: key, label, and where the stamp comes from. "main" stamps are the
# contender's own process; "network" and "web" the first such WebKit process; "platform" the
# local test platform. A fourth element "last" takes the last such stamp instead of the first. The breakdown table lists them in the order of the program's medians.
STAGES = [
    ("linked", "program linked (its libraries loaded)", ("main", "linked", None)),
    ("window_mode", "window mode loaded (dlopen of its library)", ("main", "dlopen-end", WINDOW_MODE)),
    ("context", "application context built (its thread ends)", ("main", "first-thread-end", None)),
    ("toolkit", "GTK's library loaded (dlopen of libgtk-3)", ("main", "dlopen-end", TOOLKIT_LIBRARY)),
    ("gtk", "GTK ready (gtk_init returns)", ("main", "gtk-init-end", None)),
    ("settings", "GTK's settings and theme read (first gtk_settings_get_default from outside GTK)",
     ("main", "gtk-settings-read", None)),
    ("window_part", "window part loaded (dlopen of the GTK backend)", ("main", "dlopen-end", WINDOW_PART)),
    ("network_spawn", "network process spawned", ("main", "spawn", NETWORK_PROCESS)),
    ("web_context", "web context built", ("main", "web-context-built", None)),
    ("loop", "event loop running", ("main", "loop-running", None)),
    ("reg", "boot-language probe (\"reg\") tried", ("main", "spawn-end", "reg")),
    ("content_manager", "page scripts: content manager made", ("main", "content-manager-new", None)),
    ("view_begin", "web view creation begins", ("main", "web-view-begin", None)),
    ("view_end", "web view made", ("main", "web-view-end", None)),
    ("window", "main window created (gtk_window_new returns)", ("main", "window-created", None)),
    ("load_started", "load started (webkit_web_view_load_uri)", ("main", "load-started", None)),
    ("load_returned", "load call returned", ("main", "load-call-returned", None)),
    ("web_spawn", "web process spawned", ("main", "spawn", WEB_PROCESS)),
    ("shown", "window shown (gtk_widget_show_all returns)", ("main", "window-shown", None)),
    ("network_up", "network process up (linked)", ("network", "linked", NETWORK_PROCESS)),
    ("connect", "network process connects to the platform", ("network", "connect", str(harness.PORT))),
    ("accepted", "platform accepts the first connection", ("platform", "accepted", None)),
    ("web_up", "web process up (linked)", ("web", "linked", WEB_PROCESS)),
    ("web_ready", "web process ready (injected bundle loaded)", ("web", "dlopen-end", INJECTED_BUNDLE)),
    ("web_extension", "web extension loaded", ("web", "dlopen-end", WEB_EXTENSION)),
    ("web_gl", "web process: GL driver loaded", ("web", "dlopen-end", "swrast_dri.so", "last")),
    ("web_page", "web process: page object made", ("web", "web-page-created", None)),
    ("first_byte", "page request at the platform (first byte, its log)", ("platform", "first_byte", None)),
    ("first_script", "page's first script (its report arrives)", ("platform", "first_script", None)),
    ("load", "load event (its report arrives)", ("platform", "load", None)),
]


def load_server_module():
    spec = importlib.util.spec_from_file_location("zorva_test_platform",
                                                  os.path.join(TOP, "tests", "platform", "server.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class TimedPlatform:
    """The local test platform inside this process, stamping what a start shows it."""

    def __init__(self, cert, key):
        server = load_server_module()
        outer = self
        self.stamps = {}
        self.lock = threading.Lock()
        self.loaded = threading.Event()

        class TimedState(server.PlatformState):
            def record(self, entry):
                if entry.get("path") == PANEL_PATH:
                    outer.note("first_byte")
                super().record(entry)

            def add_report(self, report):
                if isinstance(report, dict) and report.get("page") == "panel":
                    if report.get("kind") == "early":
                        outer.note("first_script")
                    elif report.get("kind") == "load":
                        outer.note("load")
                        outer.loaded.set()
                super().add_report(report)

        class TimedServer(server.PlatformServer):
            def get_request(self):
                accepted = super().get_request()
                outer.note("accepted")
                return accepted

        server.PlatformServer = TimedServer
        arguments = server.parse_arguments(["--cert", cert, "--key", key, "--port", str(harness.PORT),
                                            "--host", "127.0.0.1", "--host", "127.0.0.2"])
        self.servers, _ = server.start(arguments, TimedState(arguments.pages))

    def note(self, what):
        now = time.monotonic()
        with self.lock:
            self.stamps.setdefault(what, now)

    def clear(self):
        with self.lock:
            self.stamps.clear()
            self.loaded.clear()

    def snapshot(self):
        with self.lock:
            return dict(self.stamps)

    def stop(self):
        for instance in self.servers:
            instance.shutdown()
            instance.server_close()


def build_helpers(folder):
    """Builds the tracer and the bare window; gives their paths."""
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not compiler or not shutil.which("pkg-config"):
        raise SystemExit("a C compiler and pkg-config are needed: tools/deps.sh bench")
    tracer = os.path.join(folder, "trace_preload.so")
    bare = os.path.join(folder, "bare_window")
    subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", tracer, os.path.join(HERE, "trace_preload.c"), "-ldl"],
                   check=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run([compiler, "-O2", "-o", bare, os.path.join(HERE, "bare_window.c")] + flags, check=True)
    return tracer, bare


class Contender:
    def __init__(self, name, executable, arguments, traced, shared_signin=False):
        self.name = name
        self.executable = executable
        self.arguments = arguments  # folder of the run -> argument list
        self.traced = traced
        self.shared_signin = shared_signin


def chromium_arguments(folder):
    arguments = ["--app=" + PANEL_URL, "--user-data-dir=" + os.path.join(folder, "chromium-profile"),
                 "--password-store=basic", "--ignore-certificate-errors", "--no-first-run",
                 "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-quic", "--disable-gpu"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        arguments.append("--no-sandbox")
    return arguments


def contenders_for(arguments, bare, cert):
    found = [
        Contender("zorva", arguments.program, lambda folder: [], True, arguments.shared_signin),
        Contender("bare", bare, lambda folder: [PANEL_URL, cert] + CERT_HOSTS, True),
        Contender("surf", arguments.surf, lambda folder: ["-t", PANEL_URL], True),
    ]
    if arguments.baseline:
        found.insert(1, Contender("baseline", arguments.baseline, lambda folder: [], True, arguments.shared_signin))
    if arguments.chromium and os.path.exists(arguments.chromium):
        found.append(Contender("chromium", arguments.chromium, chromium_arguments, False))
    return found


def process_table():
    """pid -> (parent pid, process group) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            table[int(entry)] = (int(fields[1]), int(fields[2]))
        except (OSError, IndexError, ValueError):
            continue
    return table


def processes_of(root):
    """The root, its process group and every descendant of either."""
    table = process_table()
    members = {pid for pid, (_, group) in table.items() if group == root or pid == root}
    grown = True
    while grown:
        children = {pid for pid, (parent, _) in table.items() if parent in members} - members
        members |= children
        grown = bool(children)
    return sorted(members)


def memory_kib(pid):
    """Pss, its private anonymous part (Pss_Anon) and Rss of one process in KiB, from
    smaps_rollup; zeros for a process that is gone."""
    values = {"Pss:": 0, "Pss_Anon:": 0, "Rss:": 0}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                parts = line.split()
                if parts and parts[0] in values:
                    values[parts[0]] = int(parts[1])
    except (OSError, ValueError, IndexError):
        pass
    return values["Pss:"], values["Pss_Anon:"], values["Rss:"]


PAGE_PRESENT = 1 << 63
PAGE_FILE_OR_SHARED = 1 << 61
PAGE_FRAME = (1 << 55) - 1
NOT_FILES = ("[heap]", "[stack]", "[vvar]", "[vdso]", "[vsyscall]")


def shared_frames(pid):
    """The physical frames of the file and shared pages the process has in memory (empty when
    the frames cannot be read: only root sees them)."""
    frames = set()
    page = os.sysconf("SC_PAGE_SIZE")
    try:
        with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/pagemap" % pid, "rb", buffering=0) as pagemap:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) < 6 or fields[5].strip() in NOT_FILES:
                    continue
                start, end = (int(value, 16) for value in fields[0].split("-"))
                entries = array.array("Q")
                entries.frombytes(os.pread(pagemap.fileno(), (end - start) // page * 8, start // page * 8))
                wanted = PAGE_PRESENT | PAGE_FILE_OR_SHARED
                frames.update(entry & PAGE_FRAME for entry in entries if entry & wanted == wanted)
    except (OSError, ValueError):
        return set()
    frames.discard(0)
    return frames


def footprint_alone_kib(pids, anonymous_kib):
    """What the processes' PSS would sum to if nothing else on the machine mapped the same pages:
    their private anonymous pages plus each file or shared page they map counted once. PSS
    itself falls when another program maps the same libraries, so it moves with whatever else
    runs on the machine; this does not. None when the page frames cannot be read."""
    frames = set()
    for pid in pids:
        frames |= shared_frames(pid)
    if not frames:
        return None
    return anonymous_kib + len(frames) * os.sysconf("SC_PAGE_SIZE") // 1024


def read_trace(path):
    events = []
    try:
        with open(path) as trace:
            for line in trace:
                parts = line.split(None, 3)
                if len(parts) == 4:
                    events.append((int(parts[0]) / 1e9, int(parts[1]), parts[2], parts[3].strip()))
    except OSError:
        pass
    return events


def stage_times(events, main_pid, platform_stamps, started):
    """Stage key -> milliseconds since exec, for the stages this run shows."""
    linked = {}
    for seconds, pid, stage, detail in events:
        if stage == "linked" and pid != main_pid:
            linked.setdefault(detail, pid)
    pids = {"main": main_pid, "network": linked.get(NETWORK_PROCESS), "web": linked.get(WEB_PROCESS)}
    times = {}
    for key, _, (source, stage, detail, *which) in STAGES:
        if source == "platform":
            found = platform_stamps.get(stage)
        else:
            matching = [seconds for seconds, pid, what, text in events
                        if pid == pids[source] and what == stage and (detail is None or text == detail)]
            found = (matching[-1] if which else matching[0]) if matching else None
        if found is not None:
            times[key] = (found - started) * 1000
    return times


class Run:
    def __init__(self, name, stages, memory, alone_kib):
        self.name = name
        self.stages = stages
        self.pss_kib = sum(pss for pss, _, _ in memory)
        self.anon_kib = sum(anon for _, anon, _ in memory)
        self.rss_kib = sum(rss for _, _, rss in memory)
        self.alone_kib = alone_kib
        self.processes = sum(1 for pss, _, _ in memory if pss > 0)


def wait_for_load(program, platform, name, started, timeout):
    while not platform.loaded.wait(0.05):
        if not program.running:
            raise RuntimeError("%s ended before its page loaded:\n%s" % (name, program.stderr()[-2000:]))
        if time.monotonic() - started > timeout:
            raise RuntimeError("%s: no load report within %.0f s:\n%s" % (name, timeout, program.stderr()[-2000:]))


def run_once(contender, tracer, platform, settings, workdir, keep_traces):
    platform.clear()
    program = harness.Program(workdir, executable=contender.executable, shared_signin=contender.shared_signin)
    program.args = contender.arguments(program.folder)
    trace = os.path.join(program.folder, "trace.log")
    program.env.update(ENGINE_SETTINGS)
    if contender.traced and tracer:
        program.env.update({"LD_PRELOAD": tracer, "STARTUP_TRACE": trace})
    started = time.monotonic()
    program.start()
    try:
        wait_for_load(program, platform, contender.name, started, settings.timeout)
        time.sleep(settings.settle)
        if not program.running:
            raise RuntimeError("%s ended after its page loaded:\n%s" % (contender.name, program.stderr()[-2000:]))
        members = processes_of(program.pid)
        memory = [memory_kib(pid) for pid in members]
        alone = footprint_alone_kib(members, sum(anon for _, anon, _ in memory))
        stamps = platform.snapshot()
    finally:
        program.stop()
    if keep_traces and os.path.exists(trace):
        shutil.copy(trace, os.path.join(keep_traces, "%s-%d.log" % (contender.name, len(os.listdir(keep_traces)))))
    stages = stage_times(read_trace(trace), program.pid, stamps, started)
    return Run(contender.name, stages, memory, alone)


def median_of(runs, key):
    values = [run.stages[key] for run in runs if key in run.stages]
    # A stage seen in fewer than half the runs is left out rather than given a misleading median.
    return statistics.median(values) if len(values) * 2 > len(runs) else None


def print_breakdown(contenders, runs):
    names = [contender.name for contender in contenders if contender.traced]
    medians = {name: {key: median_of(runs[name], key) for key, _, _ in STAGES} for name in names}

    def order(stage):
        key = stage[0]
        for name in names:
            if medians[name][key] is not None:
                return (names.index(name), medians[name][key])
        return (len(names), 0)

    print("Breakdown of one start, median ms since exec (Δ: the program's step from the row above)")
    print()
    print("| stage | %s | Δ | %s |" % (names[0], " | ".join(names[1:])))
    print("|---|---:|---:|%s" % ("---:|" * (len(names) - 1)))
    previous = 0.0
    first = names[0]
    for key, label, _ in sorted((stage for stage in STAGES if order(stage)[0] < len(names)), key=order):
        cells = ["%.0f" % medians[name][key] if medians[name][key] is not None else "—" for name in names]
        step = "—"
        if medians[first][key] is not None:
            step = "%+.0f" % (medians[first][key] - previous)
            previous = medians[first][key]
        print("| %s | %s | %s | %s |" % (label, cells[0], step, " | ".join(cells[1:])))
    print()


def median_mib(runs, attribute):
    values = [getattr(run, attribute) for run in runs]
    if any(value is None for value in values):
        return None
    return statistics.median(values) / 1024


def figures_of(runs):
    loads = [run.stages["load"] for run in runs]
    firsts = [run.stages.get("first_script", float("nan")) for run in runs]
    return {
        "load": statistics.median(loads), "load_min": min(loads), "load_max": max(loads),
        "first": statistics.median(firsts),
        "pss": median_mib(runs, "pss_kib"),
        "pss_min": min(run.pss_kib for run in runs) / 1024, "pss_max": max(run.pss_kib for run in runs) / 1024,
        "alone": median_mib(runs, "alone_kib"),
        "anon": median_mib(runs, "anon_kib"),
        "rss": median_mib(runs, "rss_kib"),
        "processes": statistics.median(run.processes for run in runs),
    }


def ratio_text(mine, theirs):
    return "—" if mine is None or theirs is None else "%.2f×" % (mine / theirs)


def mib_text(value):
    return "—" if value is None else "%.1f" % value


def print_contenders(contenders, runs, count):
    figures = {contender.name: figures_of(runs[contender.name]) for contender in contenders}
    references = [name for name in ("bare", "surf") if name in figures]
    print("Contenders, median (min..max) over %d alternating runs each" % count)
    print()
    print("| contender | exec → load event, ms | exec → first script, ms | PSS after load, MiB | PSS alone, MiB"
          " | of it private anonymous, MiB | RSS sum, MiB | processes |"
          + "".join(" ÷ %s: load, PSS, PSS alone |" % name for name in references))
    print("|---|---:|---:|---:|---:|---:|---:|---:|" + "---:|" * len(references))
    for contender in contenders:
        mine = figures[contender.name]
        ratios = "".join(" %s |" % ", ".join(ratio_text(mine[what], figures[name][what])
                                             for what in ("load", "pss", "alone"))
                         for name in references)
        print("| %s | %.0f (%.0f..%.0f) | %.0f | %.1f (%.1f..%.1f) | %s | %s | %s | %.0f |%s"
              % (contender.name, mine["load"], mine["load_min"], mine["load_max"], mine["first"], mine["pss"],
                 mine["pss_min"], mine["pss_max"], mib_text(mine["alone"]), mib_text(mine["anon"]),
                 mib_text(mine["rss"]), mine["processes"], ratios))
    print()


def load_text():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(TOP, "build-e2e", "zorva"))
    parser.add_argument("--baseline", default=None,
                        help="another e2e build of the program (say, of an earlier commit) as one more contender")
    parser.add_argument("--surf", default=shutil.which("surf") or "/usr/bin/surf")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    parser.add_argument("--no-chromium", dest="chromium", action="store_const", const=None)
    parser.add_argument("--cert", default=None, help="default: the cert folder beside the program")
    parser.add_argument("--key", default=None)
    parser.add_argument("--runs", type=int, default=10, help="measured runs of each contender")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load before memory is read")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--shared-signin", action="store_true",
                        help="run the program with the shared sign-in on, against an empty keyring")
    parser.add_argument("--no-trace", action="store_true", help="run without the tracer (no breakdown)")
    parser.add_argument("--traces", default=None, help="keep every run's raw trace in this folder")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()

    if not os.environ.get("DISPLAY") and not arguments.inside:
        command = [os.path.join(TOP, "tests", "support", "test-session.sh"), "--display=1600x1000x24", "--",
                   sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]
        return subprocess.call(command)

    cert_dir = os.path.join(os.path.dirname(os.path.abspath(arguments.program)), "cert")
    cert = arguments.cert or os.path.join(cert_dir, "cert.pem")
    key = arguments.key or os.path.join(cert_dir, "key.pem")
    if arguments.traces:
        os.makedirs(arguments.traces, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="zorva-startup-bench-")
    secret_service = None
    platform = None
    try:
        tracer, bare = build_helpers(workdir)
        if arguments.no_trace:
            tracer = None
        contenders = contenders_for(arguments, bare, cert)
        runs = {contender.name: [] for contender in contenders}
        platform = TimedPlatform(cert, key)
        if arguments.shared_signin:
            secret_service = harness.SecretService(workdir).start()
        print("before: " + load_text(), flush=True)
        for round_number in range(arguments.warmup + arguments.runs):
            turn = round_number % len(contenders)
            for contender in contenders[turn:] + contenders[:turn]:
                run = run_once(contender, tracer, platform, arguments, workdir, arguments.traces)
                measured = round_number >= arguments.warmup
                print("%-8s %s load %5.0f ms  first script %5.0f ms  PSS %6.1f MiB  alone %s MiB"
                      "  RSS %6.1f MiB  %d processes"
                      % (contender.name, "run   " if measured else "warmup", run.stages["load"],
                         run.stages.get("first_script", float("nan")), run.pss_kib / 1024,
                         mib_text(None if run.alone_kib is None else run.alone_kib / 1024), run.rss_kib / 1024,
                         run.processes), flush=True)
                if measured:
                    runs[contender.name].append(run)
        print("after: " + load_text())
        print()
        if tracer:
            print_breakdown(contenders, runs)
        print_contenders(contenders, runs, arguments.runs)
    finally:
        if secret_service is not None:
            secret_service.stop()
        if platform is not None:
            platform.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
