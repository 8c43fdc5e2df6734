#!/usr/bin/env python3
"""Whole-process time of `zorva --zorva-signin-state` against `secret-tool lookup` for the same
credential-store item, measured alternately in one run so that both meet the same machine state.

    signin_state_vs_secret_tool.py --zorva PATH [--service NAME] [--runs N] [--warmup N]

Runs itself inside a private Secret Service session (tests/support/test-session.sh),
stores a valid shared record there, and prints the median, mean and spread of each command and
the ratio of the medians. The goal is a ratio of at most 1.0. Exits 1 when the goal is missed
and --check is given.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "..", "..", "tests", "support", "test-session.sh")
GOAL = 1.0


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zorva", required=True, help="the zorva program")
    parser.add_argument("--service", default="example.zorva.signin", help="the build's sign-in vault service")
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--check", action="store_true", help="exit 1 when the ratio exceeds the goal")
    return parser.parse_args()


def timed(command, environment):
    start = time.perf_counter()
    finished = subprocess.run(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed, finished.returncode, finished.stdout


def describe(name, samples):
    milliseconds = sorted(sample * 1000 for sample in samples)
    quartile = len(milliseconds) // 4
    return "%-32s median %6.2f ms  mean %6.2f ms  p25 %6.2f  p75 %6.2f  min %6.2f" % (
        name, statistics.median(milliseconds), statistics.mean(milliseconds),
        milliseconds[quartile], milliseconds[-quartile - 1], milliseconds[0])


def main():
    arguments = parse_arguments()
    if os.environ.get("ZORVA_TEST_SECRET_SERVICE") != "1":
        os.execv(WRAPPER, [WRAPPER, "--secret-service", "--", sys.executable] + sys.argv)

    record = '{"v":1,"user_id":"bench-user","refresh_token":"abcdefghijklmnop0123456789","updated_at":1}'
    store = subprocess.run(["secret-tool", "store", "--label=zorva bench", "service", arguments.service,
                            "account", "shared"], input=record.encode(), stderr=subprocess.DEVNULL)
    if store.returncode != 0:
        print("cannot store the bench record", file=sys.stderr)
        return 2

    environment = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    environment["ZORVA_SIGNIN_DIR"] = tempfile.mkdtemp(prefix="zorva-bench-")

    zorva = [arguments.zorva, "--zorva-signin-state"]
    lookup = ["secret-tool", "lookup", "service", arguments.service, "account", "shared"]

    # Both must find the record, or the comparison means nothing.
    _, code, output = timed(zorva, environment)
    if code != 0 or output != b"shared sign-in: signed in\n":
        print("zorva did not report the record: %r (exit %d)" % (output, code), file=sys.stderr)
        return 2
    _, code, output = timed(lookup, environment)
    if code != 0 or output.decode() != record:
        print("secret-tool did not find the record (exit %d)" % code, file=sys.stderr)
        return 2

    samples = {"zorva": [], "secret-tool": []}
    for index in range(arguments.warmup + arguments.runs):
        # Alternate the order in each pair so neither always runs right after the other.
        order = (("zorva", zorva), ("secret-tool", lookup))
        if index % 2:
            order = tuple(reversed(order))
        for name, command in order:
            elapsed, _, _ = timed(command, environment)
            if index >= arguments.warmup:
                samples[name].append(elapsed)

    print(describe("zorva --zorva-signin-state", samples["zorva"]))
    print(describe("secret-tool lookup", samples["secret-tool"]))
    ratio = statistics.median(samples["zorva"]) / statistics.median(samples["secret-tool"])
    print("ratio of medians %.3f (goal <= %.1f): %s" % (ratio, GOAL, "met" if ratio <= GOAL else "MISSED"))
    return 1 if arguments.check and ratio > GOAL else 0


if __name__ == "__main__":
    sys.exit(main())
