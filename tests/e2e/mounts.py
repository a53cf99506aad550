"""Every mount the tests and the benchmarks make, and the servers behind them.

Mounts makes them and unmounts them again, each with unmount(), the last one
first. Its FUSE mounts of a folder stand for a shared disk as a machine reaches
it through a network client, with its own caches: bindfs, sshfs through a
PrivateSshd, smbnetfs through a PrivateSmbd, and GlusterFS's own client of a
PrivateGluster's volume. Its kernel mounts are the
fault tests' media: a read-only bind mount of a folder, and a small tmpfs to
fill. Each kind of mount is one method; a mount through a server takes the
server.

A test may take a mount's server away for a while, as a network does: stopped()
freezes a FUSE daemon or a server with SIGSTOP, so that every call through the
mount waits with no error (waits_on_fuse() tells when a process waits so), and
PrivateSmbd.crash() kills the Samba server, so that its clients' calls fail,
until restart() brings it back.

Where this machine cannot mount (no FUSE, a tool missing, not root and no
user_allow_other, a mount refused), the mount raises CannotMount with the
reason: a unittest.SkipTest, so that a test that meets it is skipped, saying
why.

PrivateSshd is a throwaway server: its own host key and client key made with
ssh-keygen in a temporary folder, its own sshd_config, listening on 127.0.0.1
only, at a port that was free. It admits one user, the one running the tests,
only from 127.0.0.1, only with that key, and only for SFTP: no shell, no
forwarding, no password.

PrivateSmbd is a throwaway Samba server sharing one folder: its own smb.conf,
password database, state, lock, cache and pid folders in a temporary folder,
listening on 127.0.0.1 only, at port 445 unless it is given another, in a
network namespace of its own (NetworkNamespace) where one can be made, so
that two test runs on one machine never meet there; its clients run in the
same namespace. It admits
one user, the one running the tests, with a password made for it, only from
127.0.0.1: no guest, no NetBIOS, no printers, no home folders. Each smbnetfs
mount of its share has a home of its own, whose .smb/ holds that mount's client
configuration and the password.

PrivateGluster is a throwaway GlusterFS volume of one brick: its glusterd's
state, run folder and logs and the brick lie in a temporary folder; glusterd
and the brick run in a network namespace of their own, as the volume's clients
do (both servers listen on every address, glusterd at its fixed port 24007).
The brick's host is 127.0.0.2 (the CLI refuses 127.0.0.1 and localhost). Its
volume options are those an event needs (EVENT_OPTIONS) unless it is given
others. crash() kills the brick, so that its clients' calls fail, until
restart() starts it again. What it leaves in /var/run/gluster, whatever
glusterd is told (the brick's socket, and snaps/ where glusterd made it), is
removed when it stops.
"""

from __future__ import annotations

import contextlib
import getpass
import glob
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from processes import process_running, process_state
from terminal import POLL_INTERVAL, TIMEOUT, wait_for

SSHD = "/usr/sbin/sshd"  # sshd must be started by its absolute path
SMBD = "/usr/sbin/smbd"
GLUSTERD = "/usr/sbin/glusterd"
GLUSTER = "/usr/sbin/gluster"  # the CLI
GLUSTERFS_CLIENT = "/usr/sbin/glusterfs"

# The mounting programs that the tests know.
BINDFS = "bindfs"
SSHFS = "sshfs"
SMBNETFS = "smbnetfs"
GLUSTERFS = "glusterfs"

# The standard SMB port, a PrivateSmbd's unless it is given another.
SMB_PORT = 445
PORT_ATTEMPTS = 5  # another test may take a free port before this sshd binds it


class CannotMount(unittest.SkipTest):
    """A mount that this machine cannot make, with the reason."""


def require_fuse():
    """Raises CannotMount unless FUSE mounts can be made here."""
    if not os.path.exists("/dev/fuse"):
        raise CannotMount("no /dev/fuse: FUSE is not available here")
    if not (shutil.which("fusermount") or shutil.which("fusermount3")) and os.geteuid() != 0:
        raise CannotMount("no fusermount: only root could mount FUSE file systems here")


