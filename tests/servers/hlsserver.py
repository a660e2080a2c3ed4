#!/usr/bin/env python3
"""Live HLS stations for the tests, on 127.0.0.1.

Serves the folder ffmpeg writes its live playlists and segments into
(--root, one sub-folder per station) under /hls/, and adds what ffmpeg
cannot write:

  - an ID3v2 tag in front of every packed-audio segment (*.aac, *.mp3),
    with the Apple timestamp PRIV frame and a title (TPE1 + TIT2) that
    changes every five segments: TITLES below, in turn, one of them written
    as ID3v2.4 UTF-8, one as ID3v2.3 UTF-16, one as ID3v2.3 Latin-1;
  - /hls/master.m3u8: audio-only variants and a video variant (the player
    must take the packed AAC one), /hls/master-video.m3u8: video variants
    with separate audio renditions (it must take the DEFAULT one);
  - /bad/...: hostile playlists and windows that jump (see bad() below);
  - /_log?has=TEXT: the request lines seen so far that contain TEXT;
  - /_health.

Every request is logged as its path and query, a blank and its User-Agent,
so tests find their own requests by a unique agent or query (?id=...),
which the server ignores otherwise.
"""
import argparse
import os
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# artist, title, id3 version, text encoding (0 Latin-1, 1 UTF-16, 3 UTF-8)
TITLES = [
    ("Vavur HLS", "Birinci Parça", 4, 3),
    ("Çağrı Işık", "Gökyüzü Şarkısı", 3, 1),
    ("Vavur HLS", "Üçüncü Parça", 3, 0),
]
SEGMENTS_PER_TITLE = 5

log_lock = threading.Lock()
log_lines = []


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def text_frame(fid, text, version, enc):
    if enc == 3:
        data = b"\x03" + text.encode("utf-8")
    elif enc == 1:
        data = b"\x01" + text.encode("utf-16")  # with its BOM
    else:
        data = b"\x00" + text.encode("latin-1", "replace")
    size = syncsafe(len(data)) if version == 4 else struct.pack(">I", len(data))
    return fid.encode() + size + b"\x00\x00" + data


def id3_tag(seq):
    artist, title, version, enc = TITLES[(seq // SEGMENTS_PER_TITLE) % len(TITLES)]
    priv = b"com.apple.streaming.transportStreamTimestamp\x00" + struct.pack(">Q", seq * 90000)
    psize = syncsafe(len(priv)) if version == 4 else struct.pack(">I", len(priv))
    body = b"PRIV" + psize + b"\x00\x00" + priv
    body += text_frame("TPE1", artist, version, enc)
    body += text_frame("TIT2", title, version, enc)
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body)) + body


def media(lines, target=1, seq=0, end=False):
    out = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{target}", f"#EXT-X-MEDIA-SEQUENCE:{seq}"]
    out += lines
    if end:
        out.append("#EXT-X-ENDLIST")
    return ("\n".join(out) + "\n").encode()


MASTER = b"""#EXTM3U
#EXT-X-VERSION:3
#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,CODECS="avc1.4d401f,mp4a.40.2"
/hls/ts-mp3/live.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS="mp4a.40.2"
/hls/ts-aac/live.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1500000,CODECS="flac"
/hls/ts-mp3/live.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=140000,CODECS="mp4a.40.2"
aac/live.m3u8
"""

MASTER_VIDEO = b"""#EXTM3U
#EXT-X-VERSION:3
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="Yedek",DEFAULT=NO,AUTOSELECT=YES,URI="/hls/ts-aac/live.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="Ana",DEFAULT=YES,AUTOSELECT=YES,URI="ts-mp3/live.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.42e01e,mp4a.40.2",AUDIO="aud"
/hls/video/low.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.4d401f,mp4a.40.2",AUDIO="aud"
/hls/video/high.m3u8
"""


loads_lock = threading.Lock()
loads = {}  # (playlist, User-Agent) -> times served


def windows(name, agent, first, later):
    """A live playlist whose window is first.. on its first load and later..
    on every one after; three one-second segments of the packed AAC station
    (named by their number modulo its 15 files)."""
    with loads_lock:
        n = loads.get((name, agent), 0)
        loads[(name, agent)] = n + 1
    seq = first if n == 0 else later
    return media(["#EXTINF:1.0,\n/bad/seg/%d.aac" % (seq + i) for i in range(3)], seq=seq)


snap_lock = threading.Lock()
snap = []


def snapshot_segment(root, n):
    """Segment n of a fixed set: the packed AAC station's segments as its
    playlist listed them on first use (ffmpeg rewrites its files in turn,
    so a file not listed may be one it is writing)."""
    with snap_lock:
        if not snap:
            with open(os.path.join(root, "aac", "live.m3u8")) as f:
                names = [line.strip() for line in f if line.startswith("seg")]
            for name in names:
                with open(os.path.join(root, "aac", name), "rb") as f:
                    snap.append(f.read())
        return id3_tag(n) + snap[n % len(snap)]


