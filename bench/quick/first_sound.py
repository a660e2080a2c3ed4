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
                # count silent 10 ms windows from 0.5 s after the first sound on
                with mon.lock:
                    f0 = mon.frames
                time.sleep(PLAYSECS)
                with mon.lock:
                    f1 = mon.frames
                silent = mon_silent(mon, f0, f1)
            p.terminate(); p.wait(10)
            if srv: srv.terminate(); srv.wait(10)
            ms = None if first is None else round((first - t0) * 1000, 1)
            res[v].append(ms); gaps[v].append(silent)
            print(kind, cost.name(v), r, "first sound ms", ms, "silent windows", silent, flush=True)
    for v in variants:
        ok = [x for x in res[v] if x is not None]
        print("%s %-12s first sound ms median %.1f  min %.1f  max %.1f  all %s  silent %s" % (
            kind, cost.name(v), statistics.median(ok), min(ok), max(ok), res[v], gaps[v]))
    mon.close()

def mon_silent(mon, f0, f1):
    with mon.lock:
        return sum(1 for k in mon.quiet_frames if f0 <= k < f1)

if __name__ == "__main__":
    # track silent windows: patch the monitor's reader to remember them
    import sinkmonitor, array
    orig = sinkmonitor.Monitor._run
    def _run(self):
        self.quiet_frames = []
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
                    if max(max(a), -min(a)) > sinkmonitor.THRESH:
                        self.last_loud = self.frame_time(self.frames + WIN)
                        if self.armed and self.first is None:
                            i = next(i for i, x in enumerate(a) if abs(x) > sinkmonitor.THRESH)
                            self.first = self.frame_time(self.frames + i // sinkmonitor.CH)
                    else:
                        self.quiet_frames.append(self.frames)
                    self.frames += WIN
                buf = buf[whole:]
    sinkmonitor.Monitor._run = _run
    main()
