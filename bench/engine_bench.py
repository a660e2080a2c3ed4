#!/usr/bin/python3
"""The stream engine measured side by side with mpv and cvlc (ffplay on request).

Run by engine_bench.sh (see there and docs/BENCHMARKS.md). Needs the stream
services (PULSE_SERVER, VAVUR_PULSE_MONITOR, VAVUR_STREAM_MP3 ..., VAVUR_STATE
for the sound server's pid).

Phases (--phases), rep by rep and inside a rep player by player, so a slow
drift of the machine hits every player alike:
  floor     pacat's launch-to-sound (the sound server's own floor) and the
            sound server's CPU with only the recorder running (no player)
  icecast   the Icecast MP3 mount with its opening burst: time to first
            audio, CPU of the player and of the sound server over the same
            window, memory, dropouts
  noburst   ffmpeg's own HTTP server (one client, started per run, no opening
            burst) serving the same MP3 tone: first audio in every rep, dropouts
            over --drop-secs in the first --drop-reps reps
  hls       a live HLS playlist (ffmpeg -f hls, sliding window of MPEG-TS
            segments) served over HTTP: first audio, CPU, memory, dropouts
  formats   the AAC, Ogg Vorbis, Opus and FLAC mounts: CPU, memory, dropouts
  oggtitle  an Ogg Vorbis stream whose title changes (a new logical stream
            with new comments): delay from the moment that stream's comment
            page passes on the wire until the player shows the title
  icytitle  ICY titles on the MP3 mount (the services' titles mount), each
            player and a raw socket reader in turn: delay from the admin
            request and from the metadata block on the wire, each title set at
            the same point of the metadata interval for every player
  icytogether  the same with every player at once on one shared connection
            to the mount, so each title change reaches all of them in the same
            block at the same moment (Icecast's hold is the same for all)

How the figures are taken:
- time to first audio: from just before the player is spawned to the first
  sample with |x| > 300 at the null sink's monitor (one parec for the whole
  session, lower-envelope clock mapping, ~10 ms resolution; sinkmonitor.py).
- CPU: user+system time from /proc of the player process and of the sound
  server over the same window of steady play, as % of one core; the window
  starts at the first audio.
- memory: VmHWM 3 s into play, and the peak RSS of the whole run as wait4
  reports it. The player is started under GNU time, which forks it: a child
  forked by this Python process would inherit Python's own resident size as
  its peak.
- dropouts: silent 10 ms windows at the sink between 50 ms after the first
  audio and the end of the window.
- floor (Icecast mounts): a raw socket opened at each launch is timed to the
  first byte of the body, and pacat's launch to sound (floor phase) is the
  sound server's own part; a player's figure above the floor is its first
  audio minus both. Icecast hands data to a new client only in its source
  loop, about once a second on the Opus mount, so every player of a rep is
  launched at the same point of that cycle (rep r of n at (r + 0.5) / n of
  it, timed by a listener that stays on the mount).
Every player runs as an unprivileged user (cvlc refuses root) with an empty
HOME, heard at the services' PulseAudio null sink.
"""
import argparse
import array
import base64
import collections
import http.server
import json
import math
import os
import pwd
import random
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import threading
import time
import urllib.parse
import urllib.request

from sinkmonitor import RATE, Monitor, now, proc_cpu, sound_server_pid

TIME = "/usr/bin/time"
FORMATS = ("aac", "ogg", "opus", "flac")


# ---------------------------------------------------------------- processes
def proc_hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, TypeError):
        pass
    return None


def sys_ticks():
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return sum(v) - v[3] - v[4], sum(v)


def child_of(pid, timeout=2.0):
    end = now() + timeout
    while now() < end:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        except OSError:
            return None
        time.sleep(0.001)
    return None


class Player:
    """A player started under GNU time; `pid` is the player itself."""

    def __init__(self, cmd, env, state, log=None, capture=False):
        self.lines = []   # (t, text) when captured
        self.usage = os.path.join(state, "usage-%d" % random.getrandbits(32))
        self.t_launch = now()
        out = subprocess.PIPE if capture else (log or subprocess.DEVNULL)
        self.p = subprocess.Popen([TIME, "-f", "@@ %M %U %S", "-o", self.usage] + cmd, env=env,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT if capture or log else subprocess.DEVNULL)
        self.pid = child_of(self.p.pid)
        if capture:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in iter(self.p.stdout.readline, b""):
            self.lines.append((now(), raw.decode("utf-8", "replace").rstrip()))

    def alive(self):
        return self.p.poll() is None

    def stop(self, grace=5.0):
        if self.alive() and not self.pid:
            self.pid = child_of(self.p.pid, 0.5)
        if self.alive() and not self.pid:
            self.p.terminate()
        if self.alive() and self.pid:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.p.wait(grace)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
        self.p.wait()
        r = dict(exit=self.p.returncode)
        try:
            with open(self.usage) as f:
                text = f.read()
            os.unlink(self.usage)
        except OSError:
            return r
        m = re.search(r"^@@ (\d+) ([\d.]+) ([\d.]+)$", text, re.M)
        if m:
            r.update(maxrss_kb=int(m.group(1)), cpu_total_s=round(float(m.group(2)) + float(m.group(3)), 2))
        m = re.search(r"terminated by signal (\d+)", text)
        if m:
            r["signal"] = int(m.group(1))
        return r


def player_env(home):
    rt = os.path.join(home, "rt")
    os.makedirs(rt, mode=0o700, exist_ok=True)
    env = {k: os.environ[k] for k in ("PATH", "PULSE_SERVER") if k in os.environ}
    env.update(HOME=home, XDG_RUNTIME_DIR=rt, LANG="C.UTF-8", SDL_AUDIODRIVER="pulseaudio")
    return env


def as_user(cmd, user):
    if os.getuid() != 0:
        return cmd
    pw = pwd.getpwnam(user)
    return ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups"] + cmd


def player_cmds(engine_play):
    """name -> (quiet command for the play phases, chatty one for the title phase)."""
    return {
        "engine": ([engine_play], [engine_play]),
        "mpv": (["mpv", "--no-video", "--no-terminal", "--ao=pulse"],
                ["mpv", "--no-video", "--no-terminal", "--ao=pulse", "--input-ipc-server={ipc}"]),
        # its log shows a new Ogg title only when the item ends; its remote control is asked instead
        "cvlc": (["cvlc", "-q", "--aout=pulse"],
                 ["cvlc", "-q", "--aout=pulse", "--extraintf", "oldrc", "--rc-unix", "{ipc}", "--rc-fake-tty"]),
        # without a forced demuxer ffplay probes an MP3 stream joined mid-frame for seconds
        "ffplay": (["ffplay", "-nodisp", "-autoexit", "-nostats", "-loglevel", "error"],
                   ["ffplay", "-nodisp", "-autoexit", "-nostats", "-loglevel", "verbose"]),
    }