def require_tools(*tools):
    """Raises CannotMount unless every one of `tools` (a name or a path) can run."""
    for tool in tools:
        if not (shutil.which(tool) or os.access(tool, os.X_OK)):
            raise CannotMount(f"{tool} is not installed (scripts/build-tests.sh installs it)")


def unmount(point, daemon=None):
    """Unmounts `point`, a FUSE or a kernel mount: lazily where a process still has
    a file there open, and the kernel drops it when it is free. Then waits for
    `daemon`, the FUSE daemon that served it, to end."""
    for command in (["umount", point], ["fusermount", "-u", point],
                    ["fusermount3", "-u", point], ["umount", "-l", point]):
        try:
            if subprocess.run(command, capture_output=True, timeout=TIMEOUT).returncode == 0:
                break
        except (OSError, subprocess.TimeoutExpired):
            pass
    if daemon:
        try:
            daemon.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


class Mounts:
    """The mounts that one test or one benchmark makes, each on the folder `point`
    (made when it is missing).

    Given a unittest `case`, each mount is unmounted by one of the case's cleanups,
    registered as the mount is made: it runs, on failure too, after the cleanups
    registered later (terminals that may still hold a file there, a server's
    stopping) and before those registered earlier (the removal of the folders
    that hold the mount points). Without a case, close() or the end of a `with`
    block unmounts them, the last one first.

    A FUSE mount returns its daemon, which runs in the foreground as a child of
    this process, so that its processor time can be read; daemon_of() finds it
    again from a path through the mount.
    """

    def __init__(self, case=None):
        self._case = case
        self._made = []  # (point, daemon) to unmount at close(), without a case
        self._daemons = {}  # the FUSE daemon of each mount point

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        while self._made:
            unmount(*self._made.pop())

    def bindfs(self, folder, point, options=()):
        """Mounts `folder` on `point` with bindfs and its `options` (["-o", ...])."""
        return self._fuse(["bindfs", "-f", *options, folder, point], point)

    def sshfs(self, sshd, folder, point, options=None):
        """Mounts `folder` of the PrivateSshd `sshd` on `point` with sshfs and the
        -o `options` given."""
        command = ["sshfs", "-f", *sshd.client_options(), *(["-o", options] if options else []),
                   f"{sshd.user}@127.0.0.1:{folder}", point]
        return self._fuse(command, point)

    def smbnetfs(self, smbd, point, options=None):
        """Mounts the network as the user of the PrivateSmbd `smbd` sees it on
        `point` with smbnetfs and the -o `options` given, with a configuration
        of its own; smbd.path_on(point) is its share there."""
        command = ["smbnetfs", "-f", *(["-o", options] if options else []), point]
        return self._fuse(command, point, home=smbd.client_home(), inside=smbd.inside)

    def glusterfs(self, gluster, point):
        """Mounts the volume of the PrivateGluster `gluster` on `point` with
        GlusterFS's FUSE client, in the servers' namespace, its log beside theirs."""
        return self._fuse(gluster.client_command(point), point, inside=gluster.inside)

    def daemon_of(self, path):
        """The daemon of the FUSE mount made here that `path` (a path through it,
        or its mount point) goes through; None when it goes through none of them."""
        path = os.path.realpath(path)
        under = [point for point in self._daemons
                 if path == point or path.startswith(point.rstrip("/") + "/")]
        return self._daemons[max(under, key=len)] if under else None

    def read_only_bind(self, folder, point):
        """Shows `folder` on `point` read-only; `folder` itself stays writable."""
        self._kernel("--bind", folder, point)
        self._run_mount("-o", "remount,bind,ro", point)

    def tmpfs(self, point, options):
        """A tmpfs file system on `point`, with the -o `options` given."""
        self._kernel("-t", "tmpfs", "-o", options, "tmpfs", point)

    def _made_one(self, point, daemon=None):
        if self._case:
            self._case.addCleanup(unmount, point, daemon)
        else:
            self._made.append((point, daemon))

    def _fuse(self, command, point, home=None, inside=None):
        """Runs the FUSE daemon `command`, which mounts on `point` and stays in the
        foreground, with `home` for its HOME where given and through `inside`
        (a server's, that runs it where it reaches the server) where given;
        returns it once the mount stands."""
        require_fuse()
        require_tools(command[0])
        os.makedirs(point, exist_ok=True)
        with tempfile.TemporaryFile() as errors:
            daemon = subprocess.Popen(inside(command) if inside else command,
                                      stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=errors,
                                      env=_tool_environment(home))
            deadline = time.monotonic() + TIMEOUT
            while not os.path.ismount(point):
                if daemon.poll() is not None:
                    errors.seek(0)
                    raise CannotMount(f"cannot mount with {command[0]} here (not root and no "
                                      f"user_allow_other, or no FUSE): "
                                      f"{errors.read().decode(errors='replace').strip()}")
                if time.monotonic() > deadline:
                    unmount(point, daemon)
                    raise CannotMount(f"{command[0]} did not mount {point} within {TIMEOUT}s")
                time.sleep(POLL_INTERVAL)
        self._made_one(point, daemon)
        self._daemons[os.path.realpath(point)] = daemon
        return daemon

    def _kernel(self, *args):
        """Runs `mount *args` (the mount point last)."""
        if os.geteuid() != 0:
            raise CannotMount("needs root: mounting a file system")
        os.makedirs(args[-1], exist_ok=True)
        self._run_mount(*args)
        self._made_one(args[-1])

    @staticmethod
    def _run_mount(*args):
        result = subprocess.run(["mount", *args], capture_output=True, text=True, timeout=TIMEOUT)
        if result.returncode != 0:
            raise CannotMount(f"cannot mount here (mount {' '.join(args)}): "
                              f"{result.stderr.strip().splitlines()[0]}")


