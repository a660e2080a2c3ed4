#!/usr/bin/python3
"""First sound side by side, on a server without an opening burst or on Icecast.

  first_sound.py noburst|icecast REPS PLAYER...

PLAYER as in output_cost.py. noburst: for every run a fresh
`ffmpeg -re -stream_loop -1 -i $VAVUR_STATE/media/tone440.mp3 -c copy -f mp3
-listen 1 http://127.0.0.1:PORT/x.mp3` (ffmpeg's own HTTP server: no backlog,
one client; CT=type adds -content_type); icecast: $VAVUR_STREAM_MP3 (burst
64 KiB). Figure: from just before the player is spawned to the first sample
with |x| > 300 at the sink monitor (bench/sinkmonitor.py), runs alternating
player by player. PLAYSECS=S (> 1) also counts the silent 10 ms blocks at the
sink over S seconds of play from the first sound on (underruns).
"""
import os, sys, time, subprocess, socket, statistics
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sinkmonitor import Monitor, now, WIN, RATE
import output_cost as cost

CT = os.environ.get("CT", "")
PLAYSECS = float(os.environ.get("PLAYSECS", "1"))

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def listening(port):
    out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True).stdout
    return bool(out.strip())

def server():
    port = free_port()
    media = os.environ["VAVUR_STATE"] + "/media/tone440.mp3"
    extra = ["-content_type", CT] if CT else []
    p = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", media,
                          "-c", "copy", "-f", "mp3"] + extra + ["-listen", "1", "http://127.0.0.1:%d/x.mp3" % port],
                         stdin=subprocess.DEVNULL)
    end = now() + 10
    while not listening(port):
        if now() > end: raise RuntimeError("ffmpeg does not listen")
        time.sleep(0.01)
    return p, "http://127.0.0.1:%d/x.mp3" % port

def main():
    kind, reps, variants = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    mon = Monitor(os.environ["VAVUR_PULSE_MONITOR"])
    mon.wait_running()
    res = {v: [] for v in variants}
    gaps = {v: [] for v in variants}
    for r in range(reps):
        for v in variants:
            if not mon.wait_quiet():
                raise RuntimeError("sink not quiet")
            srv, url = server() if kind == "noburst" else (None, os.environ["VAVUR_STREAM_MP3"])
            mon.arm()
            t0 = now()
            p = subprocess.Popen(cost.cmd(v, url), env=cost.env(v), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            first = mon.wait_first(t0 + 20, lambda: p.poll() is None)
            silent = None
            if first is not None and PLAYSECS > 1:
                # silent 10 ms windows from just after the first sound, as the engine benchmark counts them
                mon.count(first + 0.05, now() + PLAYSECS)
                time.sleep(PLAYSECS)
                silent = mon.counted()["silent_windows"]
            cost.stop(v, p)
            if srv: srv.terminate(); srv.wait(10)
            ms = None if first is None else round((first - t0) * 1000, 1)
            res[v].append(ms); gaps[v].append(silent)
            print(kind, cost.name(v), r, "first sound ms", ms, "silent windows", silent, flush=True)
    for v in variants:
        ok = [x for x in res[v] if x is not None]
        print("%s %-12s first sound ms median %.1f  min %.1f  max %.1f  all %s  silent %s" % (
            kind, cost.name(v), statistics.median(ok), min(ok), max(ok), res[v], gaps[v]))
    mon.close()

if __name__ == "__main__":
    main()
