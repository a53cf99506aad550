"""/CHECK as a sysop runs it on a node before an event: a report on standard
output of how this node finds the installation, for a table of installations,
each against its report. Nothing changes: every entry of the installation keeps
its kind, bytes and times, and a missing flag file stays missing. The terminal
is not taken, and the exit status is 0, or 3 with /ERRORLEVEL when a problem
would stop an event. On sshfs the report tells whether the mount has cache=no.
"""

import os
import tempfile
import unittest

from cases import MountsTestCase, case_folder, read_only_net, run_check, run_printing
from installation import (PAST, every_entry, flag_file, make_installation,
                          pcboard_path, write_record)
from mounts import PrivateSshd

NO_PROBLEM = "No problem found."


def fact(label, value):
    """A line of the report's facts."""
    return f"{label:<15}{value}"


class CheckTest(unittest.TestCase):
    def setUp(self):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        self.root = os.path.realpath(root.name)

    def new_installation(self, pcboard_lines=None):
        case_root = case_folder(self.root)
        return case_root, make_installation(case_root, pcboard_lines)

    def test_each_installation_against_its_report(self):
        def records(*values):
            def prepare(installation):
                for record, value in enumerate(values, 1):
                    write_record(flag_file(installation), record, value)
                os.chmod(flag_file(installation), 0o666)
                os.utime(flag_file(installation), ns=(PAST, PAST))  # so that a write shows
            return prepare

        def folder_missing(installation):
            os.rmdir(os.path.join(installation, "NET"))

        def owner_only(installation):
            records("0", "0")(installation)
            os.chmod(flag_file(installation), 0o644)

        def read_only(installation):
            records("0", "0")(installation)
            _, code = read_only_net(self, installation)
            return [fact("This node", "may read it, not write it"),
                    "Problem: this node may not write the flag file: every mode writes a "
                    "record, and", f"  would fail with error {code} "]

        def read_only_without_flag_file(installation):
            _, code = read_only_net(self, installation)
            if code != 70:
                self.skipTest("needs root: a read-only mount")
            return [fact("This node", "may not make it"),
                    "Problem: this node may not make the flag file in its folder: every mode would",
                    "  fail with error 70 (Permission denied).",
                    "  What to do: make its medium writable: mount the file system read-write."]

        def lines_in_lf_alone(installation):
            path = os.path.join(installation, "PCBOARD.DAT")
            with open(path, "rb") as file:
                text = file.read()
            with open(path, "wb") as file:
                file.write(text.replace(b"\r\n", b"\n"))
            return [fact("USERNET.DAT", "line 1: *** PCBoard data file ***\\x0A"),
                    fact("", "SYSOP\\x0A"),
                    fact("Flag file", "not looked for: NetDir is wrong"),
                    "Problem: PCBOARD.DAT ends its lines in LF alone, not CR LF: every run takes",
                    "  everything up to USERNET.DAT for one line, and NetDir comes out wrong.",
                    "  What to do: convert it: unix2dos "]

        kernels_own = "Problem: the flag file's folder lies on {}, one of the kernel's own"
        cases = [
            # what, prepare (its list of further lines), PCBOARD.DAT's lines, environment,
            # lines of the report, stops an event
            ("well set", records("0", "0"), None, None,
             [fact("Folder", "exists"), fact("File", "exists, 2 bytes"),
              fact("Permissions", "rw-rw-rw- (0666)"),
              fact("This node", "may read and write it"),
              fact("Other users", "may write it: every user may"),
              fact("Waits", "sleep until told of a change, by inotify on the file itself"),
              fact("Record 1", '0x30 "0"  released'), fact("Record 2", '0x30 "0"  released'),
              NO_PROBLEM], False),
            ("no flag file yet", None, None, None,
             [fact("File", "does not exist yet: the first mode to run makes it, empty"),
              fact("This node", "may make it"), fact("Records", "none yet")], False),
            ("the folder missing", folder_missing, None, None,
             [fact("Folder", "does not exist"),
              "Problem: the flag file's folder does not exist: every mode would fail with",
              "  error 76 (Path not found).",
              "1 problem that would stop an event; 0 warnings."], True),
            ("the file read-only", read_only, None, None, [], True),
            ("records left over", records("1", "2"), None, None,
             [fact("Record 1", '0x31 "1"  acknowledged and holding'),
              fact("Record 2", '0x32 "2"  hold requested'),
              'Warning: record 2 reads "2", a hold request left over from an earlier event:',
              "  What to do: release it with eventsync /UP:2 on node 1.",
              "No problem that would stop an event; 1 warning."], False),
            ("a mode that other users cannot write", owner_only, None, None,
             [fact("Permissions", "rw-r--r-- (0644)"),
              fact("Other users", "may not write it: only its owner may"),
              "Warning: only its owner may write the flag file: a node running as another user",
              "  fails with error 75 (Path/File access error) when it writes its record."],
             False),
            ("a drive mapping", records("0", "0"), ["SYSOP", "d:\\pcb\\net\\USERNET.DAT"],
             lambda case_root: {"EVENTSYNC_DRIVE_D": case_root},
             [fact("USERNET.DAT", "line 2: d:\\pcb\\net\\USERNET.DAT"),
              fact("NetDir", "d:\\pcb\\net\\"),
              lambda case_root: fact("Drive", f"D: is {case_root}, as EVENTSYNC_DRIVE_D says"),
              lambda case_root: fact("Flag file", os.path.join(case_root, "PCB", "NET",
                                                                "zelto.txt")),
              NO_PROBLEM], False),
            ("a drive variable that is empty", None, ["SYSOP", "d:\\pcb\\net\\USERNET.DAT"],
             lambda case_root: {"EVENTSYNC_DRIVE_D": ""},
             [fact("Drive", "D: is dropped, as EVENTSYNC_DRIVE_D is empty: D:\\ is /")], True),
            # Every text from outside with its control characters shown, each
            # line one line: an escape sequence, a line feed.
            ("control characters", None, ["SYSOP", "d:\\pcb\x1b[2J\\net\\USERNET.DAT"],
             lambda case_root: {"EVENTSYNC_DRIVE_D": case_root + "\nx"},
             [fact("USERNET.DAT", "line 2: d:\\pcb\\x1B[2J\\net\\USERNET.DAT"),
              fact("NetDir", "d:\\pcb\\x1B[2J\\net\\"),
              lambda case_root: fact("Drive", f"D: is {case_root}\\x0Ax, as"),
              lambda case_root: fact("Flag file", f"{case_root}\\x0Ax/pcb\\x1B[2J/net/zelto.txt"),
              "Problem: the flag file's name is malformed"], True),
            # Where the modes fail although the modes and owners say they may.
            ("the kernel's proc", None, ["SYSOP", "C:\\proc\\self\\USERNET.DAT"], None,
             [fact("Flag file", "/proc/self/zelto.txt"), kernels_own.format("proc")], True),
            ("the kernel's sysfs", None, ["SYSOP", "C:\\sys\\kernel\\USERNET.DAT"], None,
             [kernels_own.format("sysfs")], True),
            ("no flag file on a read-only mount", read_only_without_flag_file, None, None, [], True),
            # A PCBOARD.DAT written by an editor of Linux.
            ("lines ended in LF alone", lines_in_lf_alone, None, None, [], True),
        ]
        for what, prepare, pcboard_lines, env, lines, stops in cases:
            for errorlevel in (False, True):
                with self.subTest(what, errorlevel=errorlevel):
                    case_root, installation = self.new_installation(pcboard_lines)
                    more = prepare(installation) if prepare else None
                    before = every_entry(case_root)
                    status, report = run_check(installation,
                                               *(["/ERRORLEVEL"] if errorlevel else []),
                                               env=env(case_root) if env else None)
                    self.assertEqual(every_entry(case_root), before, report)
                    self.assertEqual(status, 3 if errorlevel and stops else 0, report)
                    said = report.splitlines()
                    self.assertEqual(said[0], "eventsync /CHECK: the installation as this node "
                                              "finds it; nothing is changed.")
                    for line in lines + (more or []):
                        line = line(case_root) if callable(line) else line
                        self.assertTrue(any(s.startswith(line) for s in said),
                                        f"{line!r} in\n{report}")
                    self.assertNotIn("\x1b", report)
                    self.assertFalse(any(c < " " for c in report.replace("\n", "")), report)

    def test_a_folder_on_a_local_file_system_is_noted_before_the_advice(self):
        _, installation = self.new_installation()
        write_record(flag_file(installation), 2, "2")
        status, report = run_check(installation)
        self.assertEqual(status, 0, report)
        said = report.splitlines()
        file_system = next(line for line in said if line.startswith(fact("File system", "")))
        kind = file_system[15:].split(",")[0]
        note = next(i for i, line in enumerate(said) if line.startswith("Note: "))
        self.assertTrue(said[note].startswith(
            f"Note: the flag file's folder lies on a local file system ({kind}): "), report)
        self.assertLess(note, next(i for i, line in enumerate(said)
                                   if line.startswith("Warning: ")), report)

    def test_it_draws_no_screen_and_leaves_the_terminal_as_it_was(self):
        _, installation = self.new_installation()
        write_record(flag_file(installation), 2, "2")
        os.chmod(flag_file(installation), 0o666)
        screen, output = run_printing(self, installation, "/CHECK",
                                      done=lambda output: b"1 warning." in output,
                                      what="the report")
        self.assertNotIn(b"\x1b", output)
        self.assertIsNotNone(screen.find('Warning: record 2 reads "2"'), screen)


