#!/usr/bin/python3
"""What the program costs while it plays nothing, side by side in one run.

Figures (docs/BENCHMARKS.md, "Idle program"):
  idle     CPU % of one core over `--secs` seconds, and the sound server's
           (PulseAudio's) CPU % over the same seconds, for
             none          no player running at all
             floor         an empty Qt window of the main window's size
                           (bench/floor_window), the floor under any Qt program
             ours-fresh    the program, window open, nothing played yet
             ours-paused   the program after a station played and the
                           listener paused it
           each measured `--settle` seconds after it reached that state.
  tta      double-click to first sound, ours against mpv, as
           bench/playback_bench.py measures it, in the same run; ours
           double-clicked `--settle` seconds after its window appeared, so
           its audio output has been released and is opened again by the
           start, as after any idle time.
The idle phase runs before the sink monitor (parec) starts: a recording
client keeps the sound server mixing, which is what is being measured.
Rounds go none, floor, ours-fresh, ours-paused, so drift hits all alike.

Needs what bench/playback_bench.py needs, plus the built floor_window. Run:
  bench/idle_bench.py --program build/bin/Vavur --floor build/bin/floor_window
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from playback_bench import Ours, cpu_over, run_mpv, run_ours, stop
from sinkmonitor import Monitor, now, proc_cpu

# The play/pause button's centre in the main window (app/MainWindow.cpp).
PLAY_PAUSE = (285, 459)


def pulse_pid():
    """The sound server the services started, from its recorded pid."""
    sock = os.environ["PULSE_SERVER"].split("unix:", 1)[1]
    state = sock.split("/stream/sock/")[0]
    with open(os.path.join(state, "stream.pids")) as f:
        for line in f:
            pid, name = line.split()
            if name == "pulseaudio":
                return int(pid)
    raise RuntimeError("no pulseaudio in " + state)


def sound_server_lists_us():
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    return 'application.name = "Korvel Vavur"' in out


def cpu_pair(pid, server, secs):
    """CPU % of `pid` (None: none) and of the sound server over the same secs."""
    c0, s0, t0 = proc_cpu(pid) if pid else 0, proc_cpu(server), now()
    time.sleep(secs)
    c1, s1, t1 = proc_cpu(pid) if pid else 0, proc_cpu(server), now()
    return (100 * (c1 - c0) / (t1 - t0) if pid else None), 100 * (s1 - s0) / (t1 - t0)


def idle_round(ours, floor, server, settle, secs):
    rows = []
    time.sleep(settle)
    _, srv = cpu_pair(None, server, secs)
    rows.append({"state": "none", "cpu_pct": None, "server_pct": srv})

    p = subprocess.Popen([floor], env=ours.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        cpu, srv = cpu_pair(p.pid, server, secs)
        rows.append({"state": "floor", "cpu_pct": cpu, "server_pct": srv})
    finally:
        stop(p)

    p, win = ours.launch()
    try:
        time.sleep(settle)
        cpu, srv = cpu_pair(p.pid, server, secs)
        rows.append({"state": "ours-fresh", "cpu_pct": cpu, "server_pct": srv})
        ours.double_click(win)
        time.sleep(4)
        played = sound_server_lists_us()
        ours.xdo("mousemove", "--window", win, str(PLAY_PAUSE[0]), str(PLAY_PAUSE[1]), "click", "1")
        time.sleep(settle)
        released = not sound_server_lists_us()
        cpu, srv = cpu_pair(p.pid, server, secs)
        rows.append({"state": "ours-paused", "cpu_pct": cpu, "server_pct": srv, "played": played,
                     "released": released})
    finally:
        stop(p)
    return rows


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--floor", required=True, help="bench/floor_window, built")
    ap.add_argument("--reps", type=int, default=3, help="idle rounds")
    ap.add_argument("--tta-reps", type=int, default=5, help="first-sound runs per player")
    ap.add_argument("--secs", type=int, default=30, help="seconds each idle figure is measured over")
    ap.add_argument("--settle", type=float, default=8, help="seconds before each idle figure")
    ap.add_argument("--out", default=None, help="runs as JSON lines")
    a = ap.parse_args()
    url = os.environ["VAVUR_STREAM_MP3"]
    server = pulse_pid()
    ours = Ours(os.path.abspath(a.program), url)
    runs = []
    mon = None
    try:
        for rep in range(a.reps):
            for r in idle_round(ours, os.path.abspath(a.floor), server, a.settle, a.secs):
                r["kind"], r["rep"] = "idle", rep
                runs.append(r)
                print(json.dumps(r), flush=True)
        mon = Monitor(os.environ["VAVUR_PULSE_MONITOR"])
        mon.wait_running()
        for rep in range(a.tta_reps):
            for fn in (lambda: run_ours(ours, mon, 0, a.settle), lambda: run_mpv(url, mon, 0)):
                r = fn()
                r["kind"], r["rep"] = "tta", rep
                runs.append(r)
                print(json.dumps(r), flush=True)
    finally:
        ours.close()
        if mon:
            mon.close()
    if a.out:
        with open(a.out, "w") as f:
            for r in runs:
                f.write(json.dumps(r) + "\n")

    def idle(state, key):
        return median([r[key] for r in runs if r["kind"] == "idle" and r["state"] == state])

    print("\n| state, %d rounds of %d s | program, %% of a core | sound server, %% of a core |" % (a.reps, a.secs))
    print("|---|---|---|")
    for state in ("none", "floor", "ours-fresh", "ours-paused"):
        cpu = idle(state, "cpu_pct")
        print("| %s | %s | %.2f |" % (state, "" if cpu is None else "%.2f" % cpu, idle(state, "server_pct")))
    floor_cpu = idle("floor", "cpu_pct")
    for state in ("ours-fresh", "ours-paused"):
        cpu = idle(state, "cpu_pct")
        if floor_cpu:
            print("%s / floor: %.2f (goal at most 1.5)" % (state, cpu / floor_cpu))

    def tta(player):
        xs = sorted(r["tta_s"] for r in runs if r["kind"] == "tta" and r["player"] == player
                    and r["tta_s"] is not None)
        return statistics.median(xs), xs[0], xs[-1]
    o, m = tta("ours"), tta("mpv")
    print("\n| first sound, median (min-max), s | ours | mpv | ours / mpv |")
    print("|---|---|---|---|")
    print("| %d runs each | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) | %.2f |" % (a.tta_reps, *o, *m, o[0] / m[0]))


if __name__ == "__main__":
    sys.exit(main())