def bad(name, query, agent="-"):
    """Hostile playlists: (status, headers, body) or None."""
    seg = "#EXTINF:1.0,"
    hls = [("Content-Type", "application/vnd.apple.mpegurl")]
    if name == "gap.m3u8":  # the window jumps ahead past segments never listed
        return 200, hls, windows(name, agent, 0, 10)
    if name == "restart.m3u8":  # the encoder restarts: the sequence begins anew
        return 200, hls, windows(name, agent, 100, 0)
    if name == "local.m3u8":  # segments that are local files or inline data
        return 200, hls, media([seg, "file:///etc/passwd", seg, "data:audio/aac;base64,//FQgCUf/A==",
                                seg, "file:/dev/zero"])
    if name == "local-master.m3u8":
        return 200, hls, b"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nfile:///etc/passwd\n"
    if name == "huge.m3u8":  # over a megabyte of segments
        lines = [seg + "\n/hls/aac/seg0.aac" for _ in range(60000)]
        return 200, hls, media(lines)
    if name == "fractional.m3u8":  # ten segments of just under a second, never advancing
        return 200, hls, media(["#EXTINF:0.998,\n/bad/seg/%d.aac" % i for i in range(10)])
    if name == "stuck.m3u8":  # a live playlist that never advances
        return 200, hls, media([seg + "\n/bad/seg/%d.aac" % i for i in range(3)])
    if name == "key.m3u8":
        return 200, hls, media(['#EXT-X-KEY:METHOD=AES-128,URI="/bad/key.bin"'] +
                               [seg + "\n/bad/seg/%d.aac" % i for i in range(3)])
    if name == "fmp4.m3u8":
        return 200, hls, media(['#EXT-X-MAP:URI="/bad/init.mp4"'] + [seg + "\n/bad/seg/%d.aac" % i for i in range(3)])
    if name == "garbage.m3u8":  # segments that are no audio
        return 200, hls, media([seg + "\n/bad/garbage.ts?n=%d" % i for i in range(3)])
    if name == "big-segment.m3u8":  # a segment larger than any a station sends
        return 200, hls, media([seg + "\n/bad/big.aac"])
    if name == "big.aac":
        frame = b"\xff\xf1\x50\x80\x02\x1f\xfc" + bytes(9)
        return 200, [("Content-Type", "audio/aac")], frame * (9 * 1024 * 1024 // len(frame))
    if name == "garbage.ts":
        return 200, [("Content-Type", "video/mp2t")], os.urandom(64 * 1024)
    if name == "loop.m3u8":  # redirects for ever
        n = int(query.get("n", ["0"])[0]) + 1
        return 302, [("Location", "/bad/loop.m3u8?n=%d" % n)], b""
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, headers, body):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        with log_lock:
            log_lines.append(self.path + " " + self.headers.get("User-Agent", "-"))
            del log_lines[:-20000]
        if url.path == "/_health":
            return self.reply(200, [("Content-Type", "text/plain")], b"ok\n")
        if url.path == "/_log":
            has = query.get("has", [""])[0]
            with log_lock:
                text = "".join(line + "\n" for line in log_lines if has in line)
            return self.reply(200, [("Content-Type", "text/plain")], text.encode())
        hls = [("Content-Type", "application/vnd.apple.mpegurl")]
        if url.path == "/hls/master.m3u8":
            return self.reply(200, hls, MASTER)
        if url.path == "/hls/master-video.m3u8":
            return self.reply(200, hls, MASTER_VIDEO)
        if url.path.startswith("/bad/seg/") and url.path.endswith(".aac"):
            try:
                n = int(url.path[9:-4])
            except ValueError:
                return self.reply(404, [], b"")
            return self.reply(200, [("Content-Type", "audio/aac")], snapshot_segment(self.root, n))
        if url.path.startswith("/bad/"):
            r = bad(url.path[5:], query, self.headers.get("User-Agent", "-"))
            if r:
                return self.reply(*r)
            return self.reply(404, [], b"")
        if not url.path.startswith("/hls/") or ".." in url.path:
            return self.reply(404, [], b"")
        path = os.path.join(self.root, url.path[5:])
        body = None
        for _ in range(10):
            # ffmpeg's segment muxer rewrites its list in place: a read in
            # the middle of that finds it cut short.
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                return self.reply(404, [], b"")
            if not path.endswith(".m3u8") or body.endswith(b"\n"):
                break
            time.sleep(0.05)
        name = os.path.basename(path)
        if path.endswith(".m3u8"):
            return self.reply(200, hls, body)
        if path.endswith(".ts"):
            return self.reply(200, [("Content-Type", "video/mp2t")], body)
        if name.startswith("seg") and (name.endswith(".aac") or name.endswith(".mp3")):
            seq = int(name[3:-4])
            ctype = "audio/aac" if name.endswith(".aac") else "audio/mpeg"
            return self.reply(200, [("Content-Type", ctype)], id3_tag(seq) + body)
        return self.reply(404, [], b"")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True)
    a = ap.parse_args()
    Handler.root = a.root
    server = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    print("hls server on", a.port, file=sys.stderr, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
