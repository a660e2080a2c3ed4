"""The null sink's monitor as the benchmarks hear it, shared by the stream
engine and whole-program benchmarks.

One parec for the whole session on the monitor, reads stamped with
CLOCK_MONOTONIC, a frame index mapped to time through the lower envelope of
(arrival - frames/rate); a sample is audible above |x| > 300. Dropouts are
counted as silent 10 ms windows rendered inside a given span. Also the CPU
time of a process from /proc and the sound server's process id.
"""
import array
import collections
import os
import subprocess
import threading
import time

RATE, CH = 44100, 2
WIN = RATE // 100
THRESH = 300
CLK = os.sysconf("SC_CLK_TCK")


def now():
    return time.monotonic()


class Monitor:
    """Continuous recorder of the sink's monitor with first-loud-sample detection."""

    def __init__(self, source):
        self.proc = subprocess.Popen(
            ["parec", "-d", source, "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=%d" % CH, "--latency-msec=10"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.reads = collections.deque(maxlen=100)
        self.frames = 0
        self.last_read = None
        self.last_loud = 0.0
        self.first = None
        self.armed = False
        self.count_from = self.count_until = None
        self.windows = self.silent = 0
        threading.Thread(target=self._run, daemon=True).start()

    def frame_time(self, k):
        return min(t - n / RATE for t, n in self.reads) + k / RATE

    def _run(self):
        fd, buf = self.proc.stdout.fileno(), b""
        while True:
            b = os.read(fd, 65536)
            t = now()
            if not b:
                return
            buf += b
            with self.lock:
                self.reads.append((t, self.frames + len(buf) // 4))
                self.last_read = t
                whole = len(buf) // (WIN * 4) * (WIN * 4)
                for off in range(0, whole, WIN * 4):
                    a = array.array("h", buf[off:off + WIN * 4])
                    loud = max(max(a), -min(a)) > THRESH
                    t_end = self.frame_time(self.frames + WIN)
                    if loud:
                        self.last_loud = t_end
                        if self.armed and self.first is None:
                            i = next(i for i, x in enumerate(a) if abs(x) > THRESH)
                            self.first = self.frame_time(self.frames + i // CH)
                    if self.count_from is not None and self.count_from < t_end <= self.count_until:
                        self.windows += 1
                        self.silent += not loud
                    self.frames += WIN
                buf = buf[whole:]

    def wait_running(self, timeout=10):
        end = now() + timeout
        while now() < end:
            with self.lock:
                if self.frames > RATE // 2:
                    return
            time.sleep(0.05)
        raise RuntimeError("parec delivers no data from the monitor")

    def wait_quiet(self, secs=1.0, timeout=15):
        end = now() + timeout
        while now() < end:
            with self.lock:
                if self.last_read and now() - self.last_read < 0.2 and now() - self.last_loud > secs:
                    return True
            time.sleep(0.05)
        return False

    def arm(self):
        with self.lock:
            self.armed, self.first = True, None

    def wait_first(self, deadline, alive=lambda: True):
        while now() < deadline:
            with self.lock:
                if self.first is not None:
                    self.armed = False
                    return self.first
            if not alive():
                break
            time.sleep(0.002)
        with self.lock:
            self.armed = False
        return None

    def count(self, start, until):
        """Counts the 10 ms windows rendered between start and until, and the silent ones."""
        with self.lock:
            self.count_from, self.count_until = start, until
            self.windows = self.silent = 0

    def counted(self):
        with self.lock:
            self.count_from = None
            return dict(windows=self.windows, silent_windows=self.silent)

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def proc_cpu(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
    except OSError:
        return None
    fields = s[s.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLK


def sound_server_pid():
    """The services' PulseAudio, from the pid list of scripts/services.sh."""
    state = os.environ.get("VAVUR_STATE", "/tmp/vavur-services")
    try:
        with open(os.path.join(state, "stream.pids")) as f:
            for line in f:
                pid, name = line.split()
                if name == "pulseaudio" and os.path.exists("/proc/%s" % pid):
                    return int(pid)
    except OSError:
        pass
    return None
