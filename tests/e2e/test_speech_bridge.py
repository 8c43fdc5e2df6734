"""The desktop bridge's speech messages, from the page through the speech commands to the tool."""

import os
import unittest

import harness
from harness import Platform

# A stand-in for spd-say: it appends each call's arguments to a file next to it, one call a
# line, the arguments separated by the unit separator. Calls may overlap (speech runs detached),
# so each line is written with one write.
SPEECH_TOOL = """#!/bin/sh
line=$(printf '%s\\037' "$@")
printf '%s\\n' "$line" >> "$(dirname "$0")/calls"
"""

PING = {"type": "zorva.tts.ping"}


def speak(text, **fields):
    message = {"type": "zorva.tts.speak", "text": text}
    message.update(fields)
    return message


def recorded_calls(folder):
    try:
        with open(os.path.join(folder, "calls"), encoding="utf-8") as calls:
            return [line.split("\x1f")[:-1] for line in calls.read().splitlines()]
    except OSError:
        return []


def kind(name):
    return lambda r: r.get("kind") == name


class SpeechBridgeTest(harness.E2ETestCase):
    def test_ping_is_answered_and_speech_reaches_the_tool(self):
        tool_folder = self.stand_in("spd-say", SPEECH_TOOL)
        platform = self.platform()
        platform.queue_step(Platform.PANEL_PATH, post=[PING], more=True)
        # The speak messages wait for the pong: before the probe has answered they would be dropped.
        platform.queue_step(Platform.PANEL_PATH, await_message="zorva.tts.pong", post=[
            speak("  salaam  ", lang="en-US", rate=2),
            speak("x" * 500, rate=3),
            speak("slow", lang="fa_IR", rate=0.5),
            speak("   ", lang="en"),
        ], report="spoken")
        program = self.program(path_prepend=[tool_folder])
        pong = platform.wait_for_report(kind("message"), program=program)
        self.assertEqual(pong["data"], {"type": "zorva.tts.pong"})
        self.assertEqual(pong["origin"], Platform.ORIGIN)
        platform.wait_for_report(lambda r: r.get("kind") == "step" and r.get("note") == "spoken", program=program)

        expected = [
            ["-r", "100", "-l", "en", "--", "salaam"],
            ["-r", "0", "-l", "fa", "--", "x" * 400],
            ["-r", "-50", "-l", "fa", "--", "slow"],
        ]
        def speech_calls():
            return [call for call in recorded_calls(tool_folder) if call != ["-C"]]
        spoken = harness.wait_until(lambda: len(speech_calls()) >= len(expected) and speech_calls(), 30)
        self.assertEqual(sorted(spoken or []), sorted(expected))
        # Each speech first stops whatever is still being said.
        self.assertEqual(recorded_calls(tool_folder).count(["-C"]), len(expected))

    def test_without_a_speech_tool_the_page_keeps_its_own_speech(self):
        # A PATH that finds `which` but no speech tool.
        folder = os.path.join(self.workdir, "no-speech-tool")
        os.makedirs(folder)
        os.symlink("/usr/bin/which", os.path.join(folder, "which"))
        platform = self.platform()
        platform.queue_step(Platform.PANEL_PATH, post=[PING], more=True)
        platform.queue_step(Platform.PANEL_PATH, await_message="zorva.tts.pong", await_ms=3000, calls=[
            {"cmd": "tts_available", "args": {}},
            {"cmd": "tts_speak", "args": {"text": "salaam"}},
        ])
        program = self.program(env={"PATH": folder})
        outcomes = platform.wait_for_reports(kind("invoke"), 2, program=program)
        self.assertEqual((outcomes[0]["outcome"], outcomes[0]["value"]), ("resolved", False))
        self.assertEqual((outcomes[1]["outcome"], outcomes[1]["error"]), ("rejected", "no tts backend"))
        self.assertEqual([r for r in platform.reports() if r["kind"] == "message"], [])
        notes = [r.get("note") for r in platform.reports() if r["kind"] == "step"]
        self.assertIn("no zorva.tts.pong", notes)


if __name__ == "__main__":
    unittest.main()
