#!/usr/bin/python3
"""The stream engine measured side by side with mpv, ffplay and cvlc.

Run by engine_bench.sh (see there and docs/BENCHMARKS.md). Needs the stream
services (PULSE_SERVER, VAVUR_PULSE_SINK, VAVUR_STREAM_MP3, ...).

Figures, all on the same local Icecast MP3 mount (128 kbit/s, 44.1 kHz):
- time to first audio: from just before the player process is spawned to the
  first sample with |x| > 300 at the null sink's monitor. One `parec` reads the
  monitor for the whole session; each read is stamped with CLOCK_MONOTONIC and
  frame k is placed at offset + k/rate, offset being the lower envelope of
  (arrival - frames/rate) over the last second, which removes the reader's own
  scheduling delay. Resolution about 10 ms (one sink block).
- CPU: user+system time of the player process over S seconds of steady play,
  as a share of one core; peak memory: VmHWM at the end of that window and the
  peak RSS from wait4 after the stop.
- title: engine_play prints each new title; a small proxy between it and
  Icecast stamps the moment the metadata block carrying that title passes on
  the wire. Figure: print time minus wire time.
Players run as an unprivileged user (cvlc refuses root) with an empty HOME.
"""
import argparse
import array
import base64
import collections
import json
import os
import pwd
import random
import signal
import socket
import statistics
import subprocess
import threading
import time
import urllib.parse
import urllib.request

from sinkmonitor import RATE, Monitor, now, proc_cpu


def proc_hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def sys_ticks():
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return sum(v) - v[3] - v[4], sum(v)


class Player:
    def __init__(self, cmd, env, capture=False):
        self.lines = []
        self.status = self.rusage = None
        self.t_launch = now()
        self.p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.pid = self.p.pid
        if capture:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in iter(self.p.stdout.readline, b""):
            self.lines.append((now(), raw.decode("utf-8", "replace").rstrip("\n")))

    def _reap(self, block):
        if self.status is not None:
            return self.status
        pid, st, ru = os.wait4(self.pid, 0 if block else os.WNOHANG)
        if pid == 0:
            return None
        self.status, self.rusage = st, ru
        self.p.returncode = os.waitstatus_to_exitcode(st)
        return st

    def alive(self):
        return self.status is None and self._reap(False) is None

    def stop(self, grace=5.0):
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
            end = now() + grace
            while now() < end and self._reap(False) is None:
                time.sleep(0.02)
            if self.status is None:
                os.kill(self.pid, signal.SIGKILL)
                self._reap(True)
        ru = self.rusage
        return dict(exit=self.p.returncode, cpu_total_s=round(ru.ru_utime + ru.ru_stime, 3), maxrss_kb=ru.ru_maxrss)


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


def players(engine_play):
    return {
        "engine": [engine_play],
        "mpv": ["mpv", "--no-video", "--no-terminal", "--ao=pulse"],
        "ffplay-f-mp3": ["ffplay", "-nodisp", "-autoexit", "-nostats", "-loglevel", "error", "-f", "mp3"],
        "cvlc": ["cvlc", "-q", "--aout=pulse"],
    }


def record(out, row):
    row["wall"] = time.strftime("%Y-%m-%dT%H:%M:%S")
    with open(os.path.join(out, "runs.jsonl"), "a") as f:
        f.write(json.dumps(row) + "\n")
    print(json.dumps(row), flush=True)


def run_play(mon, cmd, env, out, name, rep, secs, phase, url):
    if not mon.wait_quiet():
        raise RuntimeError("the sink is not silent before a launch")
    mon.arm()
    p = Player(cmd + [url], env)
    first = mon.wait_first(p.t_launch + 20, p.alive)
    row = dict(phase=phase, player=name, rep=rep, ok=first is not None)
    if first is not None:
        row["tta_ms"] = round((first - p.t_launch) * 1000, 1)
        if secs:
            c0, s0 = proc_cpu(p.pid), sys_ticks()
            time.sleep(max(0, first + secs - now()))
            c1, hwm, s1 = proc_cpu(p.pid), proc_hwm_kb(p.pid), sys_ticks()
            if c0 is not None and c1 is not None:
                row["cpu_pct"] = round(100 * (c1 - c0) / secs, 2)
            row["vmhwm_kb"] = hwm
            row["machine_busy_pct"] = round(100 * (s1[0] - s0[0]) / max(1, s1[1] - s0[1]), 1)
            row["play_secs"] = secs
        else:
            time.sleep(1.0)
    row["alive_at_stop"] = p.alive()
    row.update(p.stop())
    record(out, row)