@contextlib.contextmanager
def stopped(process):
    """`process` (a subprocess.Popen: a FUSE daemon, a server) stopped with SIGSTOP
    for the block, as a server that freezes: what its clients ask of it waits,
    with no error, until the block's end continues it, however the block ends."""
    os.kill(process.pid, signal.SIGSTOP)
    try:
        wait_for(lambda: process_state(process.pid) == "T", f"process {process.pid} to stop")
        yield process
    finally:
        os.kill(process.pid, signal.SIGCONT)


def waits_on_fuse(pid):
    """True while the first thread of process `pid` (the one its program began
    with) waits in the kernel for a FUSE daemon's answer to a call."""
    try:
        with open(f"/proc/{pid}/task/{pid}/wchan") as file:
            return file.read() == "request_wait_answer"
    except OSError:
        return False


def _tool_environment(home=None):
    # No agent and no user configuration: only the keys named on the command line,
    # or the configuration in `home`.
    env = {key: value for key, value in os.environ.items() if not key.startswith("SSH_")}
    env["PATH"] = env.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"
    if home:
        env["HOME"] = home
    return env


def end_process(process):
    """Ends a server started by a test: SIGTERM, and SIGKILL after TIMEOUT."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def read_text(path):
    """The text of the file at `path`, or "" while there is none."""
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


def free_port():
    """A TCP port of 127.0.0.1 that nothing listened on a moment ago."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NetworkNamespace:
    """A network namespace of the test's own, with its loopback up, so that a
    server started in it meets no other run's server at its port: made with
    `ip netns add` and entered with `nsenter --net`, which keeps the mounts
    of the test's own mount namespace (a FUSE daemon started inside mounts
    for everybody). Where it cannot be made (not root, no iproute2), make()
    gives None, and servers listen on the machine's own loopback instead."""

    def __init__(self, name):
        self.name = name
        self.path = f"/run/netns/{name}"

    @classmethod
    def make(cls, case):
        """A new namespace, deleted by a cleanup of `case` registered now, so that
        it runs after those of the servers and mounts made in it; None where
        none can be made here."""
        if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("nsenter"):
            return None
        namespace = cls(f"eventsync-e2e-{os.getpid()}-{secrets.token_hex(4)}")
        made = subprocess.run(["ip", "netns", "add", namespace.name], capture_output=True,
                              timeout=TIMEOUT)
        if made.returncode != 0:
            return None
        case.addCleanup(namespace.delete)
        if subprocess.run(namespace.inside(["ip", "link", "set", "lo", "up"]),
                          capture_output=True, timeout=TIMEOUT).returncode != 0:
            return None
        return namespace

    def inside(self, argv):
        """`argv` as a command that runs in the namespace: nsenter, which then
        runs it in its own place, under the same process id."""
        return ["nsenter", f"--net={self.path}", *argv]

    def delete(self):
        subprocess.run(["ip", "netns", "delete", self.name], capture_output=True, timeout=TIMEOUT)


