"""Installing the program as a system administrator does: cmake --install --strip
into a prefix, the Debian package that cpack makes (its fields, its files, its
machine-readable copyright file, lintian, dpkg -i and -r), and the manual page
as man renders it.

The build folder is the folder of the program given by EVENTSYNC.
"""

import gzip
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from installation import project_version
from screens import NOT_FOUND

BUILD = os.path.dirname(os.path.abspath(os.environ["EVENTSYNC"]))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAN_PAGE = os.path.join(SOURCE, "man", "eventsync.1")
TIMEOUT = 600  # seconds for any one command: apt-get may have to download


def run(*args, **options):
    return subprocess.run(args, capture_output=True, timeout=TIMEOUT,
                          **{"text": True, **options})


def have_tool(tool, package):
    """True when `tool` is on the path, after installing `package` with apt-get
    when it is missing and this is root."""
    if shutil.which(tool) is None and os.geteuid() == 0 and shutil.which("apt-get"):
        run("apt-get", "install", "-y", "-qq", "--no-install-recommends", package,
            env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    return shutil.which(tool) is not None


def files_below(root):
    """Every file below `root`, as paths relative to it."""
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


def section_names(program):
    """The names of the ELF sections of `program`, as readelf lists them."""
    result = run("readelf", "--section-headers", "--wide", program)
    assert result.returncode == 0, result.stderr
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", result.stdout, re.MULTILINE))


def paragraphs(control_text):
    """The paragraphs of a Debian control-style text (deb822) as dictionaries of
    fields; a continuation line keeps its text after the leading blank."""
    found = []
    for block in control_text.strip("\n").split("\n\n"):
        fields = {}
        name = None  # the field that a continuation line goes on
        for line in block.split("\n"):
            if line.startswith(" "):
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        found.append(fields)
    return found


class CmakeInstallTest(unittest.TestCase):
    def test_the_stripped_program_and_its_page_go_below_the_prefix_and_the_program_runs(self):
        with tempfile.TemporaryDirectory() as prefix, tempfile.TemporaryDirectory() as empty:
            result = run("cmake", "--install", BUILD, "--strip", "--prefix", prefix)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(files_below(prefix),
                             {"bin/eventsync", "share/man/man1/eventsync.1",
                              "share/doc/eventsync/README.md"})
            # Stripped, as the package's: no symbol table, no debugging information.
            sections = section_names(os.path.join(prefix, "bin/eventsync"))
            self.assertIn(".text", sections)
            self.assertEqual({name for name in sections
                              if name == ".symtab" or name.startswith(".debug")}, set())
            with open(os.path.join(prefix, "share/man/man1/eventsync.1"), "rb") as page, \
                    open(MAN_PAGE, "rb") as source:
                self.assertEqual(page.read(), source.read())

            # Where no PCBOARD.DAT is, with redirected input and output, the
            # installed program reports it, does not wait for a key and ends with 0.
            program = os.path.join(prefix, "bin/eventsync")
            result = run(program, "/NODE:2", cwd=empty, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(NOT_FOUND, result.stdout)


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output = tempfile.TemporaryDirectory()
        cls.result = None
        if shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None:
            return
        cls.result = run("cpack", "-G", "DEB", "-B", cls.output.name, cwd=BUILD)
        cls.packages = sorted(name for name in os.listdir(cls.output.name)
                              if name.endswith(".deb"))

    @classmethod
    def tearDownClass(cls):
        cls.output.cleanup()

    def setUp(self):
        if self.result is None:
            self.skipTest("dpkg-deb or dpkg-shlibdeps is missing "
                          "(scripts/build-tests.sh installs dpkg-dev)")
        self.assertEqual(self.result.returncode, 0, self.result.stdout + self.result.stderr)
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(self.packages, [f"eventsync_{project_version()}_{architecture}.deb"])
        self.package = os.path.join(self.output.name, self.packages[0])

    def data_archive(self):
        """The files that the package installs, as the tar archive dpkg-deb gives."""
        data = run("dpkg-deb", "--fsys-tarfile", self.package, text=False).stdout
        return tarfile.open(fileobj=io.BytesIO(data))

    def test_its_fields_name_the_package_and_what_it_needs(self):
        fields = paragraphs(run("dpkg-deb", "--field", self.package).stdout)[0]
        self.assertEqual(fields["Package"], "eventsync")
        self.assertEqual(fields["Version"], project_version())
        self.assertEqual(fields["Section"], "utils")
        self.assertRegex(fields["Maintainer"], r"^\S.* <[^@>\s]+@[^@>\s]+>$")
        summary, *long_description = fields["Description"].split("\n")
        self.assertTrue(summary and long_description, fields["Description"])
        # Found by dpkg-shlibdeps from what the program links.
        self.assertRegex(fields["Depends"], r"(^|, )libc6 \(>= [0-9.]+\)")

    def test_it_holds_the_program_the_compressed_page_and_its_documents(self):
        with self.data_archive() as archive:
            members = {os.path.normpath(member.name): member for member in archive}
            files = {name: oct(member.mode) for name, member in members.items()
                     if not member.isdir()}
            self.assertEqual(files, {
                "usr/bin/eventsync": "0o755",
                "usr/share/man/man1/eventsync.1.gz": "0o644",
                "usr/share/doc/eventsync/README.md": "0o644",
                "usr/share/doc/eventsync/changelog.gz": "0o644",
                "usr/share/doc/eventsync/copyright": "0o644",
            })
            for name, member in members.items():
                self.assertEqual((member.uname, member.gname), ("root", "root"), name)
                if member.isdir():
                    self.assertEqual(member.mode, 0o755, name)
            page = archive.extractfile(members["usr/share/man/man1/eventsync.1.gz"]).read()
            changelog = archive.extractfile(members["usr/share/doc/eventsync/changelog.gz"]).read()
        with open(MAN_PAGE, "rb") as source:
            self.assertEqual(gzip.decompress(page), source.read())
        self.assertTrue(gzip.decompress(changelog).decode().startswith(
            f"eventsync ({project_version()}) "))

    def test_its_copyright_file_is_machine_readable_and_grants_the_licence_of_license(self):
        with self.data_archive() as archive:
            copyright_file = archive.extractfile("./usr/share/doc/eventsync/copyright").read()
        header, *files = paragraphs(copyright_file.decode())
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "eventsync")
        with open(os.path.join(SOURCE, "LICENSE")) as file:
            title, copyright_line, terms = file.read().rstrip("\n").split("\n\n", 2)
        self.assertEqual(title, "MIT License")
        self.assertEqual(len(files), 1, files)
        self.assertEqual(files[0]["Files"], "*")
        self.assertEqual(files[0]["Copyright"], copyright_line.removeprefix("Copyright (c) "))
        # "Expat" is Debian's name of the MIT licence; the terms follow as LICENSE has them.
        name, _, text = files[0]["License"].partition("\n")
        self.assertEqual(name, "Expat")
        self.assertEqual(text.replace("\n.\n", "\n\n"), terms)

    def test_lintian_finds_no_error(self):
        if not have_tool("lintian", "lintian"):
            self.skipTest("lintian is not installed and cannot be installed here (not root)")
        result = run("lintian", "--fail-on", "error", self.package)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_dpkg_installs_and_removes_it(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: dpkg -i")
        status = run("dpkg-query", "--show", "--showformat=${Status}", "eventsync").stdout
        if "installed" in status.split() or os.path.exists("/usr/bin/eventsync"):
            self.skipTest("eventsync is installed on this machine already; left alone")
        result = run("dpkg", "-i", self.package)
        self.addCleanup(run, "dpkg", "-r", "eventsync")
        if result.returncode != 0 and "lock" in result.stderr:
            self.skipTest(f"dpkg is busy: {result.stderr.strip()}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = set(run("dpkg", "-L", "eventsync").stdout.split())
        self.assertLessEqual({"/usr/bin/eventsync", "/usr/share/man/man1/eventsync.1.gz"},
                             installed)
        self.assertTrue(os.access("/usr/bin/eventsync", os.X_OK))
        if shutil.which("man"):
            self.assertEqual(run("man", "-w", "eventsync").stdout.strip(),
                             "/usr/share/man/man1/eventsync.1.gz")

        result = run("dpkg", "-r", "eventsync")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for path in ("/usr/bin/eventsync", "/usr/share/man/man1/eventsync.1.gz",
                     "/usr/share/doc/eventsync"):
            self.assertFalse(os.path.exists(path), path)


class ManualPageTest(unittest.TestCase):
    def test_it_renders_without_warnings_with_the_usual_sections(self):
        if not have_tool("man", "man-db"):
            self.skipTest("man is not installed and cannot be installed here (not root)")
        result = run("man", "--warnings", "-l", MAN_PAGE,
                     env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

        headings = re.findall(r"^([A-Z][A-Z ]+)$", result.stdout, re.MULTILINE)
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                                    "FILES", "EXIT STATUS", "EXAMPLES", "DIAGNOSTICS", "CAVEATS",
                                    "SEE ALSO"])
        synopsis = result.stdout.split("SYNOPSIS")[1].split("DESCRIPTION")[0]
        commands = [" ".join(line.split()) for line in synopsis.splitlines()
                    if line.strip().startswith("eventsync")]
        self.assertEqual(commands, ["eventsync [options]", "eventsync /NODE:number [options]",
                                    "eventsync /DOWN:number [options]",
                                    "eventsync /UP:number [options]",
                                    "eventsync /CHECK [options]", "eventsync --help | -h | /?",
                                    "eventsync --version"])


if __name__ == "__main__":
    unittest.main()