def run_floor(mon, env, out, user, rep, state):
    """Launch-to-sound of pacat with a loud raw file: the floor of this sound server."""
    import math
    path = os.path.join(state, "floor.s16")
    if not os.path.exists(path):
        tone = array.array("h", [int(8000 * math.sin(2 * math.pi * 440 * (i // 2) / RATE)) for i in range(RATE * 2)])
        with open(path, "wb") as f:
            f.write(tone.tobytes())
        os.chmod(path, 0o644)
    mon.wait_quiet()
    mon.arm()
    p = Player(as_user(["pacat", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                        "--latency-msec=20", path], user), env)
    first = mon.wait_first(p.t_launch + 10, p.alive)
    time.sleep(0.3)
    row = dict(phase="floor", player="pacat", rep=rep, ok=first is not None)
    if first is not None:
        row["tta_ms"] = round((first - p.t_launch) * 1000, 1)
    p.stop()
    record(out, row)


class IcyProxy:
    """Forwards one player connection to Icecast and stamps each ICY metadata
    block when its last byte passes on the wire."""

    def __init__(self, upstream):
        u = urllib.parse.urlsplit(upstream)
        self.up = (u.hostname, u.port)
        self.blocks = []   # (t, text)
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(4)
        self.port = self.srv.getsockname()[1]
        self.url = "http://127.0.0.1:%d%s" % (self.port, u.path)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            c, _ = self.srv.accept()
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        s = socket.create_connection(self.up)
        for x in (c, s):
            x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def up():
            try:
                while True:
                    b = c.recv(65536)
                    if not b:
                        break
                    s.sendall(b)
            except OSError:
                pass
        threading.Thread(target=up, daemon=True).start()
        head, metaint, left, phase, need, block = b"", None, 0, "head", 0, b""
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                c.sendall(b)
                t = now()
                data = b
                while data:
                    if phase == "head":
                        head += data
                        i = head.find(b"\r\n\r\n")
                        if i < 0:
                            data = b""
                            break
                        for line in head[:i].split(b"\r\n"):
                            if line.lower().startswith(b"icy-metaint:"):
                                metaint = int(line.split(b":", 1)[1])
                        data, head = head[i + 4:], b""
                        if not metaint:
                            phase = "plain"
                        else:
                            phase, left = "audio", metaint
                    elif phase == "plain":
                        data = b""
                    elif phase == "audio":
                        n = min(left, len(data))
                        left -= n
                        data = data[n:]
                        if left == 0:
                            phase = "len"
                    elif phase == "len":
                        need, block, data = data[0] * 16, b"", data[1:]
                        phase = "block" if need else "audio"
                        left = metaint
                    elif phase == "block":
                        n = min(need - len(block), len(data))
                        block += data[:n]
                        data = data[n:]
                        if len(block) == need:
                            self.blocks.append((t, block.rstrip(b"\0").decode("utf-8", "replace")))
                            phase, left = "audio", metaint
        except OSError:
            pass
        finally:
            c.close()
            s.close()


def set_title(title, mount_url):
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


def run_titles(cmd, env, out, rep, url, updates):
    proxy = IcyProxy(url)
    p = Player(cmd + [proxy.url], env, capture=True)
    end = now() + 20
    while now() < end and not any(l == "playing" for _, l in p.lines):
        time.sleep(0.01)
    time.sleep(2.0)
    for j in range(updates):
        time.sleep(random.uniform(0.5, 1.5))   # random phase against the 1 s metadata interval
        title = "bench %d.%d %08x" % (rep, j, random.getrandbits(32))
        t_admin = set_title(title, url)
        t_wire = t_seen = None
        deadline = t_admin + 15
        while now() < deadline and (t_wire is None or t_seen is None):
            if t_wire is None:
                t_wire = next((t for t, b in list(proxy.blocks) if title in b), None)
            if t_seen is None:
                t_seen = next((t for t, l in list(p.lines) if l == "title: " + title), None)
            time.sleep(0.002)
        row = dict(phase="title", player="engine", rep=rep, update=j, ok=t_wire is not None and t_seen is not None)
        if row["ok"]:
            row["title_after_wire_ms"] = round((t_seen - t_wire) * 1000, 1)
            row["wire_after_admin_ms"] = round((t_wire - t_admin) * 1000, 1)
        record(out, row)
    p.stop()


METRICS = [("tta_ms", "time to first audio, ms"), ("cpu_pct", "CPU, % of one core"),
           ("vmhwm_kb", "peak RSS (VmHWM), KiB"), ("maxrss_kb", "peak RSS (wait4), KiB"),
           ("machine_busy_pct", "whole machine busy %, 2 cores"),
           ("title_after_wire_ms", "title printed after its block arrived, ms"),
           ("wire_after_admin_ms", "block on the wire after the admin update, ms")]


def summary(out):
    rows = [json.loads(l) for l in open(os.path.join(out, "runs.jsonl"))]
    groups = collections.OrderedDict()
    for r in rows:
        groups.setdefault((r["phase"], r["player"]), []).append(r)
    med = {}
    lines = ["| phase | player | figure | median | min | max | ok/runs |", "|---|---|---|---|---|---|---|"]
    for (phase, player), rs in groups.items():
        ok = [r for r in rs if r.get("ok")]
        for key, label in METRICS:
            if phase in ("tta", "floor") and key in ("maxrss_kb",):
                continue
            xs = [r[key] for r in ok if r.get(key) is not None]
            if xs:
                med[(phase, player, key)] = statistics.median(xs)
                lines.append("| %s | %s | %s | %s | %s | %s | %d/%d |" % (
                    phase, player, label, fmt(statistics.median(xs)), fmt(min(xs)), fmt(max(xs)), len(xs), len(rs)))
        if not ok:
            lines.append("| %s | %s | FAILED | - | - | - | 0/%d |" % (phase, player, len(rs)))
    lines.append("")
    lines.append("| goal | engine | reference | ratio | met |")
    lines.append("|---|---|---|---|---|")

    def goal(label, ours_key, ref_key, limit, unit):
        a, b = med.get(ours_key), med.get(ref_key)
        if a is None or b is None:
            lines.append("| %s | - | - | - | not measured |" % label)
            return
        ratio = a / b if b else float("inf")
        lines.append("| %s | %s %s | %s %s | %.2f | %s |" % (label, fmt(a), unit, fmt(b), unit, ratio,
                                                          "yes" if ratio <= limit else "NO"))
    goal("time to first audio <= 0.75 x mpv", ("tta", "engine", "tta_ms"), ("tta", "mpv", "tta_ms"), 0.75, "ms")
    goal("time to first audio <= ffplay -f mp3", ("tta", "engine", "tta_ms"), ("tta", "ffplay-f-mp3", "tta_ms"), 1.0, "ms")
    goal("CPU <= cvlc", ("cpu", "engine", "cpu_pct"), ("cpu", "cvlc", "cpu_pct"), 1.0, "%")
    goal("peak memory < cvlc", ("cpu", "engine", "maxrss_kb"), ("cpu", "cvlc", "maxrss_kb"), 0.9999, "KiB")
    t = [r["title_after_wire_ms"] for r in rows if r.get("phase") == "title" and r.get("ok")]
    n = len([r for r in rows if r.get("phase") == "title"])
    if n:
        lines.append("| title within 1 s of its block on the wire | max %s ms (%d/%d seen) | 1000 ms | %s | %s |" % (
            fmt(max(t)) if t else "-", len(t), n, ("%.2f" % (max(t) / 1000)) if t else "-",
            "yes" if t and len(t) == n and max(t) <= 1000 else "NO"))
    text = "\n".join(lines)
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(text + "\n")
    print(text)


def fmt(x):
    return ("%.0f" % x) if abs(x) >= 100 else ("%.1f" % x) if abs(x) >= 10 else ("%.2f" % x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--engine-play", required=True)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--cpu-secs", type=int, default=60)
    ap.add_argument("--cpu-reps", type=int, default=1)
    ap.add_argument("--titles", type=int, default=5, help="title updates per rep")
    ap.add_argument("--players", default="engine mpv ffplay-f-mp3 cvlc")
    ap.add_argument("--phases", default="floor tta cpu title")
    ap.add_argument("--user", default="nobody")
    ap.add_argument("--summary-only", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    if a.summary_only:
        return summary(a.out)
    url = os.environ["VAVUR_STREAM_MP3"]
    state = os.path.join(a.out, "state")
    home = os.path.join(state, "home")
    os.makedirs(home, exist_ok=True)
    os.chmod(state, 0o755)
    env = player_env(home)
    if os.getuid() == 0:
        subprocess.run(["chown", "-R", a.user, home], check=True)
    cmds = {k: as_user(v, a.user) for k, v in players(a.engine_play).items() if k in a.players.split()}
    phases = a.phases.split()
    mon = Monitor(os.environ["VAVUR_PULSE_MONITOR"])
    try:
        mon.wait_running()
        for rep in range(a.reps):
            if "floor" in phases:
                run_floor(mon, env, a.out, a.user, rep, state)
            if "tta" in phases:
                for name, cmd in cmds.items():
                    run_play(mon, cmd, env, a.out, name, rep, 0, "tta", url)
        if "cpu" in phases:
            for rep in range(a.cpu_reps):
                for name, cmd in cmds.items():
                    run_play(mon, cmd, env, a.out, name, rep, a.cpu_secs, "cpu", url)
        if "title" in phases and "engine" in cmds:
            for rep in range(max(1, a.reps // 2)):
                run_titles(cmds["engine"], env, a.out, rep, url, a.titles)
    finally:
        mon.close()
    summary(a.out)


if __name__ == "__main__":
    main()