def connect_unix(path, p, timeout):
    """A connected socket to a player's control socket once it exists, None if the player dies first."""
    end = now() + timeout
    s = socket.socket(socket.AF_UNIX)
    while True:
        try:
            s.connect(path)
            return s
        except OSError:
            if now() > end or not p.alive():
                s.close()
                return None
            time.sleep(0.02)


def mpv_ipc_watch(path, p, timeout=20):
    s = connect_unix(path, p, timeout)
    if s is None:
        return
    s.sendall(b'{"command":["observe_property",1,"metadata"]}\n')
    for raw in s.makefile("rb"):
        p.lines.append((now(), raw.decode("utf-8", "replace").rstrip()))


def vlc_rc_watch(path, p, timeout=20, every=0.02):
    """Asks VLC's remote control for the current title every `every` seconds."""
    s = connect_unix(path, p, timeout)
    if s is None:
        return
    s.settimeout(every)
    buf = b""
    try:
        while p.alive():
            s.sendall(b"get_title\n")
            try:
                b = s.recv(4096)
                if not b:
                    return
                buf += b
            except socket.timeout:
                pass
            t = now()
            *whole, buf = buf.split(b"\n")
            for raw in whole:
                p.lines.append((t, raw.decode("utf-8", "replace").rstrip()))
            time.sleep(every)
    except OSError:
        pass


# ---------------------------------------------------------------- servers
def listening(port):
    want = ":%04X" % port
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                for line in f.readlines()[1:]:
                    v = line.split()
                    if v[1].endswith(want) and v[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def quiet_ffmpeg(args):
    return subprocess.Popen(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"] + args,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_proc(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


class NoBurstServer:
    """ffmpeg's own HTTP server: one client, paced at real time from its first byte."""

    def __init__(self, loop_file):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d/tone.mp3" % self.port
        self.p = quiet_ffmpeg(["-re", "-stream_loop", "-1", "-i", loop_file, "-c", "copy", "-f", "mp3",
                               "-id3v2_version", "0", "-write_xing", "0", "-content_type", "audio/mpeg",
                               "-listen", "1", self.url])
        end = now() + 10
        while not listening(self.port):
            if now() > end or self.p.poll() is not None:
                raise RuntimeError("ffmpeg's HTTP server did not listen")
            time.sleep(0.01)

    def close(self):
        stop_proc(self.p)


class HlsHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", "": "application/octet-stream"}

    def log_message(self, *args):
        pass


class HlsServer:
    """A live HLS playlist written by ffmpeg (sliding window, 2 s MPEG-TS segments
    of the AAC tone, copied) and served over HTTP from a temporary folder."""

    def __init__(self, loop_file, folder, segment_secs=2, window=6):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.p = quiet_ffmpeg(["-re", "-stream_loop", "-1", "-i", loop_file, "-c", "copy", "-f", "hls",
                               "-hls_time", str(segment_secs), "-hls_list_size", str(window),
                               "-hls_flags", "delete_segments+temp_file",
                               "-hls_segment_filename", os.path.join(folder, "seg%06d.ts"),
                               os.path.join(folder, "live.m3u8")])
        handler = lambda *a, **k: HlsHandler(*a, directory=folder, **k)   # noqa: E731
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/live.m3u8" % self.httpd.server_address[1]
        end = now() + 30
        playlist = os.path.join(folder, "live.m3u8")
        while True:
            try:
                with open(playlist) as f:
                    if f.read().count("#EXTINF") >= 3:
                        break
            except OSError:
                pass
            if now() > end or self.p.poll() is not None:
                raise RuntimeError("ffmpeg wrote no HLS playlist")
            time.sleep(0.1)

    def close(self):
        stop_proc(self.p)
        self.httpd.shutdown()


def ogg_pages(data):
    """Splits whole Ogg pages off the front of data: ([(header type, granule, bytes)], rest)."""
    pages, i = [], 0
    while len(data) - i >= 27:
        if data[i:i + 4] != b"OggS":
            j = data.find(b"OggS", i + 1)
            if j < 0:
                return pages, data[-3:]
            i = j
            continue
        nseg = data[i + 26]
        if len(data) - i < 27 + nseg:
            break
        end = i + 27 + nseg + sum(data[i + 27:i + 27 + nseg])
        if end > len(data):
            break
        pages.append((data[i + 5], struct.unpack_from("<q", data, i + 6)[0], data[i:end]))
        i = end
    return pages, data[i:]


def ogg_comment_title(page):
    """TITLE (and ARTIST) of a Vorbis or Opus comment header starting in this page, else None."""
    for magic in (b"\x03vorbis", b"OpusTags"):
        k = page.find(magic)
        if k < 0:
            continue
        tags, j = {}, k + len(magic)
        try:
            j += 4 + struct.unpack_from("<I", page, j)[0]
            for _ in range(struct.unpack_from("<I", page, j)[0]):
                n = struct.unpack_from("<I", page, j + 4)[0]
                key, _, value = page[j + 8:j + 8 + n].decode("utf-8", "replace").partition("=")
                tags[key.upper()] = value
                j += 4 + n
        except struct.error:
            pass
        return tags.get("TITLE")
    return None


class OggChainServer:
    """Serves a chained Ogg Vorbis file (one logical stream per song, each with
    its own comments) in a loop, paced at real time by the pages' granule
    positions, to any number of clients, each from the start of the file with
    a head start of `burst` seconds."""

    def __init__(self, path, rate=44100, burst=2.0):
        with open(path, "rb") as f:
            pages, _ = ogg_pages(f.read())
        self.pages, base, last, t = [], 0.0, 0, 0.0
        for htype, granule, data in pages:
            if htype & 2:   # first page of a logical stream: a new song
                base, last = t, 0
            if granule >= 0:
                last = granule
            t = base + last / rate
            self.pages.append((t, data))
        self.length, self.burst = t, burst
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(8)
        self.url = "http://127.0.0.1:%d/titles.ogg" % self.srv.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            c, _ = self.srv.accept()
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                b = c.recv(4096)
                if not b:
                    return
                head += b
            c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/ogg\r\nCache-Control: no-cache\r\n"
                      b"icy-name: Vavur Bench Titles\r\n\r\n")
            t0, loop = now() - self.burst, 0   # what lies within the head start goes out at once
            while True:
                for t, data in self.pages:
                    wait = t0 + loop * self.length + t - now()
                    if wait > 0:
                        time.sleep(wait)
                    c.sendall(data)
                loop += 1
        except OSError:
            pass
        finally:
            c.close()


class WireProxy:
    """Forwards each client to the upstream server and stamps the moments that
    title-bearing data passes on the wire: Ogg comment headers (a new logical
    stream's first pages) or ICY metadata blocks, whichever the stream has."""

    def __init__(self, upstream):
        u = urllib.parse.urlsplit(upstream)
        self.up = (u.hostname, u.port or 80)
        self.stamps = []   # (t, title)
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(8)
        self.url = "http://127.0.0.1:%d%s" % (self.srv.getsockname()[1], u.path or "/")
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            c, _ = self.srv.accept()
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            s = socket.create_connection(self.up)
        except OSError:
            c.close()
            return
        for x in (c, s):
            x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def upstream():
            try:
                while True:
                    b = c.recv(65536)
                    if not b:
                        break
                    s.sendall(b)
            except OSError:
                pass
        threading.Thread(target=upstream, daemon=True).start()
        head, phase, metaint, left, need, block, ogg = b"", "head", 0, 0, 0, b"", b""
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                c.sendall(b)
                t, data = now(), b
                while data:
                    if phase == "head":
                        head += data
                        i = head.find(b"\r\n\r\n")
                        if i < 0:
                            break
                        for line in head[:i].split(b"\r\n"):
                            if line.lower().startswith(b"icy-metaint:"):
                                metaint = int(line.split(b":", 1)[1])
                        data, head = head[i + 4:], b""
                        phase, left = ("audio", metaint) if metaint else ("ogg", 0)
                    elif phase == "ogg":
                        pages, ogg = ogg_pages(ogg + data)
                        data = b""
                        for _, _, page in pages:
                            title = ogg_comment_title(page)
                            if title is not None:
                                self.stamps.append((t, title))
                    elif phase == "audio":
                        n = min(left, len(data))
                        left -= n
                        data = data[n:]
                        if left == 0:
                            phase = "len"
                    elif phase == "len":
                        need, block, data = data[0] * 16, b"", data[1:]
                        phase, left = ("block" if need else "audio"), metaint
                    elif phase == "block":
                        n = min(need - len(block), len(data))
                        block += data[:n]
                        data = data[n:]
                        if len(block) == need:
                            text = block.rstrip(b"\0").decode("utf-8", "replace")
                            m = re.search(r"StreamTitle='(.*?)';", text)
                            self.stamps.append((t, m.group(1) if m else text))
                            phase = "audio"
        except OSError:
            pass
        finally:
            c.close()
            s.close()


class MountWatch:
    """A listener that stays on an Icecast mount for the whole run and notes
    when the server hands data out. Icecast serves a new client only in its
    source loop, which an Ogg Opus source drives about once a second (one
    page), so when a player is launched within that cycle moves its first
    sound by up to a second. Launching every player of a rep at the same
    point of the cycle takes that out of the comparison."""

    def __init__(self, url):
        u = urllib.parse.urlsplit(url)
        self.arrivals = collections.deque(maxlen=400)
        self.s = socket.create_connection((u.hostname, u.port or 80), timeout=10)
        self.s.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (u.path, u.netloc)).encode())
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            while True:
                b = self.s.recv(65536)
                if not b:
                    return
                with self.lock:
                    self.arrivals.append(now())
        except OSError:
            pass

    def _groups(self):
        """Start times of the server's hand-outs: arrivals closer than 30 ms are one."""
        with self.lock:
            ts = list(self.arrivals)
        starts = []
        for t in ts:
            if not starts or t - last > 0.03:
                starts.append(t)
            last = t
        return starts

    def wait_phase(self, phi, timeout=5.0):
        """Returns at phi (0..1) of the server's cycle after its next hand-out,
        and the cycle's length in seconds (None when the mount is silent)."""
        g = self._groups()[-12:]
        gaps = [b - a for a, b in zip(g, g[1:])]
        if not gaps:
            return None
        period = statistics.median(gaps)
        seen, end = len(self._groups()), now() + timeout
        while now() < end:
            g = self._groups()
            if len(g) > seen or (g and g[-1] > now() - 0.002):
                time.sleep(max(0.0, g[-1] + phi * period - now()))
                return period
            time.sleep(0.001)
        return None

    def close(self):
        try:
            self.s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.s.close()


