#!/usr/bin/python3
"""The audio output's cost and a stop's silence, measured side by side.

  output_cost.py cpu SECS PLAYER...    CPU of each player and of the sound server
  output_cost.py pause REPS PLAYER...  from BASS_ChannelStop to silence at the sink
  output_cost.py volume REPS PLAYER... from a change of the level to 0 to silence at the sink

PLAYER: mpv, cvlc, goodvibes (Debian's GTK radio player on GStreamer, with
its URL on the command line, without its window, on a private Xvfb and a
session bus of its own, which it needs; its figures are the goodvibes
process's, stopped with SIGTERM), or a folder holding engine_play and libbass.so (two builds
of the engine side by side: copy build/bin/engine_play and build/bin/libbass.so
into a folder per build). Needs the stream services (scripts/services.sh start
stream, then source $VAVUR_STATE/services.env; VAVUR_STATE exported), runs as
root: players run as user nobody with an empty HOME, as bench/engine_bench.py
does. URL: the stream (default $VAVUR_STREAM_MP3).

cpu: (ROUNDS=n times, players in turn; then medians and ratios) each player plays for 4 s, then utime+stime of the player and of the
services' pulseaudio are read from /proc over SECS seconds, as a share of one
core; per thread: ticks and wake-ups (context switches) a second.
pause: pause_probe (built here with cc) plays, stops the channel after 3 s
and prints the CLOCK_MONOTONIC time of the call; the figure is the end of the
last loud 10 ms block at the sink monitor after it (bench/sinkmonitor.py).
volume: volume_probe (built here with cc; engine builds only) plays, sets the
level to 0 after 3 s plus 23 ms times the run's number modulo 8 (so that the
changes fall at every phase of a device period) and prints the time of the
call; the figure is the end of the last loud 10 ms block after it.
"""
import os, sys, time, subprocess, pwd, signal, statistics, atexit
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from sinkmonitor import Monitor, proc_cpu, now

ST = os.environ["VAVUR_STATE"]
URL = os.environ.get("URL", os.environ["VAVUR_STREAM_MP3"])
PULSE = int([l.split()[0] for l in open(ST + "/stream.pids") if l.split()[1] == "pulseaudio"][0])
pw = pwd.getpwnam("nobody")

def name(variant):
    return os.path.basename(os.path.normpath(variant))


_display = None

def display():
    """One Xvfb for every goodvibes of this run (its GTK needs a display)."""
    global _display
    if _display is None:
        x = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        _display = ":" + x.stdout.readline().decode().strip()
        atexit.register(lambda: (x.terminate(), x.wait(10)))
    return _display

def env(variant):
    home = os.path.join(ST, "home-" + name(variant))
    os.makedirs(home + "/rt", exist_ok=True)
    os.chown(home, pw.pw_uid, pw.pw_gid); os.chown(home + "/rt", pw.pw_uid, pw.pw_gid); os.chmod(home + "/rt", 0o700)
    e = dict(PATH=os.environ["PATH"], PULSE_SERVER=os.environ["PULSE_SERVER"], HOME=home,
             XDG_RUNTIME_DIR=home + "/rt", LANG="C.UTF-8", SDL_AUDIODRIVER="pulseaudio")
    if variant == "goodvibes":
        e["DISPLAY"] = display()
    elif variant not in ("mpv", "cvlc"):
        e["LD_LIBRARY_PATH"] = os.path.abspath(variant)
    return e

def cmd(variant, url):
    if variant == "mpv":
        c = ["mpv", "--no-video", "--no-terminal", "--ao=pulse", url]
    elif variant == "cvlc":
        c = ["cvlc", "-q", "--aout=pulse", url]
    elif variant == "goodvibes":
        c = ["dbus-run-session", "--", "goodvibes", "--without-ui", url]
    else:
        c = [os.path.join(os.path.abspath(variant), "engine_play"), url]
    return ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups"] + c

def children(pid):
    try:
        return [int(c) for t in os.listdir("/proc/%d/task" % pid)
                for c in open("/proc/%d/task/%s/children" % (pid, t)).read().split()]
    except OSError:
        return []

def player_pid(variant, p, wait=10):
    """The player's own process: for goodvibes the one below dbus-run-session."""
    if variant != "goodvibes":
        return p.pid
    end = time.time() + wait
    while time.time() < end:
        for c in children(p.pid):
            try:
                if open("/proc/%d/comm" % c).read().strip() == "goodvibes":
                    return c
            except OSError:
                pass
        time.sleep(0.01)
    raise RuntimeError("goodvibes did not start")

