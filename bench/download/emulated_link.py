"""Two hosts joined by an emulated network link, for benchmarks that need a real round trip,
loss and a bottleneck without netem: a server and a client network namespace, each with a tap
device held by a vde_switch of its own, and the two switches joined through wirefilter, which
delays, drops, limits and queues the packets of both directions.

  server ns: tap SERVER_IP -- vde_switch -- wirefilter -- vde_switch -- tap CLIENT_IP :client ns

The server's TCP congestion control is a route attribute in its namespace (congctl lock), so it
applies to every connection the server accepts, whatever the machine's default; both hosts keep
no TCP metrics between connections, so one run's losses do not shape the next run's start.

Needs root, iproute2 and Debian's vde-switch and vde-wirefilter. Everything it makes goes in
close(): its processes (by their ids), whatever still runs in its namespaces, the namespaces.
"""

import os
import shutil
import signal
import subprocess
import time

SERVER_IP = "10.77.0.1"
CLIENT_IP = "10.77.0.2"
SUBNET = "10.77.0.0/24"
DEVICE = "vq0"
MACS = {"server": "02:76:71:00:00:01", "client": "02:76:71:00:00:02"}
ADDRESSES = {"server": SERVER_IP, "client": CLIENT_IP}
CC_FILE = "/proc/sys/net/ipv4/tcp_available_congestion_control"


def missing_tools():
    return [t for t in ("ip", "vde_switch", "wirefilter") if shutil.which(t) is None]


def congestion_controls(wanted):
    """{name: None when usable, else why not}. An algorithm the kernel does not list is loaded
    with modprobe (tcp_NAME) when that exists; this kernel may have it built in or not at all."""
    def available():
        with open(CC_FILE) as f:
            return f.read().split()
    have = available()
    result = {}
    for name in wanted:
        if name not in have and shutil.which("modprobe") is not None:
            subprocess.run(["modprobe", "tcp_" + name], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            have = available()
        if name in have:
            result[name] = None
        else:
            how = "modprobe tcp_" + name + " did not add it" if shutil.which("modprobe") else \
                "no modprobe to load tcp_" + name
            result[name] = "not in %s (%s; %s)" % (CC_FILE, " ".join(have), how)
    return result


class EmulatedLink:
    """Use as a context manager; shape() (re)starts the link with new figures."""

    def __init__(self, folder):
        self.folder = folder
        tag = "vqlink-%d" % os.getpid()
        self.names = {"server": tag + "-server", "client": tag + "-client"}
        self.made = []          # namespaces made so far
        self.switches = []      # (process, log file)
        self.filter = None      # (process, log file)
        self.shape_text = ""

    def __enter__(self):
        try:
            self._open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def prefix(self, side):
        """argv prefix that runs a command on the "server" or "client" host."""
        return ["ip", "netns", "exec", self.names[side]]

    def _ip(self, side, *args):
        subprocess.run(["ip", "-n", self.names[side], *args], check=True)

    def _open(self):
        for side in ("server", "client"):
            subprocess.run(["ip", "netns", "add", self.names[side]], check=True)
            self.made.append(self.names[side])
            other = "client" if side == "server" else "server"
            self._ip(side, "link", "set", "lo", "up")
            self._ip(side, "tuntap", "add", "dev", DEVICE, "mode", "tap")
            self._ip(side, "link", "set", DEVICE, "address", MACS[side], "up")
            self._ip(side, "addr", "add", ADDRESSES[side] + "/24", "dev", DEVICE)
            # No address resolution across a lossy link: a lost ARP packet costs a second.
            self._ip(side, "neigh", "replace", ADDRESSES[other], "lladdr", MACS[other], "dev",
                     DEVICE, "nud", "permanent")
            subprocess.run([*self.prefix(side), "sysctl", "-q", "-w", "net.ipv4.tcp_no_metrics_save=1"],
                           check=True)
            sock = os.path.join(self.folder, "switch-" + side)
            self.switches.append(self._start(
                [*self.prefix(side), "vde_switch", "--hub", "--tap", DEVICE, "--sock", sock],
                "switch-%s.log" % side))
            self._wait_for(os.path.join(sock, "ctl"), self.switches[-1])

    def _start(self, argv, log_name):
        # Both programs read commands from standard input and end at its end: a pipe that stays
        # open while this process lives, and closes (ending them) should it die.
        log = open(os.path.join(self.folder, log_name), "w")
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        return proc, log

    def _wait_for(self, path, started):
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if started[0].poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("vde_switch did not start; see " + started[1].name)
            time.sleep(0.02)

    def shape(self, rtt_ms, loss_pct, bytes_per_s, queue_rtts=1.0):
        """Each direction: rtt_ms / 2 of delay, loss_pct % of packets lost, bytes_per_s of
        bandwidth; a full queue adds queue_rtts round trips to the round trip, as a drop-tail
        queue of queue_rtts round trips at that bandwidth does.

        wirefilter keeps one first-in first-out order for both directions, so a packet going
        back (an ACK) leaves no earlier than the last packet queued the other way: it waits out
        the same queueing delay. A full queue of Q seconds thus adds 2 Q to the round trip, and
        the queue is given half the time. Its channel buffer also counts the packets still on
        the wire (one direction's delay at full bandwidth)."""
        self._stop_filter()
        buffer_bytes = int(bytes_per_s * (rtt_ms / 2 + rtt_ms * queue_rtts / 2) / 1000)
        argv = ["wirefilter", "-v", "%s:%s" % tuple(os.path.join(self.folder, "switch-" + side)
                                                  for side in ("server", "client")),
                "-d", "%g" % (rtt_ms / 2), "-b", str(int(bytes_per_s)), "-c", str(buffer_bytes)]
        if loss_pct > 0:
            argv += ["-l", "%g" % loss_pct]
        self.filter = self._start(argv, "wirefilter.log")
        self.shape_text = ("%g ms round trip, %g %% loss each way, %.0f Mbit/s, %g-round-trip "
                           "queue (wirefilter -c %d)" % (rtt_ms, loss_pct, bytes_per_s * 8 / 1e6,
                                                          queue_rtts, buffer_bytes))

    def set_congestion(self, name):
        """The server's congestion control for every connection to the client from now on."""
        self._ip("server", "route", "replace", SUBNET, "dev", DEVICE, "congctl", "lock", name)

    def _stop_filter(self):
        if self.filter is not None:
            _end(*self.filter)
            self.filter = None

    def close(self):
        self._stop_filter()
        for started in self.switches:
            _end(*started)
        self.switches = []
        for name in self.made:
            # Whatever the caller started in the namespace (a server and its workers) goes too.
            pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True,
                                  text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
        self.made = []


def _end(proc, log):
    if proc.poll() is None:
        proc.stdin.close()
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    log.close()