class FirstByte:
    """The floor of one run: a raw socket opened at the player's launch,
    timed to its response head and to the first byte of the body."""

    def __init__(self, url):
        self.t0 = now()
        self.head_ms = self.body_ms = None
        self.url = url
        self.th = threading.Thread(target=self._run, daemon=True)
        self.th.start()

    def _run(self):
        u = urllib.parse.urlsplit(self.url)
        try:
            s = socket.create_connection((u.hostname, u.port or 80), timeout=10)
            s.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\nIcy-MetaData: 1\r\n\r\n" % (u.path, u.netloc)).encode())
            buf = b""
            while True:
                b = s.recv(65536)
                if not b:
                    break
                buf += b
                i = buf.find(b"\r\n\r\n")
                if i >= 0 and self.head_ms is None:
                    self.head_ms = round((now() - self.t0) * 1000, 1)
                if i >= 0 and len(buf) > i + 4:
                    self.body_ms = round((now() - self.t0) * 1000, 1)
                    break
            s.close()
        except OSError:
            pass

    def result(self):
        self.th.join(15)
        r = {}
        if self.body_ms is not None:
            r["wire_ms"] = self.body_ms
        if self.head_ms is not None:
            r["wire_head_ms"] = self.head_ms
        return r


class IcyRawPlayer:
    """The network's limit for titles: a raw socket reading the ICY stream
    (on the title phase's shared connection, as the players), no decoding;
    shaped like a Player for that phase."""

    def __init__(self, url):
        self.lines = []
        self.t_launch = now()
        self.pid = None
        self.closed = False
        u = urllib.parse.urlsplit(url)
        self.s = socket.create_connection((u.hostname, u.port or 80), timeout=10)
        self.s.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\nIcy-MetaData: 1\r\n\r\n" % (u.path, u.netloc)).encode())
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            f = self.s.makefile("rb")
            metaint = 0
            while True:
                line = f.readline().strip()
                if not line:
                    break
                if line.lower().startswith(b"icy-metaint:"):
                    metaint = int(line.split(b":")[1])
            self.lines.append((now(), "playing"))
            while metaint:
                if len(f.read(metaint)) < metaint:
                    return
                n = f.read(1)
                if not n:
                    return
                if n[0]:
                    meta = f.read(n[0] * 16).rstrip(b"\0").decode("utf-8", "replace")
                    self.lines.append((now(), meta))
        except (OSError, ValueError):
            pass

    def alive(self):
        return not self.closed

    def stop(self):
        self.closed = True
        try:
            self.s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.s.close()
        return {}