def stop(variant, p):
    if variant == "goodvibes":
        try:
            os.kill(player_pid(variant, p, 1), signal.SIGTERM)
        except (RuntimeError, OSError):
            p.terminate()
    else:
        p.terminate()
    p.wait(10)

def threads(pid):
    out = {}
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            s = open("/proc/%d/task/%s/stat" % (pid, t)).read()
            f = s[s.rindex(")") + 2:].split()
            name = s[s.index("(") + 1:s.rindex(")")]
            st = open("/proc/%d/task/%s/status" % (pid, t)).read()
            sw = sum(int(l.split()[1]) for l in st.splitlines() if "ctxt_switches" in l)
            out[t] = (name + ("*" if int(t) == pid else ""), int(f[11]) + int(f[12]), sw)
        except OSError:
            pass
    return out

def cpu(secs, variants):
    rounds = int(os.environ.get("ROUNDS", "1"))
    got = {v: [] for v in variants}
    for r in range(rounds):
        for v in variants:
            got[v].append(cpu_once(secs, v))
    if rounds > 1 or len(variants) > 1:
        med = {v: [statistics.median(x[i] for x in got[v]) for i in range(3)] for v in variants}
        for v in variants:
            print("%-12s median of %d: player %5.2f %%  pulseaudio %5.2f %%  sum %5.2f %%  %s" % (
                name(v), rounds, med[v][0], med[v][1], med[v][2],
                "  ".join("sum/%s %.2f, pulseaudio/%s %.2f" % (name(w), med[v][2] / med[w][2], name(w), med[v][1] / med[w][1])
                          for w in variants if w != v and med[w][2] > 0 and med[w][1] > 0)), flush=True)

def cpu_once(secs, v):
    if True:
        p = subprocess.Popen(cmd(v, URL), env=env(v), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(4)
        pid = player_pid(v, p)
        c0, a0, th0 = proc_cpu(pid), proc_cpu(PULSE), threads(pid)
        cs0 = open("/proc/%d/status" % pid).read()
        t0 = now()
        time.sleep(secs)
        c1, a1, th1, t1 = proc_cpu(pid), proc_cpu(PULSE), threads(pid), now()
        cs1 = open("/proc/%d/status" % pid).read()
        def sw(s):
            return sum(int(l.split()[1]) for l in s.splitlines() if "ctxt_switches" in l)
        stop(v, p)
        dt = t1 - t0
        per = [(th1[k][0], th1[k][1] - th0.get(k, (0, 0, 0))[1], (th1[k][2] - th0.get(k, (0, 0, 0))[2]) / dt) for k in sorted(th1, key=int)]
        print("%-12s player %5.2f %%  pulseaudio %5.2f %%  sum %5.2f %%  (process ctx switches/s %.0f) threads(ticks): %s" % (
            name(v), 100 * (c1 - c0) / dt, 100 * (a1 - a0) / dt, 100 * (c1 - c0 + a1 - a0) / dt, (sw(cs1) - sw(cs0)) / dt,
            ", ".join("%s=%dt/%.0fw" % x for x in per)), flush=True)
        time.sleep(2)
        return 100 * (c1 - c0) / dt, 100 * (a1 - a0) / dt, 100 * (c1 - c0 + a1 - a0) / dt

def pause(reps, variants, what="pause"):
    probe = os.path.join(ST, what + "_probe")
    subprocess.run(["cc", "-O2", "-I" + REPO, os.path.join(HERE, what + "_probe.c"), "-o", probe,
                    "-L" + os.path.abspath(variants[0]), "-lbass", "-ldl"], check=True)
    mon = Monitor(os.environ["VAVUR_PULSE_MONITOR"])
    mon.wait_running()
    res = {v: [] for v in variants}
    for r in range(reps):
        for v in variants:
            mon.wait_quiet()
            e = env(v)
            c = cmd(v, URL); c[-2] = probe
            if what == "volume":
                c.append(str(23 * (r % 8)))
            p = subprocess.Popen(c, env=e, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            stop = None
            for line in p.stdout:
                w = line.decode().split()
                if w[0] in ("stop", "change"):
                    stop = float(w[1])
            p.wait()
            time.sleep(0.3)
            with mon.lock:
                last = mon.last_loud
            res[v].append(round((last - stop) * 1000, 1))
            print(name(v), r, what + "-to-silence ms", res[v][-1], flush=True)
    for v in variants:
        print("%-12s %s-to-silence ms median %.1f  max %.1f  all %s" % (
            name(v), what, statistics.median(res[v]), max(res[v]), res[v]))
    mon.close()

if __name__ == "__main__":
    if sys.argv[1] == "cpu":
        cpu(float(sys.argv[2]), sys.argv[3:])
    else:
        pause(int(sys.argv[2]), sys.argv[3:], sys.argv[1])
