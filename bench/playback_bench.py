#!/usr/bin/python3
"""Whole-program playback against mpv, side by side in one run.

Figures (docs/BENCHMARKS.md, "Whole program playback"):
  tta      time to first audible sample. Ours: from the double-click on a
           station in the running program's window (xdotool, under Xvfb; the
           moment of its second click, xdotool's own start counted) to the
           first sample above the threshold at the null sink's monitor.
           mpv: from just before it is spawned, as bench-rig measures it.
  cpu      CPU % of one core (user+sys from /proc) over `--secs` seconds of
           playback, starting one second after the first sound; beside it the
           sound server's CPU over the same window (the services' PulseAudio,
           shared by every client: the recorder alone costs it something too,
           measured as "no player" over the same length before the runs).
  idle     ours only: CPU % of the program with its window open and nothing
           playing, over `--idle-secs` seconds.
  peak     peak resident memory (VmHWM) of the whole process while playing.
Method of the first-sound time as in bench-rig: one parec for the whole
session on the monitor, reads stamped with CLOCK_MONOTONIC, frame index mapped
to time through the lower envelope of (arrival - frames/rate); threshold
|x| > 300. Runs alternate ours/mpv so drift hits both alike.

Needs: the services (scripts/services.sh start db stream; source the env),
the built program and libbass.so (build/bin), mpv, parec, Xvfb, xdotool,
mariadb client. Run:  bench/playback_bench.py --program build/bin/Vavur
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from sinkmonitor import Monitor, now, proc_cpu, sound_server_pid


def hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def machine_busy():
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return sum(v) - v[3] - v[4], sum(v)


def cpu_over(pid, secs):
    """CPU % of one core over `secs`, the machine's busy % and the sound server's CPU % alongside."""
    server = sound_server_pid()
    c0, s0, m0, t0 = proc_cpu(pid), proc_cpu(server) if server else None, machine_busy(), now()
    time.sleep(secs)
    c1, s1, m1, t1 = proc_cpu(pid), proc_cpu(server) if server else None, machine_busy(), now()
    s = None if s0 is None or s1 is None else 100 * (s1 - s0) / (t1 - t0)
    return 100 * (c1 - c0) / (t1 - t0) if pid else None, 100 * (m1[0] - m0[0]) / max(1, m1[1] - m0[1]), s


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


class Ours:
    """The built program in a folder of its own, on a display of its own."""

    def __init__(self, program, url):
        self.dir = tempfile.mkdtemp(prefix="vavur-bench-")
        shutil.copy(program, os.path.join(self.dir, "Vavur"))
        shutil.copy(os.path.join(os.path.dirname(program), "libbass.so"), self.dir)
        with open(os.path.join(self.dir, "Favlist.lst"), "wb") as f:
            f.write(b"dinleyici@example.com\r\n")
        rows = ",".join(["('Ton Radyo', '%s', 1)" % url] * 40)
        self.sql("DELETE FROM radiolist; DELETE FROM radiouser; DELETE FROM app_licenses; DELETE FROM apps;"
                 "INSERT INTO radiolist (Kanal, url, aktif) VALUES %s;" % rows)
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()

    @staticmethod
    def sql(statement):
        host, port = os.environ["VAVUR_DB_SERVER"].rsplit(":", 1)
        subprocess.run(["mariadb", "--no-defaults", "-h", host, "-P", port,
                        "-u", os.environ["VAVUR_TEST_DB_ADMIN_USER"],
                        "-p" + os.environ["VAVUR_TEST_DB_ADMIN_PASSWORD"], os.environ["VAVUR_DB_NAME"],
                        "-e", statement], check=True)

    def env(self):
        e = dict(os.environ, DISPLAY=self.display)
        e.pop("QT_QPA_PLATFORM", None)
        return e

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True).stdout

    def launch(self):
        p = subprocess.Popen([os.path.join(self.dir, "Vavur")], cwd="/", env=self.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = now() + 30
        while now() < end:
            ids = self.xdo("search", "--onlyvisible", "--name", "^Korvel - Vavur v2$").split()
            if ids:
                self.xdo("mousemove", "--window", ids[0], "150", "240")
                return p, ids[0]
            time.sleep(0.1)
        stop(p)
        raise RuntimeError("the program's window did not appear")

    # Milliseconds between the two clicks of the double-click.
    CLICK_GAP = 0.030

    def double_click(self, win):
        """Sends a double-click; returns the moment its second click is due.

        The double-click is complete at its second click, so the gap between
        the clicks is not counted; xdotool's own start (a few ms) is, as mpv's
        start is counted in its figure."""
        t = now()
        subprocess.Popen(["xdotool", "click", "--window", win, "--repeat", "2", "--delay",
                          str(int(self.CLICK_GAP * 1000)), "1"], env=self.env())
        return t + self.CLICK_GAP

    def close(self):
        stop(self.xvfb)
        shutil.rmtree(self.dir, ignore_errors=True)


def run_ours(ours, mon, secs, idle_secs):
    p, win = ours.launch()
    try:
        time.sleep(1.0)   # the window settles
        r = {"player": "ours"}
        if idle_secs:
            r["idle_cpu_pct"], r["idle_machine_busy_pct"], r["idle_server_cpu_pct"] = cpu_over(p.pid, idle_secs)
        mon.wait_quiet()
        mon.arm()
        t0 = ours.double_click(win)
        first = mon.wait_first(now() + 15)
        r["tta_s"] = None if first is None else first - t0
        if secs and first is not None:
            time.sleep(1.0)
            r["cpu_pct"], r["machine_busy_pct"], r["server_cpu_pct"] = cpu_over(p.pid, secs)
        r["peak_rss_kb"] = hwm_kb(p.pid)
        return r
    finally:
        stop(p)


def run_floor(mon, secs):
    """The sound server with only the recorder as its client, over the same window."""
    mon.wait_quiet()
    _, busy, server = cpu_over(0, secs)
    return {"player": "(none)", "server_cpu_pct": server, "machine_busy_pct": busy}


def run_mpv(url, mon, secs):
    mon.wait_quiet()
    mon.arm()
    t0 = now()
    p = subprocess.Popen(["mpv", "--no-video", "--no-terminal", "--ao=pulse", url],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = mon.wait_first(now() + 15)
        r = {"player": "mpv", "tta_s": None if first is None else first - t0}
        if secs and first is not None:
            time.sleep(1.0)
            r["cpu_pct"], r["machine_busy_pct"], r["server_cpu_pct"] = cpu_over(p.pid, secs)
        r["peak_rss_kb"] = hwm_kb(p.pid)
        return r
    finally:
        stop(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--reps", type=int, default=5, help="first-sound runs per player")
    ap.add_argument("--secs", type=int, default=60, help="playback seconds for CPU")
    ap.add_argument("--idle-secs", type=int, default=30)
    ap.add_argument("--out", default=None, help="runs as JSON lines")
    a = ap.parse_args()
    url = os.environ["VAVUR_STREAM_MP3"]
    mon = Monitor(os.environ["VAVUR_PULSE_MONITOR"])
    mon.wait_running()
    ours = Ours(os.path.abspath(a.program), url)
    runs = []
    try:
        for rep in range(a.reps):
            for fn in (lambda: run_ours(ours, mon, 0, 0), lambda: run_mpv(url, mon, 0)):
                r = fn()
                r["kind"], r["rep"] = "tta", rep
                runs.append(r)
                print(json.dumps(r), flush=True)
        for fn in (lambda: run_floor(mon, a.secs), lambda: run_ours(ours, mon, a.secs, a.idle_secs),
                   lambda: run_mpv(url, mon, a.secs)):
            r = fn()
            r["kind"] = "long"
            runs.append(r)
            print(json.dumps(r), flush=True)
    finally:
        ours.close()
        mon.close()
    if a.out:
        with open(a.out, "w") as f:
            for r in runs:
                f.write(json.dumps(r) + "\n")

    def tta(player):
        v = [r["tta_s"] for r in runs if r["kind"] == "tta" and r["player"] == player and r["tta_s"] is not None]
        return statistics.median(v) if v else float("nan"), min(v, default=float("nan")), max(v, default=float("nan")), len(v)

    long_ = {r["player"]: r for r in runs if r["kind"] == "long"}
    to, tm = tta("ours"), tta("mpv")
    o, m, f = long_.get("ours", {}), long_.get("mpv", {}), long_.get("(none)", {})
    print()
    print("| figure | ours | mpv | ours / mpv |")
    print("|---|---|---|---|")
    print("| first sound, median (min-max) of %d/%d runs, s | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) | %.2f |"
          % (to[3], tm[3], to[0], to[1], to[2], tm[0], tm[1], tm[2], to[0] / tm[0]))
    if o.get("cpu_pct") is not None and m.get("cpu_pct") is not None:
        print("| CPU over %d s of playback, %% of a core | %.2f | %.2f | %.2f |"
              % (a.secs, o["cpu_pct"], m["cpu_pct"], o["cpu_pct"] / max(m["cpu_pct"], 1e-9)))
        if o.get("server_cpu_pct") is not None and m.get("server_cpu_pct") is not None:
            print("| sound server CPU over the same window, %% of a core | %.2f | %.2f | %.2f |"
                  % (o["server_cpu_pct"], m["server_cpu_pct"], o["server_cpu_pct"] / max(m["server_cpu_pct"], 1e-9)))
            so, sm = o["cpu_pct"] + o["server_cpu_pct"], m["cpu_pct"] + m["server_cpu_pct"]
            print("| program + sound server, %% of a core | %.2f | %.2f | %.2f |" % (so, sm, so / max(sm, 1e-9)))
        if f.get("server_cpu_pct") is not None:
            print("| sound server with only the recorder (no player), %% of a core | %.2f | | |" % f["server_cpu_pct"])
        print("| machine busy meanwhile, %% | %.1f | %.1f | |" % (o["machine_busy_pct"], m["machine_busy_pct"]))
    if o.get("idle_cpu_pct") is not None:
        print("| idle window for %d s, %% of a core | %.2f | | |" % (a.idle_secs, o["idle_cpu_pct"]))
    if o.get("peak_rss_kb") and m.get("peak_rss_kb"):
        print("| peak memory while playing (VmHWM), MB | %.1f | %.1f | %.2f |"
              % (o["peak_rss_kb"] / 1024, m["peak_rss_kb"] / 1024, o["peak_rss_kb"] / m["peak_rss_kb"]))


if __name__ == "__main__":
    sys.exit(main())