class IcySplitter:
    """One connection to an ICY mount, shared by every player of the title
    phase: each client gets the server's response head, the last few
    metadata intervals (the burst a listener gets) and then the live bytes as
    they come, so the metadata blocks of all of them pass at the same moment
    and one title change is seen by every player at once. Stamps the moment
    each block, and each metadata boundary, comes from the server."""

    def __init__(self, upstream, burst_intervals=4):
        u = urllib.parse.urlsplit(upstream)
        self.stamps = []   # (t, title)
        self.marks = []    # t of each metadata boundary
        self.body = bytearray()
        self.starts = [0]  # offsets in body where a run of audio begins
        self.cond = threading.Condition()
        self.burst = burst_intervals
        self.up = socket.create_connection((u.hostname, u.port or 80), timeout=10)
        self.up.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\nIcy-MetaData: 1\r\n\r\n" % (u.path, u.netloc)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            b = self.up.recv(4096)
            if not b:
                raise RuntimeError("the mount sent no head")
            head += b
        i = head.index(b"\r\n\r\n") + 4
        self.head, rest = head[:i], head[i:]
        m = re.search(rb"(?im)^icy-metaint:\s*(\d+)", self.head)
        if not m:
            raise RuntimeError("the mount sends no ICY metadata")
        self.metaint = int(m.group(1))
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(8)
        self.url = "http://127.0.0.1:%d%s" % (self.srv.getsockname()[1], u.path or "/")
        threading.Thread(target=self._read, args=(rest,), daemon=True).start()
        threading.Thread(target=self._accept, daemon=True).start()

    def _read(self, data):
        phase, left, need, block = "audio", self.metaint, 0, b""
        try:
            while True:
                t = now()
                with self.cond:
                    base = len(self.body)
                    self.body += data
                    k = 0
                    while k < len(data):
                        if phase == "audio":
                            n = min(left, len(data) - k)
                            left -= n
                            k += n
                            if left == 0:
                                phase = "len"
                        elif phase == "len":
                            self.marks.append(t)
                            need, block = data[k] * 16, b""
                            k += 1
                            phase, left = ("block", self.metaint) if need else ("audio", self.metaint)
                            if not need:
                                self.starts.append(base + k)
                        else:
                            n = min(need - len(block), len(data) - k)
                            block += data[k:k + n]
                            k += n
                            if len(block) == need:
                                text = block.rstrip(b"\0").decode("utf-8", "replace")
                                m = re.search(r"StreamTitle='(.*?)';", text)
                                self.stamps.append((t, m.group(1) if m else text))
                                phase = "audio"
                                self.starts.append(base + k)
                    self.cond.notify_all()
                data = self.up.recv(65536)
                if not data:
                    return
        except OSError:
            pass

    def _accept(self):
        while True:
            c, _ = self.srv.accept()
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            req = b""
            while b"\r\n\r\n" not in req:
                b = c.recv(4096)
                if not b:
                    return
                req += b
            c.sendall(self.head)
            with self.cond:
                pos = self.starts[max(0, len(self.starts) - 1 - self.burst)]
            while True:
                with self.cond:
                    self.cond.wait_for(lambda: len(self.body) > pos, timeout=5)
                    data = bytes(self.body[pos:])
                if not data:
                    return
                c.sendall(data)
                pos += len(data)
        except OSError:
            pass
        finally:
            c.close()

    def close(self):
        self.up.close()


# ---------------------------------------------------------------- media
def encode(path, secs, source, args):
    if os.path.exists(path):
        return path
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source,
                    "-t", str(secs), "-ac", "2", "-ar", "44100"] + args + ["-y", path + ".part.%s" % path.rsplit(".", 1)[1]],
                   check=True)
    os.rename(path + ".part.%s" % path.rsplit(".", 1)[1], path)
    os.chmod(path, 0o644)
    return path


def loop_files(media):
    """The tones the stream services send, encoded the same way."""
    os.makedirs(media, exist_ok=True)
    return dict(
        mp3=encode(os.path.join(media, "tone440.mp3"), 30, "sine=frequency=440:sample_rate=44100",
                   ["-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0", "-f", "mp3"]),
        aac=encode(os.path.join(media, "tone550.aac"), 30, "sine=frequency=550:sample_rate=44100",
                   ["-c:a", "aac", "-b:a", "128k", "-f", "adts"]))