class SshfsCheckTest(MountsTestCase):
    def test_it_tells_whether_the_mount_has_cache_no(self):
        shared = os.path.dirname(self.folder("shared", "NET"))
        sshd = self.private_server(PrivateSshd)
        warning = "Warning: the flag file lies on sshfs without cache=no:"
        for options, warned in [(None, True), ("cache=no,attr_timeout=0", False)]:
            with self.subTest(options=options):
                name = "plain" if warned else "cache-no"
                point = os.path.join(self.root, f"mount-{name}")
                self.mounts.sshfs(sshd, shared, point, options)
                usernet = pcboard_path(os.path.join(point, "NET", "USERNET.DAT"))
                installation = make_installation(self.folder(f"node-{name}"), ["SYSOP", usernet])
                status, report = run_check(installation)
                self.assertEqual(status, 0, report)
                said = report.splitlines()
                self.assertTrue(any(line.startswith(fact("File system", "fuse.sshfs, "))
                                    for line in said), report)
                self.assertIn(fact("Waits", "look at the file again and again, milliseconds "
                                            "apart: this file"), said)
                self.assertIn(fact("", "system tells nothing of other machines' writes"), said)
                self.assertEqual(any(line.startswith(warning) for line in said), warned, report)
                self.assertFalse(any(line.startswith("Note: ") for line in said), report)
                self.assertFalse(os.path.exists(os.path.join(shared, "NET", "zelto.txt")))


if __name__ == "__main__":
    unittest.main()
