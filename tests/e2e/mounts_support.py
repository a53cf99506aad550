"""Two FUSE mounts of one folder, as two machines reach a shared disk through two
network clients, each with its own caches: bindfs, and sshfs through a private
sshd on 127.0.0.1.

Every helper takes a `case` (a unittest.TestCase): what it starts is stopped and
unmounted by the case's cleanups, on failure too, and where this machine cannot
mount (no FUSE, a tool missing, not root and no user_allow_other) it skips the
case with the reason.

PrivateSshd is a throwaway server: its own host key and client key made with
ssh-keygen in a temporary folder, its own sshd_config, listening on 127.0.0.1
only, at a port that was free. It admits one user, the one running the tests,
only from 127.0.0.1, only with that key, and only for SFTP: no shell, no
forwarding, no password.
"""

from __future__ import annotations

import getpass
import os
import shutil
import socket
import subprocess
import time

from terminal import POLL_INTERVAL, TIMEOUT

SSHD = "/usr/sbin/sshd"  # sshd must be started by its absolute path
PORT_ATTEMPTS = 5  # another test may take a free port before this sshd binds it


def require_fuse(case):
    """Skips the case unless FUSE mounts can be made here."""
    if not os.path.exists("/dev/fuse"):
        case.skipTest("no /dev/fuse: FUSE is not available here")
    if not (shutil.which("fusermount") or shutil.which("fusermount3")) and os.geteuid() != 0:
        case.skipTest("no fusermount: only root could mount FUSE file systems here")


def require_tools(case, *tools):
    for tool in tools:
        if not (shutil.which(tool) or os.access(tool, os.X_OK)):
            case.skipTest(f"{tool} is not installed (scripts/build.sh installs it)")


def unmount(point):
    """Unmounts a FUSE mount point; lazily where a process still has it open."""
    for command in (["fusermount", "-u", point], ["fusermount3", "-u", point], ["umount", point],
                    ["umount", "-l", point]):
        try:
            if subprocess.run(command, capture_output=True, timeout=TIMEOUT).returncode == 0:
                return
        except (OSError, subprocess.TimeoutExpired):
            pass


def mount(case, command, point):
    """Runs a mounting `command` whose last argument is the new folder `point`;
    unmounts it at the case's end. Skips the case where the command fails."""
    os.makedirs(point)
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT,
                                stdin=subprocess.DEVNULL, env=_tool_environment())
    except subprocess.TimeoutExpired:
        unmount(point)
        case.skipTest(f"{command[0]} did not mount {point} within {TIMEOUT}s")
    if result.returncode != 0:
        case.skipTest(f"cannot mount with {command[0]} here (not root and no "
                      f"user_allow_other, or no FUSE): {result.stderr.strip()}")
    # Registered after the folders were made, so run before their removal; and
    # before the terminals' closing, which are registered later still.
    case.addCleanup(unmount, point)
    return point


def _tool_environment():
    # No agent and no user configuration: only the keys named on the command line.
    env = {key: value for key, value in os.environ.items() if not key.startswith("SSH_")}
    env["PATH"] = env.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"
    return env


def free_port():
    """A TCP port of 127.0.0.1 that nothing listened on a moment ago."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PrivateSshd:
    """An sshd for this test only, in `folder` (an empty folder that exists).

    start() skips the case where sshd cannot run; the server is stopped by the
    case's cleanups, after the mounts made through it (registered later) are gone.
    """

    def __init__(self, case, folder):
        self.case = case
        self.folder = folder
        self.user = getpass.getuser()
        self.host_key = os.path.join(folder, "host_key")
        self.key = os.path.join(folder, "client_key")
        self.authorized_keys = os.path.join(folder, "authorized_keys")
        self.config = os.path.join(folder, "sshd_config")
        self.log = os.path.join(folder, "sshd.log")
        self.port = None
        self.process = None

    def start(self):
        require_tools(self.case, SSHD, "ssh-keygen", "ssh", "sftp")
        for path in (self.host_key, self.key):
            self.keygen(path)
        with open(self.key + ".pub") as file:
            public_key = file.read().strip()
        # Only from this machine's loopback address, and nothing but the session.
        with open(self.authorized_keys, "w") as file:
            file.write(f'from="127.0.0.1",restrict {public_key}\n')
        if os.geteuid() == 0:
            # sshd running as root wants its empty privilege separation folder,
            # which the openssh-server package makes only when its service starts.
            try:
                os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
            except OSError as error:
                self.case.skipTest(f"sshd cannot run here: no /run/sshd ({error})")
        for _ in range(PORT_ATTEMPTS):
            self.port = free_port()
            self.write_config()
            if self.launch():
                self.case.addCleanup(self.stop)
                return self
        self.case.skipTest(f"sshd did not start; its log:\n{self.read_log()}")

    def keygen(self, path):
        result = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "e2e",
                                 "-f", path], capture_output=True, text=True, timeout=TIMEOUT,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            self.case.skipTest(f"ssh-keygen failed: {result.stderr.strip()}")

    def write_config(self):
        lines = [
            "ListenAddress 127.0.0.1",
            f"Port {self.port}",
            "AddressFamily inet",
            f"HostKey {self.host_key}",
            f"PidFile {os.path.join(self.folder, 'sshd.pid')}",
            # The one key made here, for the one user running the test.
            f"AuthorizedKeysFile {self.authorized_keys}",
            "AuthorizedKeysCommand none",
            "AuthorizedPrincipalsFile none",
            f"AllowUsers {self.user}",
            "AuthenticationMethods publickey",
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "PermitEmptyPasswords no",
            "KbdInteractiveAuthentication no",
            "HostbasedAuthentication no",
            "GSSAPIAuthentication no",
            "PermitRootLogin prohibit-password",
            "MaxAuthTries 2",
            "StrictModes no",  # the key's folder is a temporary one
            "UsePAM no",
            "UseDNS no",
            # SFTP and nothing else.
            "Subsystem sftp internal-sftp",
            "ForceCommand internal-sftp",
            "DisableForwarding yes",
            "PermitTTY no",
            "PermitTunnel no",
            "PermitUserEnvironment no",
            "LogLevel VERBOSE",
        ]
        with open(self.config, "w") as file:
            file.write("\n".join(lines) + "\n")

    def launch(self):
        """Starts sshd in the foreground of a child process; True once it listens."""
        log = open(self.log, "w")
        try:
            self.process = subprocess.Popen([SSHD, "-D", "-e", "-f", self.config],
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, env=_tool_environment())
        finally:
            log.close()
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if "Server listening on" in self.read_log():
                return True
            if self.process.poll() is not None:
                return False  # the port was taken meanwhile, or sshd cannot run
            time.sleep(POLL_INTERVAL)
        self.stop()
        return False

    def read_log(self):
        try:
            with open(self.log, errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        """Ends the listening sshd (sessions end with their clients' unmounting)."""
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def client_options(self, key=None):
        """ssh options that reach this server with `key` (this server's by default),
        trusting its new host key without recording it, asking nobody anything."""
        return [
            "-F", "/dev/null", "-o", f"Port={self.port}",
            "-o", f"IdentityFile={key or self.key}", "-o", "IdentitiesOnly=yes",
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
            "-o", f"ConnectTimeout={int(TIMEOUT)}",
        ]

    def sshfs(self, folder, point, options):
        """Mounts this server's `folder` on the new folder `point` with sshfs and the
        -o `options` given."""
        require_tools(self.case, "sshfs")
        command = ["sshfs", *self.client_options(), *(["-o", options] if options else []),
                   f"{self.user}@127.0.0.1:{folder}", point]
        return mount(self.case, command, point)