def title_chain(media, songs, secs):
    """A chained Ogg Vorbis file: `songs` logical streams of `secs` seconds, each
    with its own ARTIST and TITLE; titles carry a random tag so no run can
    match a title from an earlier file."""
    os.makedirs(media, exist_ok=True)
    for old in os.listdir(media):
        if old.startswith("chain-"):
            os.unlink(os.path.join(media, old))
    tag = "%06x" % random.getrandbits(24)
    parts = []
    for k in range(songs):
        part = os.path.join(media, "chain-%s-%d.ogg" % (tag, k))
        encode(part, secs, "sine=frequency=%d:sample_rate=44100" % (600 + 40 * k),
               ["-c:a", "libvorbis", "-b:a", "128k", "-metadata", "artist=Vavur Bench",
                "-metadata", "title=Song %d %s" % (k, tag), "-f", "ogg"])
        parts.append(part)
    path = os.path.join(media, "chain-%s.ogg" % tag)
    with open(path, "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())
            os.unlink(part)
    return path


# ---------------------------------------------------------------- runs
class Bench:
    def __init__(self, a, out, state):
        self.a, self.out, self.state = a, out, state
        home = os.path.join(state, "home")
        os.makedirs(home, exist_ok=True)
        os.chmod(state, 0o755)
        self.env = player_env(home)
        if os.getuid() == 0:
            subprocess.run(["chown", "-R", a.user, home], check=True)
        self.logs = os.path.join(state, "logs")
        os.makedirs(self.logs, exist_ok=True)
        self.cmds = {k: v for k, v in player_cmds(a.engine_play).items() if k in a.players.split()}
        self.server_pid = sound_server_pid()
        if self.server_pid is None:
            raise RuntimeError("no sound server pid in $VAVUR_STATE/stream.pids")
        self.mon = Monitor(os.environ["VAVUR_PULSE_MONITOR"])
        self.mon.wait_running()

    def record(self, row):
        row["wall"] = time.strftime("%Y-%m-%dT%H:%M:%S")
        with open(os.path.join(self.out, "runs.jsonl"), "a") as f:
            f.write(json.dumps(row) + "\n")
        print(json.dumps(row), flush=True)

    def launch(self, name, url, chatty=False, mp3=False, tag="", icy=False):
        cmd = list(self.cmds[name][1 if chatty else 0])
        if name == "cvlc" and icy:
            # VLC's log has an ICY title the moment it arrives (its remote
            # control is for Ogg titles, which the log shows only at the end)
            cmd = ["cvlc", "-vv", "--aout=pulse"]
        if name == "ffplay" and mp3:
            cmd += ["-f", "mp3"]
        ipc = os.path.join(self.env["HOME"], "mpv-%s.sock" % tag)
        uses_ipc = any("{ipc}" in x for x in cmd)
        cmd = [x.format(ipc=ipc) for x in cmd] + [url]
        log = None
        if not chatty:
            log = open(os.path.join(self.logs, "%s.log" % tag), "wb")
        p = Player(as_user(cmd, self.a.user), self.env, self.state, log=log, capture=chatty)
        if log:
            log.close()
        if uses_ipc:
            watch = vlc_rc_watch if name == "cvlc" else mpv_ipc_watch
            threading.Thread(target=watch, args=(ipc, p), daemon=True).start()
        return p

    def log_tail(self, tag):
        try:
            with open(os.path.join(self.logs, "%s.log" % tag), "rb") as f:
                lines = [l for l in f.read().decode("utf-8", "replace").splitlines() if l.strip()]
            return " | ".join(lines[-2:])[:300]
        except OSError:
            return ""

    def play(self, phase, target, name, rep, url, secs, timeout=20.0, watch=None):
        """One run: first audio, then CPU, memory and dropouts over `secs` s of
        play. With the mount's watch, the launch comes at this rep's point of
        the server's cycle, and a raw socket opened at the launch gives the
        run's floor (its first audio byte)."""
        if not self.mon.wait_quiet():
            raise RuntimeError("the sink is not silent before a launch")
        tag = "%s-%s-%s-%d" % (phase, target, name, rep)
        row = dict(phase=phase, target=target, player=name, rep=rep)
        reps = self.a.fmt_reps if phase == "formats" else self.a.reps
        phi = (rep % reps + 0.5) / reps
        period = watch.wait_phase(phi) if watch else None
        if period is not None:
            row.update(cycle_phase=round(phi, 3), cycle_ms=round(period * 1000, 1))
        self.mon.arm()
        wire = FirstByte(url) if watch else None
        p = self.launch(name, url, mp3=(target == "mp3"), tag=tag)
        first = self.mon.wait_first(p.t_launch + timeout, p.alive)
        row["ok"] = first is not None
        if wire:
            row.update(wire.result())
        if first is None:
            row["why"] = ("no audio within %.0f s" % timeout) if p.alive() else "exited before any audio"
        else:
            row["tta_ms"] = round((first - p.t_launch) * 1000, 1)
            secs = max(secs, 3.0)
            t0, c0, s0, m0 = now(), proc_cpu(p.pid), proc_cpu(self.server_pid), sys_ticks()
            self.mon.count(first + 0.05, first + secs)
            time.sleep(max(0.0, first + 3.0 - now()))
            row["vmhwm3_kb"] = proc_hwm_kb(p.pid)
            time.sleep(max(0.0, first + secs - now()))
            t1, c1, s1, m1 = now(), proc_cpu(p.pid), proc_cpu(self.server_pid), sys_ticks()
            row["vmhwm_end_kb"] = proc_hwm_kb(p.pid)
            time.sleep(0.1)   # the monitor finishes the window
            row.update(self.mon.counted())
            if c0 is not None and c1 is not None:
                row["cpu_pct"] = round(100 * (c1 - c0) / (t1 - t0), 2)
            if s0 is not None and s1 is not None:
                row["server_cpu_pct"] = round(100 * (s1 - s0) / (t1 - t0), 2)
            if "cpu_pct" in row and "server_cpu_pct" in row:
                row["sum_cpu_pct"] = round(row["cpu_pct"] + row["server_cpu_pct"], 2)
            row["machine_busy_pct"] = round(100 * (m1[0] - m0[0]) / max(1, m1[1] - m0[1]), 1)
            row["play_secs"] = round(t1 - t0, 1)
            if not p.alive():
                row["why"] = "stopped during play"
        row["alive_at_stop"] = p.alive()
        row.update(p.stop())
        if not row["ok"] or not row["alive_at_stop"]:
            row["log"] = self.log_tail(tag)
        self.record(row)

    def floor(self, rep):
        path = os.path.join(self.state, "floor.s16")
        if not os.path.exists(path):
            tone = array.array("h", [int(8000 * math.sin(2 * math.pi * 440 * (i // 2) / RATE)) for i in range(RATE * 2)])
            with open(path, "wb") as f:
                f.write(tone.tobytes())
            os.chmod(path, 0o644)
        self.mon.wait_quiet()
        self.mon.arm()
        p = Player(as_user(["pacat", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                            "--latency-msec=20", path], self.a.user), self.env, self.state)
        first = self.mon.wait_first(p.t_launch + 10, p.alive)
        time.sleep(0.3)
        row = dict(phase="floor", target="raw", player="pacat", rep=rep, ok=first is not None)
        if first is not None:
            row["tta_ms"] = round((first - p.t_launch) * 1000, 1)
        p.stop()
        self.record(row)
        # the sound server with only the recorder as its client
        self.mon.wait_quiet()
        t0, s0, m0 = now(), proc_cpu(self.server_pid), sys_ticks()
        time.sleep(self.a.cpu_secs)
        t1, s1, m1 = now(), proc_cpu(self.server_pid), sys_ticks()
        self.record(dict(phase="floor", target="idle", player="(none)", rep=rep, ok=True,
                         server_cpu_pct=round(100 * (s1 - s0) / (t1 - t0), 2),
                         machine_busy_pct=round(100 * (m1[0] - m0[0]) / max(1, m1[1] - m0[1]), 1)))

    def titles(self, phase, target, name, rep, proxy, updates, timeout=10.0):
        """Title delays of one player: the next `updates` titles after its first audio."""
        self.mon.wait_quiet()
        self.mon.arm()
        tag = "%s-%s-%d" % (phase, name, rep)
        p = self.launch(name, proxy.url, chatty=True, tag=tag)
        first = self.mon.wait_first(p.t_launch + 20, p.alive)
        if first is None:
            self.record(dict(phase=phase, target=target, player=name, rep=rep, update=0, ok=False,
                             why="no audio", log=" | ".join(l for _, l in p.lines[-2:])[:300]))
            p.stop()
            return
        since = now() + 0.5   # the title of the song it joined is not a change
        done = 0
        while done < updates and p.alive():
            deadline = now() + self.a.song_secs * 2 + timeout
            stamp = None
            while stamp is None and now() < deadline:
                stamp = next(((t, x) for t, x in list(proxy.stamps) if t > since), None)
                time.sleep(0.005)
            if stamp is None:
                self.record(dict(phase=phase, target=target, player=name, rep=rep, update=done, ok=False,
                                 why="no title change on the wire"))
                break
            t_wire, title = stamp
            seen = None
            end = t_wire + timeout
            while seen is None and now() < end:
                seen = next((t for t, line in list(p.lines) if t >= t_wire and title in line), None)
                time.sleep(0.005)
            row = dict(phase=phase, target=target, player=name, rep=rep, update=done, ok=seen is not None,
                       title=title)
            if seen is not None:
                row["title_ms"] = round((seen - t_wire) * 1000, 1)
            else:
                row["why"] = "title not shown within %.0f s" % timeout
            self.record(row)
            since, done = t_wire, done + 1
        p.stop()

    def icy_titles(self, names, rep, mount_url, updates, phase="icytitle", timeout=10.0):
        """ICY title delays on the MP3 mount of the players in names (a raw
        socket reader as "raw"), all at once on one connection to the mount
        (IcySplitter). Title j of n is set through Icecast's admin interface at
        (j + 0.5) / n of a metadata interval, for every player alike; players
        in one call see each title in the same block at the same moment, so
        what differs between them is their own part. Figures: from the admin
        request, and from the block on the wire."""
        split = IcySplitter(mount_url)
        ps = {}
        try:
            for name in names:
                if name == "raw":
                    ps[name] = IcyRawPlayer(split.url)
                else:
                    ps[name] = self.launch(name, split.url, chatty=True, mp3=True, tag="icy-%s-%d" % (name, rep),
                                           icy=True)
            time.sleep(6.0)   # every player started and playing
            for j in range(updates):
                marks = list(split.marks)
                gaps = [b - a for a, b in zip(marks[-8:], marks[-7:]) if b - a > 0.3]
                interval = statistics.median(gaps) if gaps else 1.0
                seen_marks, end = len(split.marks), now() + 3
                while len(split.marks) <= seen_marks and now() < end:
                    time.sleep(0.001)
                time.sleep((j + 0.5) / updates * interval)
                title = "bench %d.%d %08x" % (rep, j, random.getrandbits(32))
                t_admin = set_icy_title(title, mount_url)
                t_wire, seen = None, {}
                deadline = t_admin + timeout
                while now() < deadline and (t_wire is None or len(seen) < len(ps)):
                    if t_wire is None:
                        t_wire = next((t for t, b in list(split.stamps) if title in b), None)
                    for name, p in ps.items():
                        if name not in seen:
                            t = next((t for t, l in list(p.lines) if t >= t_admin and title in l), None)
                            if t is not None:
                                seen[name] = t
                    time.sleep(0.002)
                for name, p in ps.items():
                    row = dict(phase=phase, target="mp3", player=name, rep=rep, update=j,
                               cycle_phase=round((j + 0.5) / updates, 3),
                               interval_ms=round(interval * 1000, 1), ok=t_wire is not None and name in seen)
                    if row["ok"]:
                        row["title_ms"] = round((seen[name] - t_admin) * 1000, 1)
                        row["title_wire_ms"] = round((seen[name] - t_wire) * 1000, 1)
                        row["wire_after_admin_ms"] = round((t_wire - t_admin) * 1000, 1)
                    else:
                        row["why"] = ("title not on the wire" if t_wire is None else
                                      "title not shown within %.0f s" % timeout if p.alive() else "player ended")
                    self.record(row)
                time.sleep(interval)   # the next change goes into a later block
        finally:
            for p in ps.values():
                p.stop()
            split.close()


def set_icy_title(title, mount_url):
    ice = os.environ["VAVUR_ICECAST"]
    q = urllib.parse.urlencode(dict(mount=mount_url[len(ice):], mode="updinfo", charset="UTF-8", song=title))
    req = urllib.request.Request("%s/admin/metadata?%s" % (ice, q))
    auth = "admin:%s" % os.environ["VAVUR_ICECAST_ADMIN_PASSWORD"]
    req.add_header("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
    t = now()
    body = urllib.request.urlopen(req, timeout=5).read().decode()
    if "successful" not in body:
        raise RuntimeError("title update failed: " + body)
    return t


def hls_url_from_env():
    # The services' MPEG-TS station is ffmpeg's output as written; the packed
    # ones carry tags the test server adds.
    if os.environ.get("VAVUR_HLS_TS_AAC"):
        return os.environ["VAVUR_HLS_TS_AAC"]
    for k, v in sorted(os.environ.items()):
        if k.startswith("VAVUR_HLS") and v.startswith("http") and ".m3u8" in v:
            return v
    return None


def run(a):
    out = a.out
    state = os.path.join(out, "state")
    os.makedirs(state, exist_ok=True)
    media = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results", ".media")
    loops = loop_files(media)
    phases = a.phases.split()
    b = Bench(a, out, state)
    names = list(b.cmds)
    hls = proxy = chain = None
    watches = {}
    t_start = now()
    with open(os.path.join(out, "command.txt"), "a") as f:
        f.write(" ".join(a.argv) + "\n")
    try:
        if "hls" in phases:
            hls_url = a.hls_url or hls_url_from_env()
            if not hls_url:
                hls = HlsServer(loops["aac"], os.path.join(state, "hls"))
                hls_url = hls.url
        if "oggtitle" in phases:
            ogg_url = os.environ.get("VAVUR_STREAM_OGG_TITLES")
            if not ogg_url:
                chain = OggChainServer(title_chain(media, 4, a.song_secs))
                ogg_url = chain.url
            proxy = WireProxy(ogg_url)
        if "icytitle" in phases or "icytogether" in phases:
            # the mount whose titles tests change, where the services have one
            icy_url = os.environ.get("VAVUR_STREAM_TITLES_MP3") or os.environ["VAVUR_STREAM_MP3"]
        # Icecast mounts: launches at a fixed point of the server's cycle, each
        # with a raw socket beside it for the run's floor
        keys = (["VAVUR_STREAM_MP3"] if "icecast" in phases else []) + \
            (["VAVUR_STREAM_" + f.upper() for f in a.formats.split()] if "formats" in phases else [])
        for key in keys:
            if os.environ.get(key):
                watches[os.environ[key]] = MountWatch(os.environ[key])
        time.sleep(3.0 if watches else 0.0)   # a few cycles seen before the first launch
        for rep in range(a.reps):
            if "floor" in phases:
                b.floor(rep)
            if "icecast" in phases:
                for n in names:
                    b.play("icecast", "mp3", n, rep, os.environ["VAVUR_STREAM_MP3"], a.cpu_secs,
                           watch=watches.get(os.environ["VAVUR_STREAM_MP3"]))
            if "noburst" in phases:
                for n in names:
                    srv = NoBurstServer(loops["mp3"])
                    try:
                        b.play("noburst", "mp3", n, rep, srv.url, a.drop_secs if rep < a.drop_reps else 3)
                    finally:
                        srv.close()
            if "hls" in phases:
                for n in names:
                    b.play("hls", "hls", n, rep, hls_url, a.cpu_secs, timeout=30)
            if "formats" in phases and rep < a.fmt_reps:
                for fmt in a.formats.split():
                    url = os.environ.get("VAVUR_STREAM_" + fmt.upper())
                    if not url:
                        print("no VAVUR_STREAM_%s from the services: %s skipped" % (fmt.upper(), fmt), flush=True)
                        continue
                    for n in names:
                        b.play("formats", fmt, n, rep, url, a.fmt_secs, watch=watches.get(url))
            if "oggtitle" in phases:
                for n in names:
                    b.titles("oggtitle", "ogg", n, rep, proxy, a.titles)
            if "icytitle" in phases:
                for n in names + ["raw"]:
                    if not b.mon.wait_quiet():
                        raise RuntimeError("the sink is not silent before a launch")
                    b.icy_titles([n], rep, icy_url, a.titles)
            if "icytogether" in phases:
                b.icy_titles(names + ["raw"], rep, icy_url, a.titles, phase="icytogether")
    finally:
        b.mon.close()
        for w in watches.values():
            w.close()
        if hls:
            hls.close()
    print("whole run: %.1f min" % ((now() - t_start) / 60), flush=True)


# ---------------------------------------------------------------- summary
# figure rows per (phase, target): key, label, how the runs are combined
FIGURES = [
    ("ok", "runs with audio", "count"),
    ("tta_ms", "first audio, ms", "range"),
    ("wire_ms", "first audio byte, raw socket opened at the launch, ms", "range"),
    ("above_floor_ms", "first audio above the floor (that byte + pacat), ms", "range"),
    ("cpu_pct", "player CPU, % of one core", "median"),
    ("server_cpu_pct", "sound server CPU, same window, %", "median"),
    ("sum_cpu_pct", "player + sound server CPU, %", "median"),
    ("vmhwm3_kb", "VmHWM 3 s into play, MiB", "mib"),
    ("maxrss_kb", "peak RSS of the run (wait4), MiB", "mib"),
    ("silent_windows", "silent 10 ms windows during play (all runs)", "sum"),
    ("machine_busy_pct", "whole machine busy, % of all its cores", "median"),
]
SECTIONS = [("icecast", "mp3", "Icecast MP3 with its burst"),
            ("noburst", "mp3", "MP3 from ffmpeg's HTTP server, no burst"),
            ("hls", "hls", "live HLS (AAC in MPEG-TS segments)")] + \
           [("formats", f, "Icecast %s" % n) for f, n in
            (("aac", "AAC"), ("ogg", "Ogg Vorbis"), ("opus", "Ogg Opus"), ("flac", "Ogg FLAC"))]
# (phase, target, key) -> (goal text, reference player, test on (engine value, reference value))
GOALS = {
    ("icecast", "mp3", "tta_ms"): ("<= 0.75 x mpv", "mpv", lambda e, r: e <= 0.75 * r),
    ("icecast", "mp3", "cpu_pct"): ("<= cvlc", "cvlc", lambda e, r: e <= r),
    ("icecast", "mp3", "sum_cpu_pct"): ("< cvlc + server", "cvlc", lambda e, r: e < r),
    ("icecast", "mp3", "maxrss_kb"): ("<= cvlc", "cvlc", lambda e, r: e <= r),
    ("noburst", "mp3", "tta_ms"): ("<= mpv", "mpv", lambda e, r: e <= r),
    ("noburst", "mp3", "silent_windows"): ("<= mpv", "mpv", lambda e, r: e <= r),
    ("icecast", "mp3", "above_floor_ms"): ("<= 60 ms", None, lambda e, r: e <= 60),
    ("formats", "opus", "tta_ms"): ("<= mpv", "mpv", lambda e, r: e <= r),
    ("hls", "hls", "ok"): ("plays", None, None),
}
for _p, _t in [("hls", "hls")] + [("formats", _f) for _f in FORMATS]:
    GOALS[(_p, _t, "cpu_pct")] = ("<= cvlc", "cvlc", lambda e, r: e <= r)
    GOALS[(_p, _t, "sum_cpu_pct")] = ("< cvlc + server", "cvlc", lambda e, r: e < r)
    GOALS[(_p, _t, "maxrss_kb")] = ("<= cvlc", "cvlc", lambda e, r: e <= r)
# figures whose ratio between players means something
RATIOS = {"tta_ms", "cpu_pct", "server_cpu_pct", "sum_cpu_pct", "vmhwm3_kb", "maxrss_kb", "silent_windows"}


def verdict(met, ref=None):
    if met is None:
        return "n/a (%s did not play)" % ref if ref else "n/a (peer did not play)"
    return "yes" if met else "**no**"


def fmt(x):
    return ("%.0f" % x) if abs(x) >= 100 else ("%.1f" % x) if abs(x) >= 10 else ("%.2f" % x)


def combine(rs, key, how):
    """(value for ratios, text) of one figure over a player's runs."""
    if how == "count":
        n = sum(1 for r in rs if r.get("ok"))
        return float(n), "%d/%d" % (n, len(rs))
    xs = [r[key] for r in rs if r.get("ok") and r.get(key) is not None]
    if not xs:
        return None, "-"
    if how == "sum":
        w = sum(r.get("windows", 0) for r in rs if r.get("ok"))
        return float(sum(xs)), "%d of %d" % (sum(xs), w)
    m = statistics.median(xs)
    if how == "mib":
        return m, "%.1f" % (m / 1024)
    if how == "range" and len(xs) > 1:
        return m, "%s (%s-%s)" % (fmt(m), fmt(min(xs)), fmt(max(xs)))
    return m, fmt(m)


def summary(out):
    rows = [json.loads(l) for l in open(os.path.join(out, "runs.jsonl"))]
    players = [p for p in ("engine", "mpv", "cvlc", "ffplay") if any(r["player"] == p for r in rows)]
    others = [p for p in players if p != "engine"]
    floor_cols = ["raw socket", "sound server (pacat)", "floor"]
    head = ["figure"] + players + floor_cols + ["engine / %s" % p for p in ("mpv", "cvlc") if p in players] + \
        ["goal", "met"]
    lines = []
    floor = [r for r in rows if r["phase"] == "floor"]
    pacat = [r["tta_ms"] for r in floor if r["player"] == "pacat" and r.get("ok")]
    pacat_ms = statistics.median(pacat) if pacat else None
    # the floor of a run: its raw socket's first audio byte plus the sound server's own latency
    for r in rows:
        if r.get("ok") and r.get("tta_ms") is not None and r.get("wire_ms") is not None and pacat_ms is not None:
            r["above_floor_ms"] = round(r["tta_ms"] - r["wire_ms"] - pacat_ms, 1)
    if floor:
        idle = [r["server_cpu_pct"] for r in floor if r["player"] == "(none)"]
        lines.append("Floor: pacat launch to sound %s ms (median of %d); sound server with only the recorder: "
                     "%s %% of one core (median of %d)." % (fmt(statistics.median(pacat)) if pacat else "-", len(pacat),
                                                            fmt(statistics.median(idle)) if idle else "-", len(idle)))
        lines.append("")
    goals = []
    for phase, target, title in SECTIONS:
        sect = [r for r in rows if r["phase"] == phase and r["target"] == target]
        if not sect:
            continue
        lines += ["### %s" % title, "", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for key, label, how in FIGURES:
            vals = {p: combine([r for r in sect if r["player"] == p], key, how) for p in players}
            if all(v[0] is None for v in vals.values()):
                continue
            cells = [label] + [vals[p][1] for p in players]
            if key == "tta_ms":
                wires = [r["wire_ms"] for r in sect if r.get("wire_ms") is not None]
                w = statistics.median(wires) if wires else None
                cells += ["-" if w is None else fmt(w), "-" if pacat_ms is None else fmt(pacat_ms),
                          "-" if w is None or pacat_ms is None else fmt(w + pacat_ms)]
            else:
                cells += [""] * len(floor_cols)
            e = vals.get("engine", (None, "-"))[0]
            for ref in ("mpv", "cvlc"):
                if ref in players:
                    r = vals[ref][0]
                    cells.append("%.2f" % (e / r) if key in RATIOS and e is not None and r else "")
            goal = GOALS.get((phase, target, key))
            if goal:
                text, ref, test = goal
                if ref is None and test is not None:
                    met = e is not None and test(e, None)
                elif ref is None:
                    es = [r for r in sect if r["player"] == "engine"]
                    met = bool(es) and all(r.get("ok") for r in es)
                else:
                    r = vals.get(ref, (None,))[0]
                    # A peer that never played leaves nothing to compare with.
                    met = None if e is not None and r is None else e is not None and test(e, r)
                cells += [text, verdict(met, ref)]
                goals.append(("%s: %s %s" % (title, label, text), met))
            else:
                cells += ["", ""]
            lines.append("| " + " | ".join(cells) + " |")
        why = collections.Counter("%s: %s%s" % (r["player"], r.get("why"), (" (" + r["log"] + ")") if r.get("log") else "")
                                  for r in sect if r.get("why"))
        lines.append("")
        for w, n in why.items():
            lines.append("- %dx %s" % (n, w))
        if why:
            lines.append("")
    title_rows = {
        "oggtitle": ("Ogg Vorbis title change", [
            ("title_ms", "from the new logical stream's comment page on the wire to the title shown, ms")]),
        "icytitle": ("ICY title change on the MP3 mount (raw: a raw socket reader)", [
            ("title_ms", "from the admin request to the title shown, ms"),
            ("title_wire_ms", "from its metadata block on the wire to the title shown, ms"),
            ("wire_after_admin_ms", "Icecast: admin request to the block on the wire, ms")]),
        "icytogether": ("ICY title change, every player at once on one connection (the same blocks at the same "
                        "moments)", [
            ("title_ms", "from the admin request to the title shown, ms"),
            ("title_wire_ms", "from its metadata block on the wire to the title shown, ms"),
            ("wire_after_admin_ms", "Icecast: admin request to the block on the wire, ms")]),
    }
    for phase, (label, figures) in title_rows.items():
        sect = [r for r in rows if r["phase"] == phase]
        if not sect:
            continue
        tp = [p for p in players + ["raw"] if any(r["player"] == p for r in sect)]
        lines += ["### %s" % label, "", "| figure | " + " | ".join(tp) + " | goal | met |",
                  "|" + "---|" * (len(tp) + 3)]
        med = {}
        for key, text in figures:
            cells = []
            for p in tp:
                xs = [r[key] for r in sect if r["player"] == p and r.get("ok") and r.get(key) is not None]
                med[(p, key)] = statistics.median(xs) if xs else None
                cells.append("%s (%s-%s)" % (fmt(statistics.median(xs)), fmt(min(xs)), fmt(max(xs))) if xs else "-")
            goal = ""
            met_text = ""
            # One block reaches the players within the same millisecond or so
            # (the shared connection hands it to one after the other), so a
            # smaller difference is no difference. Taken in turn, the hold
            # from the admin request differs from title to title (the server's
            # pace), and only the part from the wire compares the players.
            compared = {"icytitle": "title_wire_ms", "icytogether": "title_ms"}.get(phase)
            if key == compared and "cvlc" in tp and "engine" in tp:
                e, c = med[("engine", key)], med[("cvlc", key)]
                m = None if c is None else e is not None and e <= c + 1.0
                goal, met_text = "engine <= cvlc (1 ms)", verdict(m, "cvlc")
                goals.append(("%s: %s engine <= cvlc within 1 ms" % (label, text), m))
            lines.append("| %s | %s | %s | %s |" % (text, " | ".join(cells), goal, met_text))
        cells_s = []
        for p in tp:
            rs = [r for r in sect if r["player"] == p]
            cells_s.append("%d/%d" % (sum(1 for r in rs if r.get("ok")), len(rs)))
        es = [r for r in sect if r["player"] == "engine"]
        met = bool(es) and all(r.get("ok") for r in es)
        lines.append("| titles seen | %s | every title seen | %s |" % (
            " | ".join(cells_s), ("yes" if met else "**no**") if es else "-"))
        if es:
            goals.append(("%s seen" % label, met))
        lines.append("")
    if goals:
        lines += ["| goal | met |", "|---|---|"] + ["| %s | %s |" % (g, verdict(m)) for g, m in goals]
    text = "\n".join(lines)
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(text + "\n")
    print(text)


def main():
    import sys
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--engine-play", default="build/bin/engine_play")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cpu-secs", type=float, default=30, help="play window of the icecast and hls runs, and the floor")
    ap.add_argument("--drop-secs", type=float, default=60, help="play window of the no-burst runs")
    ap.add_argument("--drop-reps", type=int, default=1,
                    help="no-burst reps that play --drop-secs (the first N); the others stop 3 s into play")
    ap.add_argument("--fmt-secs", type=float, default=20, help="play window of the format runs")
    ap.add_argument("--fmt-reps", type=int, default=1, help="reps of the formats phase (the first N reps)")
    ap.add_argument("--formats", default=" ".join(FORMATS), help="of: " + " ".join(FORMATS))
    ap.add_argument("--titles", type=int, default=3, help="title changes per title run")
    ap.add_argument("--song-secs", type=float, default=5, help="length of a song in our own Ogg title stream")
    ap.add_argument("--players", default="engine mpv cvlc", help="of: engine mpv cvlc ffplay")
    ap.add_argument("--phases", default="floor icecast noburst hls formats oggtitle",
                    help="of: floor icecast noburst hls formats oggtitle icytitle icytogether")
    ap.add_argument("--hls-url", default=None, help="a live HLS playlist to use instead of our own")
    ap.add_argument("--user", default="nobody")
    ap.add_argument("--summary-only", action="store_true")
    a = ap.parse_args()
    a.argv = sys.argv
    os.makedirs(a.out, exist_ok=True)
    if not a.summary_only:
        run(a)
    summary(a.out)


if __name__ == "__main__":
    main()
