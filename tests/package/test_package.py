"""The application's Debian package, as a user gets it: its files and fields, its desktop entry, and
the program run from the package extracted into a scratch root (never installed into the machine),
in both its command-line and its window mode.

tools/test.sh runs this module after tools/package.sh, in a session of its own (X server, D-Bus,
home), with this environment:

    ZORVA_PACKAGE_DEB   the .deb that tools/package.sh made
    ZORVA_SOURCE_DIR    the source tree (config/package_info.cmake, the package information)

It uses the end-to-end harness (tests/e2e/harness.py) for the program, the Secret Service and the
screen.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness

OFFLINE_BACKGROUND = (0x0b, 0x12, 0x20)
# A point of the main window away from the offline page's centred text (the window sits at the top
# left of the screen without a window manager).
SAMPLE_POINT = (24, 400)
PERSIAN_TITLE = "آموزشِ برنامه‌نویسی"
# The build's credential-store service when tools/package.sh is not told another.
VAULT_SERVICE = os.environ.get("ZORVA_PACKAGE_VAULT_SERVICE", "example.zorva.signin")
RECORD = '{"v":1,"user_id":"package-user","refresh_token":"abcdefghijklmnop0123456789","updated_at":1}'


def required(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest("%s is not set: tools/test.sh runs this module after tools/package.sh" % name)
    return value


def package_information():
    """The set(NAME "value") lines of config/package_info.cmake, the one source of these values."""
    with open(os.path.join(required("ZORVA_SOURCE_DIR"), "config", "package_info.cmake"), encoding="utf-8") as cmake:
        return dict(re.findall(r'^set\((ZORVA_\w+) "([^"]*)"\)', cmake.read(), re.MULTILINE))


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def loaded_files(loader_trace):
    """The files the dynamic loader opened, from an LD_DEBUG=files trace."""
    return set(re.findall(r"file=(\S+) \[\d+\];\s+(?:needed by|dynamically loaded by)", loader_trace))


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = required("ZORVA_PACKAGE_DEB")
        cls.scratch = tempfile.mkdtemp(prefix="zorva-package-")
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.info = package_information()
        cls.name = cls.info["ZORVA_PRODUCT_NAME"].lower()
        # The desktop entry and the icons are named by the build's application identifier.
        entries = os.listdir(os.path.join(cls.root, "usr", "share", "applications"))
        cls.identifier = entries[0][: -len(".desktop")] if len(entries) == 1 else None
        cls.private = cls.private_folder()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def private_folder(cls):
        target = os.readlink(os.path.join(cls.root, "usr", "bin", "zorva"))
        return os.path.normpath(os.path.join(cls.root, "usr", "bin", os.path.dirname(target)))

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="zorva-package-test-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True, check=True).stdout.strip()

    def program(self, *args, **options):
        program = harness.Program(self.workdir, args, executable=os.path.join(self.root, "usr", "bin", "zorva"), **options)
        self.addCleanup(program.stop)
        return program.start()

    # ---- What the package holds ----

    def test_contents_are_the_program_its_libraries_entry_and_icons(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True, check=True).stdout
        files = sorted(line.split()[5] for line in listing.splitlines() if not line.split()[5].endswith("/"))
        private = "./" + os.path.relpath(self.private, self.root)
        self.assertRegex(private, r"^\./usr/lib/[a-z0-9_-]+/%s$" % re.escape(self.name))
        self.assertRegex(self.identifier or "", r"^[a-z]+\.zorva\.[a-z]+\.[a-z]+$")
        icons = ["./usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, self.identifier) for size in (32, 128, 256, 512)]
        expected = sorted([
            "./usr/bin/zorva",
            private + "/zorva",
            private + "/libzorva_window_mode.so",
            private + "/libzorva_window_shell_gtk.so",
            private + "/webext/libzorva_webext.so",
            "./usr/share/applications/%s.desktop" % self.identifier,
        ] + icons)
        self.assertEqual(files, expected)
        self.assertIn("./usr/bin/zorva -> ../lib/", listing)

    def test_each_icon_stands_at_its_own_size(self):
        hicolor = os.path.join(self.root, "usr", "share", "icons", "hicolor")
        for folder in sorted(os.listdir(hicolor)):
            width, height = png_size(os.path.join(hicolor, folder, "apps", self.identifier + ".png"))
            self.assertEqual(folder, "%dx%d" % (width, height))

    def test_fields_come_from_the_package_information(self):
        self.assertEqual(self.field("Package"), self.name)
        self.assertEqual(self.field("Version"), self.info["ZORVA_VERSION_TEXT"])
        self.assertEqual(self.field("Maintainer"), self.info["ZORVA_AUTHORS"])
        self.assertEqual(self.field("Description").splitlines()[0], self.info["ZORVA_DESCRIPTION"])
        self.assertEqual(self.field("Section"), "education")

    def test_dependencies_are_the_libraries_the_files_link(self):
        depends = [entry.split()[0] for entry in self.field("Depends").split(", ")]
        for package in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libsimdjson14",
                        "libbrotli1", "libidn2-0"):
            self.assertIn(package, depends)
        # libcurl is loaded by name at the first sign-in web call, so no library links it.
        self.assertNotIn("libcurl4", depends)

    def test_holds_no_test_certificate_page_or_setting(self):
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as stream:
                    data = stream.read()
                for text in (b"BEGIN CERTIFICATE", b"127.0.0.1:47443", b"localhost:47443", b"/e2e/"):
                    self.assertNotIn(text, data, "%s holds %r" % (path, text))

    # ---- The desktop entry ----

    def test_desktop_entry_is_valid_and_names_the_program_and_its_icon(self):
        entry = os.path.join(self.root, "usr", "share", "applications", self.identifier + ".desktop")
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        with open(entry, encoding="utf-8") as stream:
            keys = dict(line.split("=", 1) for line in stream.read().splitlines() if "=" in line)
        self.assertEqual(keys["Name"], "Programming Tutor")
        self.assertEqual(keys["Name[fa]"].encode(), PERSIAN_TITLE.encode())
        self.assertEqual(keys["Icon"], self.identifier)
        self.assertIn("Education", keys["Categories"].split(";"))
        self.assertEqual(keys["Exec"].split()[0], "zorva")

    # ---- The program run from the scratch root ----

    def test_signin_state_mode_answers_from_the_extracted_package(self):
        service = harness.SecretService(self.workdir)
        self.addCleanup(service.stop)
        service.start()
        state = self.program("--zorva-signin-state", env={"LD_DEBUG": "files"})
        self.assertEqual(state.wait(), 0)
        self.assertEqual(state.stdout(), "shared sign-in: signed out\n")
        self.assertFalse(any("libzorva" in path for path in loaded_files(state.stderr())), state.stderr()[-2000:])

        subprocess.run(["secret-tool", "store", "--label=zorva package test", "service", VAULT_SERVICE, "account", "shared"],
                       input=RECORD.encode(), check=True)
        state = self.program("--zorva-signin-state")
        self.assertEqual(state.wait(), 0)
        self.assertEqual(state.stdout(), "shared sign-in: signed in\n")

    def test_window_mode_shows_the_offline_page_for_the_unreachable_release_origin(self):
        program = self.program(env={"LD_DEBUG": "files"})
        program.wait_for_window(lambda title: title == "Programming Tutor")
        shown = harness.wait_until(self.offline_page_shown, 90, interval=0.5)
        self.assertTrue(shown, "the offline page was not shown")
        self.assertTrue(program.running)
        # Window mode, its window backend and the web process's extension all came from the
        # package's private folder, found beside the program.
        ours = {path for path in loaded_files(program.stderr()) if "libzorva" in path}
        self.assertEqual({os.path.basename(path) for path in ours},
                         {"libzorva_window_mode.so", "libzorva_window_shell_gtk.so", "libzorva_webext.so"})
        for path in ours:
            self.assertTrue(os.path.realpath(path).startswith(self.private + os.sep), path)

    def offline_page_shown(self):
        shot = harness.screenshot(os.path.join(self.workdir, "screen.png"))
        return shot is not None and harness.pixel(shot, *SAMPLE_POINT) == OFFLINE_BACKGROUND

    # ---- lintian ----

    # Errors that stay, each for want of something the package information does not give: the
    # maintainer's mail address, a release history and a licence.
    ACCEPTED_LINTIAN_ERRORS = {"malformed-contact", "no-changelog", "no-copyright-file"}

    def test_lintian_finds_no_other_error(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        report = subprocess.run(["lintian", "--no-tag-display-limit", self.deb], capture_output=True, text=True)
        errors = {line.split()[2] for line in report.stdout.splitlines() if line.startswith("E: ")}
        self.assertLessEqual(errors, self.ACCEPTED_LINTIAN_ERRORS, report.stdout)


if __name__ == "__main__":
    unittest.main()