def run_in(namespace, argv, **options):
    """subprocess.run of `argv`, in `namespace` where one is given."""
    return subprocess.run(namespace.inside(argv) if namespace else argv, **options)


# What runs in a namespace to look at its loopback: a bind that fails while
# something listens at the port, a connection that succeeds once a server
# takes connections.
_LISTENING = ("import socket, sys\n"
              "probe = socket.socket()\n"
              "probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "try:\n    probe.bind(('127.0.0.1', int(sys.argv[1])))\n"
              "except OSError:\n    sys.exit(0)\n"
              "sys.exit(1)\n")
_ANSWERING = ("import socket, sys\n"
              "try:\n    socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=1).close()\n"
              "except OSError:\n    sys.exit(1)\n")


class PrivateSshd:
    """An sshd for this test only, in `folder` (an empty folder that exists).

    start() raises CannotMount where sshd cannot run; the server is stopped by the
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
        require_tools(SSHD, "ssh-keygen", "ssh", "sftp")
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
                raise CannotMount(f"sshd cannot run here: no /run/sshd ({error})")
        for _ in range(PORT_ATTEMPTS):
            self.port = free_port()
            self.write_config()
            if self.launch():
                self.case.addCleanup(self.stop)
                return self
        raise CannotMount(f"sshd did not start; its log:\n{self.read_log()}")

    def keygen(self, path):
        result = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "e2e",
                                 "-f", path], capture_output=True, text=True, timeout=TIMEOUT,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise CannotMount(f"ssh-keygen failed: {result.stderr.strip()}")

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
        return read_text(self.log)

    def stop(self):
        """Ends the listening sshd (sessions end with their clients' unmounting)."""
        if self.process:
            end_process(self.process)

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


def port_taken(port, namespace=None):
    """True when something listens at `port` of 127.0.0.1 (or of every address),
    in `namespace` where one is given."""
    if namespace:
        return run_in(namespace, [sys.executable, "-c", _LISTENING, str(port)],
                      timeout=TIMEOUT).returncode == 0
    with socket.socket() as probe:
        # A closed connection's port in TIME_WAIT is free to a server that
        # reuses addresses, as smbd does; only a listener makes the bind fail.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


class PrivateSmbd:
    """An smbd for this test only, in `folder` (an empty folder that exists),
    sharing the folder `folder`/shared as SHARE, listening at `port`: of the
    loopback of a network namespace of its own where one can be made
    (NetworkNamespace), so that another run's server never meets it there,
    else of the machine's own. Its clients (smbnetfs mounts, smbclient) run in
    the same namespace: inside() makes a command of theirs one that does.

    start() raises CannotMount where smbd cannot run; the server, and every
    process it started, is stopped by the case's cleanups, after the mounts made
    through it (registered later) are gone.
    """

    SHARE = "e2e"

    def __init__(self, case, folder, port=SMB_PORT):
        self.case = case
        self.folder = folder
        self.port = port
        self.shared = os.path.join(folder, "shared")
        self.user = getpass.getuser()
        self.password = secrets.token_hex(16)
        self.config = os.path.join(folder, "smb.conf")
        self.client_config = os.path.join(folder, "client.conf")
        self.log = os.path.join(folder, "smbd.log")
        self.process = None
        self.clients = 0
        self.namespace = None

    def inside(self, argv):
        """`argv` as a command that reaches this server: in its namespace, if it
        has one."""
        return self.namespace.inside(argv) if self.namespace else argv

    def path_on(self, point):
        """The shared folder as an smbnetfs mount on `point` shows it. smbnetfs
        takes a server's port only inside its paths (127.0.0.1:4455/share): on
        the standard port they stay as a user's would be."""
        server = "127.0.0.1" if self.port == SMB_PORT else f"127.0.0.1:{self.port}"
        return os.path.join(point, server, self.SHARE)

    def start(self):
        require_tools(SMBD, "smbpasswd", "smbclient")
        if os.geteuid() != 0:
            raise CannotMount(f"needs root: smbd listens on port {self.port} and works on "
                              "the share as the user it admits")
        self.namespace = NetworkNamespace.make(self.case)
        if port_taken(self.port, self.namespace):
            raise CannotMount(f"port {self.port} of 127.0.0.1 is taken: another SMB server "
                              "runs here")
        os.makedirs(self.shared)
        self.write_config()
        self.add_user()
        self.launch()
        self.case.addCleanup(self.stop)
        return self

    def state(self, name):
        """The folder `name` of this server's own state, made when it is missing."""
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        return path

    def write_config(self):
        lines = [
            "[global]",
            "server role = standalone server",
            "netbios name = E2E",
            "workgroup = E2E",
            # This machine's loopback address and nothing else, on one port.
            "interfaces = 127.0.0.1",
            "bind interfaces only = yes",
            f"smb ports = {self.port}",
            "hosts allow = 127.0.0.1",
            "disable netbios = yes",
            # Everything the server keeps, in this folder: the system's Samba
            # (its users, shares and logs) is neither read nor touched.
            f"passdb backend = tdbsam:{os.path.join(self.state('private'), 'passdb.tdb')}",
            f"private dir = {self.state('private')}",
            f"lock directory = {self.state('lock')}",
            f"state directory = {self.state('state')}",
            f"cache directory = {self.state('cache')}",
            f"pid directory = {self.state('pid')}",
            f"ncalrpc dir = {self.state('ncalrpc')}",
            f"binddns dir = {self.state('binddns')}",
            f"log file = {os.path.join(self.state('log'), 'log.%m')}",  # its helpers' logs
            "usershare path =",
            "load printers = no",
            "printing = bsd",
            "printcap name = /dev/null",
            "disable spoolss = yes",
            # The one user with the password, nobody else.
            "map to guest = never",
            "restrict anonymous = 2",
            "obey pam restrictions = no",
            "unix password sync = no",
            "",
            # Oplocks and leases as a share has them by default: smbnetfs asks for
            # neither (smbstatus -L shows NONE for both mounts' opens of the flag
            # file), so no open through one mount waits for the other to give up
            # a cached copy, and nothing needs them turned off.
            f"[{self.SHARE}]",
            f"path = {self.shared}",
            "read only = no",  # a read-only share answers every open for writing "access denied"
            f"valid users = {self.user}",
        ]
        with open(self.config, "w") as file:
            file.write("\n".join(lines) + "\n")
        # The clients' smb.conf: no NetBIOS, no broadcasts to find a name, SMB2 or later.
        with open(self.client_config, "w") as file:
            file.write("[global]\ndisable netbios = yes\nname resolve order = host\n"
                       "client min protocol = SMB2_02\n")

    def add_user(self):
        result = subprocess.run(["smbpasswd", "-c", self.config, "-s", "-a", self.user],
                                input=f"{self.password}\n{self.password}\n",
                                capture_output=True, text=True, timeout=TIMEOUT)
        if result.returncode != 0:
            raise CannotMount(f"smbpasswd could not add {self.user}: "
                              f"{(result.stdout + result.stderr).strip()}")

    def launch(self):
        """Starts smbd in the foreground of a child process, in a process group of
        its own with all it starts; returns once it takes connections."""
        log = open(self.log, "w")
        try:
            self.process = subprocess.Popen(
                self.inside([SMBD, "--foreground", "--no-process-group", "--debug-stdout",
                             "--debuglevel=1", f"--configfile={self.config}"]),
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env=_tool_environment(), start_new_session=True)
        finally:
            log.close()
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise CannotMount(f"smbd did not start; its output:\n{self.read_log()}")
            if self.answers():
                return
            time.sleep(POLL_INTERVAL)
        self.stop()
        raise CannotMount(f"smbd did not listen within {TIMEOUT}s; its output:\n"
                          f"{self.read_log()}")

    def answers(self):
        """True when the server takes connections at its port."""
        if self.namespace:
            return run_in(self.namespace, [sys.executable, "-c", _ANSWERING, str(self.port)],
                          timeout=TIMEOUT).returncode == 0
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT).close()
            return True
        except OSError:
            return False

    def read_log(self):
        return read_text(self.log)

    def crash(self):
        """Kills smbd and every process it started at once, as a server that fails:
        its clients' connections break, and their calls fail until restart()."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        # A connection's process may hold the listening socket a moment longer.
        wait_for(lambda: not port_taken(self.port, self.namespace), f"port {self.port} to be free")

    def restart(self):
        """Starts the server again after crash(), with its configuration, users and
        state as they were; returns once it takes connections."""
        if port_taken(self.port, self.namespace):
            raise CannotMount(f"port {self.port} of 127.0.0.1 was taken while smbd was down: "
                              "another SMB server runs here")
        self.launch()

    def running(self):
        """True while smbd runs (not after crash(), until restart())."""
        return self.process is not None and self.process.poll() is None

    def stop(self):
        """Ends smbd, then whatever it started that is left (its helpers, the
        processes of connections still open)."""
        if not self.process:
            return
        end_process(self.process)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def client_home(self):
        """A new home folder for one client of this server: its .smb/ holds
        libsmbclient's smb.conf and smbnetfs.conf, with this server's user and
        password and nothing searched for on the network."""
        self.clients += 1
        smb = os.path.join(self.folder, f"client{self.clients}", ".smb")
        os.makedirs(smb)
        shutil.copy(self.client_config, os.path.join(smb, "smb.conf"))
        lines = [
            'smb_query_browsers "false"',  # no scans of the network for servers
            'use_libsecret "false"',
            f'auth "127.0.0.1" "{self.user}" "{self.password}"',
        ]
        # smbnetfs ignores the auth line of a configuration others could read.
        descriptor = os.open(os.path.join(smb, "smbnetfs.conf"),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with open(descriptor, "w") as file:
            file.write("\n".join(lines) + "\n")
        return os.path.dirname(smb)

    def client_options(self, user=None, password=None):
        """smbclient options that reach this server as `user` with `password` (this
        server's by default; "-N" where `password` is "", none), reading no
        configuration but this server's clients'."""
        login = (["-N", "-U", user or self.user] if password == "" else
                 ["-U", f"{user or self.user}%{password or self.password}"])
        return ["-s", self.client_config, "-p", str(self.port), *login]


class PrivateGluster:
    """A GlusterFS volume for this test only, of one brick, in `folder` (an empty
    folder that exists): glusterd's state, run folder and logs and the brick
    there, glusterd and the brick in a network namespace of their own
    (NetworkNamespace), where the volume's clients run too: inside() makes a
    command of theirs one that does. The volume's `options` ((name, value)
    pairs, set in that order; () leaves GlusterFS's defaults) are those an
    event needs unless others are given.

    start() raises CannotMount where it cannot run (not root, no namespace,
    GlusterFS not installed); glusterd and the brick are stopped, and what
    they left in SOCKETS removed, by the case's cleanups, after the mounts of
    the volume (registered later) are gone. (The first glusterd that runs on a
    machine also makes geo-replication/ and ss_brick/ in /var/lib/glusterd,
    as the package's own service would; they stay.)
    """

    VOLUME = "gv"
    HOST = "127.0.0.2"  # the brick's; the CLI refuses 127.0.0.1 and localhost
    # What an event needs: the bricks' file system refuses one-byte direct
    # transfers (EINVAL), which remote-dio hands on as plain ones; and no
    # cache of the client's that keeps old records or hides a write's failure.
    EVENT_OPTIONS = (("network.remote-dio", "enable"),
                     *((f"performance.{cache}", "off") for cache in (
                         "quick-read", "io-cache", "read-ahead", "stat-prefetch", "write-behind",
                         "open-behind")))
    # Where every brick makes its socket, whatever glusterd is told; glusterd
    # makes snaps/ there too.
    SOCKETS = "/var/run/gluster"

    def __init__(self, case, folder, options=EVENT_OPTIONS):
        self.case = case
        self.folder = folder
        self.options = options
        self.brick = os.path.join(folder, "brick")
        self.state = os.path.join(folder, "state")
        self.run_folder = os.path.join(folder, "run")
        self.logs = os.path.join(folder, "log")
        self.config = os.path.join(folder, "glusterd.vol")
        self.socket = os.path.join(self.run_folder, "glusterd.socket")
        self.namespace = None
        self.process = None  # glusterd
        self.sockets = set()  # the brick's in SOCKETS
        self.made_snaps = False
        self.clients = 0
        self.killed = None  # the brick that crash() killed

    def inside(self, argv):
        """`argv` as a command that runs in the volume's namespace."""
        return self.namespace.inside(argv)

    def on_brick(self, *names):
        """A path of the volume as the brick holds it: to be read, never written
        (GlusterFS keeps attributes of its own for every entry)."""
        return os.path.join(self.brick, *names)

    def start(self):
        require_tools(GLUSTERD, GLUSTER, GLUSTERFS_CLIENT)
        if os.geteuid() != 0:
            raise CannotMount("needs root: glusterd and its brick")
        self.namespace = NetworkNamespace.make(self.case)
        if not self.namespace:
            raise CannotMount("no network namespace here (ip, nsenter): glusterd and its "
                              "brick listen on every address, where another GlusterFS may")
        for path in (self.brick, self.state, self.run_folder, self.logs):
            os.makedirs(path)
        self.write_config()
        os.makedirs(self.SOCKETS, exist_ok=True)  # the package's, should the system have lost it
        self.made_snaps = not os.path.exists(os.path.join(self.SOCKETS, "snaps"))
        self.case.addCleanup(self.stop)
        self.launch()
        self.cli("volume", "create", self.VOLUME, f"{self.HOST}:{self.brick}",
                 "force")  # force: the brick may lie on the root file system
        for name, value in self.options:
            self.cli("volume", "set", self.VOLUME, name, value)
        self.cli("volume", "start", self.VOLUME)
        self.wait_for_brick()
        return self

    def write_config(self):
        lines = [
            "volume management",
            "    type mgmt/glusterd",
            # Everything glusterd keeps, in this folder: the system's
            # /var/lib/glusterd (its peers and volumes) is neither read nor touched.
            f"    option working-directory {self.state}",
            f"    option run-directory {self.run_folder}",
            f"    option logging-directory {self.logs}",
            f"    option glusterd-sockfile {self.socket}",
            "    option transport-type socket",
            "    option transport.address-family inet",
            "    option transport.socket.listen-port 24007",
            "    option ping-timeout 0",
            "    option event-threads 1",
            "    option max-port 60999",
            "end-volume",
        ]
        with open(self.config, "w") as file:
            file.write("\n".join(lines) + "\n")

    def launch(self):
        """Starts glusterd in the foreground of a child process; returns once its
        CLI answers."""
        with open(os.path.join(self.logs, "glusterd.out"), "w") as output:
            self.process = subprocess.Popen(
                self.inside([GLUSTERD, "-N", "-f", self.config,
                             "-l", os.path.join(self.logs, "glusterd.log"),
                             "-p", os.path.join(self.run_folder, "glusterd.pid")]),
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                env=_tool_environment(), start_new_session=True)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise CannotMount(f"glusterd did not start:\n{self.read_log()}")
            if os.path.exists(self.socket) and self.cli("volume", "list",
                                                        failure=None) is not None:
                return
            time.sleep(POLL_INTERVAL)
        end_process(self.process)
        raise CannotMount(f"glusterd did not answer within {TIMEOUT}s:\n{self.read_log()}")

    def cli(self, *args, failure=CannotMount):
        """Runs the gluster CLI with `args` against this glusterd; its output, or
        None when it fails, where no `failure` (an exception class) is to be
        raised with what it said."""
        result = subprocess.run([GLUSTER, f"--glusterd-sock={self.socket}",
                                 f"--log-file={os.path.join(self.logs, 'cli.log')}",
                                 "--mode=script", *args],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=TIMEOUT, env=_tool_environment())
        if result.returncode == 0:
            return result.stdout
        if failure:
            raise failure(f"gluster {' '.join(args)} failed: "
                          f"{(result.stdout + result.stderr).strip()}\n{self.read_log()}")
        return None

    def read_log(self):
        return read_text(os.path.join(self.logs, "glusterd.log"))

    def client_command(self, point):
        """The FUSE client, in the foreground, that mounts the volume on `point`."""
        self.clients += 1
        return [GLUSTERFS_CLIENT, "-N", "--process-name", "fuse",
                f"--volfile-server={self.HOST}", f"--volfile-id={self.VOLUME}",
                f"--log-file={os.path.join(self.logs, f'client{self.clients}.log')}", point]

    def brick_pid(self):
        """The process id of the brick while it runs, else None; notes its socket
        in SOCKETS, for stop() to remove."""
        for name in glob.glob(os.path.join(self.run_folder, "vols", self.VOLUME, "*.pid")):
            pid = int(read_text(name).strip() or 0)
            argv = read_text(f"/proc/{pid}/cmdline").split("\0") if pid else []
            if process_running(pid) and self.brick in argv:
                if "-S" in argv:
                    self.sockets.add(argv[argv.index("-S") + 1])
                return pid
        return None

    def brick_online(self):
        """True while glusterd counts the brick online."""
        return "<status>1</status>" in (self.cli("volume", "status", self.VOLUME, "--xml",
                                                 failure=None) or "")

    def wait_for_brick(self, before=None):
        """Waits until a brick other than the process `before` runs and glusterd
        counts it online."""
        def started():
            pid = self.brick_pid()
            return pid if pid not in (None, before) and self.brick_online() else None

        return wait_for(started, "the brick to start")

    def crash(self):
        """Kills the brick at once, as a server that fails: its clients' calls fail
        (not connected) until restart()."""
        pid = self.brick_pid()
        os.kill(pid, signal.SIGKILL)
        # glusterd takes a brick whose process is still there, a zombie too,
        # for one that runs: the brick's parent (the init process) must have
        # reaped it.
        wait_for(lambda: process_state(pid) is None, f"the killed brick {pid} to be reaped")
        self.killed = pid

    def restart(self):
        """Starts the brick again after crash(), with `gluster volume start
        VOLUME force`; returns once glusterd counts it online."""
        self.cli("volume", "start", self.VOLUME, "force", failure=AssertionError)
        self.wait_for_brick(before=self.killed)

    def stop(self):
        """Stops the volume (the brick), then glusterd; kills a brick left over;
        removes what they left in SOCKETS."""
        if not self.process:
            return
        if self.process.poll() is None:
            # A CLI that does not answer leaves the rest to the steps below.
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.cli("volume", "stop", self.VOLUME, failure=None)
        end_process(self.process)
        pid = self.brick_pid()
        if pid:
            os.kill(pid, signal.SIGKILL)
        for path in self.sockets:
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
        if self.made_snaps:
            with contextlib.suppress(OSError):  # another run's glusterd may have it now
                os.rmdir(os.path.join(self.SOCKETS, "snaps"))
        if pid:
            wait_for(lambda: not process_running(pid), f"the brick {pid} to end")
