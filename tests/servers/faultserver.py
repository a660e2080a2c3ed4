#!/usr/bin/env python3
"""A stream server that misbehaves on purpose, for the stream engine's tests.

Serves what a real Icecast will not: Shoutcast's "ICY 200 OK" answer, broken or
oversized in-stream metadata, headers that never end, streams that stop or
trickle, garbage audio, hostile playlists and redirect loops. The path picks
the behaviour, the query tunes it. Every request is logged, so a test can
check what a client asked for (GET /_log?has=TEXT). Add a unique id=... to
your URLs to find your own requests.

Audio is a looped MP3 file (a sine tone made by scripts/services/stream.sh),
sent like a station does: a burst, then paced at the stream's bit rate.

Paths (all GET):
  /_health                      200 "ok"
  /_log?has=TEXT                request lines so far that contain TEXT, one per line
  /icy                          ICY 200 OK stream with metadata. Query:
      metaint=N (8192; 'none' = no header, plain audio), every=S (change the title
      every S seconds; 0 = never), charset=utf8|cp1254 (Turkish titles in that
      encoding), title=T (fixed title, UTF-8 in the query, sent in charset),
      rawmeta=T (exact metadata text, percent-decoded bytes), name=, br=, genre=,
      http=1 (answer HTTP/1.0 200 OK instead), hdr=Name:Value (extra header,
      repeatable), burst=BYTES (65536), rate=BYTES_PER_S (16000), cut=BYTES (end the
      connection after that much audio), secs=S (end after S seconds; 300), delay=S (wait
      S seconds before answering), ctype=T (content type; audio/mpeg). burst=0 is a server
      that sends no backlog (ffmpeg's own HTTP server, say): audio from the first byte on
      paced at `rate`, in pieces of 20 ms
  /icy?metaint=0 | 99999999999 | -5 | abc     header values a client must survive
  /meta/huge                    255*16 byte metadata blocks with a 4000 byte title
  /meta/binary                  metadata blocks of random bytes (NULs included)
  /meta/noterm                  "StreamTitle='no end" without quote or ';'
  /meta/truncated               a metadata length byte, then half the block, then close
  /meta/zero-run                metadata length byte 0 for ever (no title ever)
  /header/endless               "ICY 200 OK" and then header lines for ever
  /header/longline              one header line that never ends
  /header/none                  audio bytes with no status line or headers at all
  /drop?id=K&play=S&down=D      a station that drops: the first request for id K gets the
                                /icy stream (other /icy queries apply) for S seconds (3), then the
                                connection closes; for D seconds after that (5; -1 = for ever)
                                every request for K gets 503, later ones the stream again
  /silent                       accepts, never answers (holds up to secs=S, 60)
  /silent-body                  headers, then nothing (secs=S, 60)
  /garbage                      200 audio/mpeg, random bytes at the bit rate
  /status/CODE                  that HTTP status with a short body
  /slow?rate=BYTES_PER_S        audio trickling at that rate (default 500); ctype=T labels it T
  /pls /m3u /m3u8 /xspf ?entry=URL (repeatable)   a playlist of those entries; ctype=T labels it T
  /icy?metapad=N                every metadata block padded to N*16 bytes (1..255)
  /wav?rate=HZ&channels=C&bits=B&align=A&tone=HZ   a WAV stream declaring those values (the
      data a sine of `tone` Hz at `rate`), paced at its byte rate; ctype=T (audio/wav);
      float=1 (32-bit float samples), nan=1 (with float=1: every sample a NaN)
  /dash?base=URL&ctype=T        a DASH manifest whose only segment is at URL
  /ffconcat?name=N&ctype=T      an ffconcat list naming the file N
  /dash-segment                 where a manifest may point; a client must never ask
  /playlist/huge.pls?n=N        N entries (default 200000) of a dead address, then /icy
  /playlist/huge-line.m3u       one 64 MiB line
  /playlist/endless.m3u         entries for ever
  /playlist/loop-a.pls          points to loop-b.m3u, which points back here
  /playlist/loop-b.m3u
  /redirect?to=URL&code=302     one redirect
  /redirect/chain?n=N&to=URL    N redirects, then URL
  /redirect/loop                redirects to itself for ever
  /hls/live.m3u8?id=K           a live HLS media playlist of one-second packed MP3 segments. Query:
      n=N (3 segments in the window), target=T (#EXT-X-TARGETDURATION, verbatim; 1),
      advance=time (the window moves on a segment a second from K's first load) | jump (each
      load of K starts `jump` (4096) sequence numbers after the last) | once (the second and
      later loads of K start at `jump`) | none (the default: always from 0),
      good=G (sequence numbers below G are /hls/seg; all when absent), to=URL (where the
      others are: URL with n=SEQ added to its query)
  /hls/seg?n=SEQ                segment SEQ: about a second of the audio, whole MP3 frames
  /hls/trickle?rate=R&secs=S    a segment that announces a second of audio, then sends R bytes
                                a second (1) of it for S seconds (120)
"""
import argparse
import math
import os
import random
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TITLES = [
    "Barış Manço - Dağlar Dağlar",
    "Sezen Aksu - Şarkı Söylemek Lazım",
    "Müslüm Gürses - Güneşe Doğru",
    "İbrahim Tatlıses - Ayağında Kundura",
    "Zeki Müren - Gözlerin Doğuyor Gecelerime",
]

AUDIO = b""
LOG = []
LOG_LOCK = threading.Lock()
LOG_FILE = None
DROPS = {}  # /drop id -> monotonic time its first stream ended (None while it plays)
DROPS_LOCK = threading.Lock()
FRAMES = []  # (offset, length) of each MP3 frame of AUDIO
HLS_LOADS = {}  # /hls/live.m3u8 id -> (monotonic time of its first load, loads so far)
HLS_LOCK = threading.Lock()
FRAMES_PER_SEGMENT = 38  # 38 * 1152 samples at 44.1 kHz: about a second


def meta_block(text_bytes):
    """One ICY metadata block: length byte, text padded with NULs to 16."""
    n = (len(text_bytes) + 15) // 16
    if n > 255:
        text_bytes, n = text_bytes[:255 * 16], 255
    return bytes([n]) + text_bytes + b"\0" * (n * 16 - len(text_bytes))


def audio_chunks(start=0):
    """Endless MP3 bytes from the loop file."""
    pos = start % len(AUDIO)
    while True:
        yield AUDIO[pos:]
        pos = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "faultserver"

    def log_message(self, fmt, *args):
        pass

    def q(self, name, default=None):
        v = self.query.get(name)
        return v[-1] if v else default

    def qi(self, name, default):
        try:
            return int(self.q(name, default))
        except ValueError:
            return default

    # ---- plumbing
    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def head(self, status_line, headers):
        out = status_line + "\r\n" + "".join("%s:%s\r\n" % h for h in headers) + "\r\n"
        # header values go out as their UTF-8 bytes, as Shoutcast servers pass them on
        self.raw(out.encode("utf-8", "surrogateescape"))

    def paced(self, produce, rate, burst, secs, cut=None):
        """Sends produce(n) -> bytes: `burst` bytes at once, then `rate` bytes/s."""
        t0 = time.monotonic()
        sent = 0
        end = t0 + secs
        while time.monotonic() < end:
            allowed = burst + int((time.monotonic() - t0) * rate)
            if cut is not None:
                allowed = min(allowed, cut)
            if sent >= allowed:
                if cut is not None and sent >= cut:
                    return
                time.sleep(0.02)
                continue
            n = min(allowed - sent, 16384)
            self.raw(produce(n))
            sent += n

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        self.query = urllib.parse.parse_qs(u.query, keep_blank_values=True)
        self.rawquery = u.query
        line = "%s %s icy-metadata=%s" % (self.command, self.path, self.headers.get("Icy-MetaData", "-"))
        with LOG_LOCK:
            LOG.append(line)
            if LOG_FILE:
                LOG_FILE.write(line + "\n")
                LOG_FILE.flush()
        path = u.path
        try:
            route = ROUTES.get(path)
            if route is None:
                for prefix, fn in PREFIX_ROUTES:
                    if path.startswith(prefix):
                        route = fn
                        break
            if route is None:
                return self.simple(404, "no such behaviour: " + path)
            route(self)
        except OSError:
            pass

    def simple(self, code, body, ctype="text/plain; charset=utf-8", extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.raw(data)

    # ---- service
    def health(self):
        self.simple(200, "ok\n")

    def log(self):
        has = self.q("has", "")
        with LOG_LOCK:
            lines = [l for l in LOG if has in l]
        self.simple(200, "".join(l + "\n" for l in lines))

    # ---- ICY streams
    def icy(self, meta_for=None):
        metaint_arg = self.q("metaint", "8192")
        try:
            metaint = int(metaint_arg)
        except ValueError:
            metaint = None
        want_meta = self.headers.get("Icy-MetaData", "0").strip() == "1"
        charset = self.q("charset", "utf8")
        every = float(self.q("every", "0") or 0)
        fixed = self.q("title")
        rawmeta = urllib.parse.parse_qs(self.rawquery, encoding="latin-1").get("rawmeta")
        rawmeta = rawmeta[-1].encode("latin-1") if rawmeta else None
        t0 = time.monotonic()

        def title_bytes():
            if rawmeta is not None:
                return rawmeta
            if fixed is not None:
                t = fixed
            else:
                k = int((time.monotonic() - t0) / every) if every > 0 else 0
                t = "%s (%d)" % (TITLES[k % len(TITLES)], k) if every > 0 else TITLES[0]
            text = "StreamTitle='%s';StreamUrl='';" % t
            return text.encode("utf-8") if charset == "utf8" else text.encode("cp1254", "replace")

        time.sleep(min(float(self.q("delay", "0") or 0), 60))
        status = "HTTP/1.0 200 OK" if self.q("http") == "1" else "ICY 200 OK"
        headers = [("icy-notice1", "<BR>This stream misbehaves on purpose<BR>"),
                   ("icy-name", self.q("name", "Fault Radio")), ("icy-genre", self.q("genre", "test")),
                   ("icy-url", "http://127.0.0.1/"), ("content-type", self.q("ctype", "audio/mpeg")),
                   ("icy-pub", "0"), ("icy-br", self.q("br", "128"))]
        for h in self.query.get("hdr", []):
            k, _, v = h.partition(":")
            headers.append((k, v))
        send_meta = want_meta and metaint_arg != "none"
        if metaint_arg != "none":
            headers.append(("icy-metaint", metaint_arg))
        self.head(status, headers)
        if not send_meta or metaint is None or metaint <= 0 or metaint > 10**7:
            # the header says something no client can use: plain audio follows
            src = audio_chunks()
            buf = bytearray()

            def plain(n):
                while len(buf) < n:
                    buf.extend(next(src))
                out = bytes(buf[:n])
                del buf[:n]
                return out
            return self.paced(plain, self.qi("rate", 16000), self.qi("burst", 65536), self.qi("secs", 300),
                              self.qi("cut", 0) or None)
        src = audio_chunks()
        buf = bytearray()
        state = {"until_meta": metaint}
        metapad = min(max(self.qi("metapad", 0), 0), 255)

        def padded():
            block = meta_block(title_bytes())
            if block[0] >= metapad:
                return block
            return bytes([metapad]) + block[1:] + b"\0" * (16 * (metapad - block[0]))
        make_meta = meta_for or padded

        def with_meta(n):
            out = bytearray()
            while len(out) < n:
                if len(buf) < 16384:
                    buf.extend(next(src))
                take = min(n - len(out), state["until_meta"])
                out += buf[:take]
                del buf[:take]
                state["until_meta"] -= take
                if state["until_meta"] == 0:
                    out += make_meta()
                    state["until_meta"] = metaint
            return bytes(out)
        self.paced(with_meta, self.qi("rate", 16000), self.qi("burst", 65536), self.qi("secs", 300),
                   self.qi("cut", 0) or None)

    def drop(self):
        key = self.q("id", "")
        down = float(self.q("down", "5"))
        with DROPS_LOCK:
            first = key not in DROPS
            if first:
                DROPS[key] = None
            ended = DROPS[key]
        if first:
            self.query["secs"] = [self.q("play", "3")]
            try:
                self.icy()
            finally:
                with DROPS_LOCK:
                    DROPS[key] = time.monotonic()
            return
        if ended is None or down < 0 or time.monotonic() < ended + down:
            return self.simple(503, "down\n")
        self.icy()

    def meta_huge(self):
        self.icy(lambda: meta_block(("StreamTitle='%s';" % ("Ç" * 1000 + "x" * 2000)).encode("utf-8")))

    def meta_binary(self):
        self.icy(lambda: (lambda b: bytes([len(b) // 16]) + b)(os.urandom(16 * random.randint(1, 255))))

    def meta_noterm(self):
        self.icy(lambda: meta_block(b"StreamTitle='no end"))

    def meta_zero(self):
        self.icy(lambda: b"\0")

    def meta_truncated(self):
        self.head("ICY 200 OK", [("icy-name", "Fault Radio"), ("content-type", "audio/mpeg"),
                                 ("icy-metaint", "8192"), ("icy-br", "128")])
        self.raw(AUDIO[:8192] + bytes([200]) + b"StreamTitle='" + b"a" * 600)

    # ---- broken headers
    def header_endless(self):
        self.raw(b"ICY 200 OK\r\nicy-name:Endless\r\n")
        end = time.monotonic() + self.qi("secs", 120)
        line = b"x-padding: " + b"a" * 1000 + b"\r\n"
        while time.monotonic() < end:
            self.raw(line * 64)
            time.sleep(0.01)

    def header_longline(self):
        self.raw(b"ICY 200 OK\r\nicy-name:")
        end = time.monotonic() + self.qi("secs", 120)
        while time.monotonic() < end:
            self.raw(b"b" * 65536)
            time.sleep(0.01)

    def header_none(self):
        self.paced(lambda n: (AUDIO * (1 + n // len(AUDIO)))[:n], 16000, 65536, self.qi("secs", 60))

    def silent(self):
        time.sleep(self.qi("secs", 60))

    def silent_body(self):
        self.head("ICY 200 OK", [("icy-name", "Silent Radio"), ("content-type", "audio/mpeg"), ("icy-br", "128")])
        time.sleep(self.qi("secs", 60))

    def garbage(self):
        self.head("HTTP/1.0 200 OK", [("Content-Type", "audio/mpeg"), ("icy-name", "Garbage Radio")])
        self.paced(os.urandom, self.qi("rate", 16000), self.qi("burst", 65536), self.qi("secs", 120))

    def status(self):
        try:
            code = int(self.path.split("?")[0].rsplit("/", 1)[1])
        except ValueError:
            code = 500
        self.simple(code, "status %d\n" % code)

    def slow(self):
        self.head("ICY 200 OK", [("icy-name", "Slow Radio"), ("content-type", self.q("ctype", "audio/mpeg")),
                                 ("icy-br", "128")])
        src = AUDIO * 50
        pos = {"p": 0}

        def take(n):
            p = pos["p"] % len(AUDIO)
            pos["p"] += n
            return src[p:p + n]
        self.paced(take, self.qi("rate", 500), 0, self.qi("secs", 120))

    # ---- playlists
    def playlist(self):
        kind = self.path.split("?")[0].lstrip("/")
        entries = self.query.get("entry", [])
        self.simple(200, render_playlist(kind, entries), self.q("ctype", PLAYLIST_TYPES[kind]))

    # ---- formats a client must refuse or bound
    def wav(self):
        rate = self.qi("rate", 8000)
        channels = self.qi("channels", 1)
        bits = self.qi("bits", 16)
        align = self.qi("align", channels * bits // 8)
        tone = float(self.q("tone", "440") or 440)
        byte_rate = max(rate * align, 1)
        is_float = self.q("float") == "1"
        nan = is_float and self.q("nan") == "1"
        fmt = struct.pack("<HHIIHH", 3 if is_float else 1, channels, rate, byte_rate, align, bits)
        # a stream: the sizes say "as long as it takes"
        header = b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
        header += b"data" + struct.pack("<I", 0xFFFFFFFF)
        self.send_response(200)
        self.send_header("Content-Type", self.q("ctype", "audio/wav"))
        self.end_headers()
        self.raw(header)
        frame_bytes = max(channels * bits // 8, 1)
        # one second of the tone when the rate allows it, looped
        n = max(rate, 1)
        one = bytearray()
        for i in range(n):
            v = int(12000 * math.sin(2 * math.pi * tone * i / n)) if rate >= 2 * tone else 0
            if is_float:
                sample = struct.pack("<f", float("nan") if nan else v / 32768)
            else:
                sample = struct.pack("<h", v) if bits == 16 else bytes([(v >> 8) + 128])
            one += sample * channels
            if len(one) >= 1 << 20:
                break
        one = bytes(one) or b"\0" * frame_bytes
        pos = {"p": 0}

        def take(k):
            out = bytearray()
            while len(out) < k:
                p = pos["p"] % len(one)
                piece = one[p:p + k - len(out)]
                out += piece
                pos["p"] += len(piece)
            return bytes(out)
        self.paced(take, max(byte_rate, 4096), max(byte_rate // 2, 4096), self.qi("secs", 30))

    def dash(self):
        base = self.q("base", self.base() + "/dash-segment")
        body = ('<?xml version="1.0" encoding="utf-8"?>\n'
                '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT30S" '
                'minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">\n'
                ' <Period duration="PT30S">\n'
                '  <AdaptationSet mimeType="audio/mpeg" contentType="audio">\n'
                '   <Representation id="a" bandwidth="128000" codecs="mp3" audioSamplingRate="44100">\n'
                '    <BaseURL>%s</BaseURL>\n'
                '   </Representation>\n'
                '  </AdaptationSet>\n'
                ' </Period>\n'
                '</MPD>\n') % base.replace("&", "&amp;")
        self.simple(200, body, self.q("ctype", "application/dash+xml"))

    def ffconcat(self):
        body = "ffconcat version 1.0\nfile %s\nfile %s\n" % (self.q("name", "canary.mp3"), self.q("name", "canary.mp3"))
        self.simple(200, body, self.q("ctype", "application/octet-stream"))

    def dash_segment(self):
        self.simple(200, AUDIO, "audio/mpeg")

    def base(self):
        return "http://%s:%d" % self.server.server_address[:2]

    def huge_pls(self):
        n = self.qi("n", 200000)
        dead = "http://127.0.0.1:1/dead"
        head = "[playlist]\nNumberOfEntries=%d\n" % (n + 1)
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-scpls")
        self.end_headers()
        self.raw(head.encode())
        chunk = []
        for i in range(1, n + 1):
            chunk.append("File%d=%s\n" % (i, dead))
            if len(chunk) == 5000:
                self.raw("".join(chunk).encode())
                chunk = []
        chunk.append("File%d=%s/icy\nVersion=2\n" % (n + 1, self.base()))
        self.raw("".join(chunk).encode())

    def huge_line(self):
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-mpegurl")
        self.end_headers()
        self.raw(b"http://127.0.0.1/")
        block = b"a" * 65536
        for _ in range(1024):
            self.raw(block)

    def endless_m3u(self):
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-mpegurl")
        self.end_headers()
        self.raw(b"#EXTM3U\n")
        end = time.monotonic() + self.qi("secs", 120)
        i = 0
        while time.monotonic() < end:
            self.raw("".join("#EXTINF:-1,Entry %d\nhttp://127.0.0.1:1/dead%d\n" % (i + k, i + k)
                             for k in range(500)).encode())
            i += 500
            time.sleep(0.01)

    def loop_a(self):
        self.simple(200, render_playlist("pls", [self.base() + "/playlist/loop-b.m3u"]), "audio/x-scpls")

    def loop_b(self):
        self.simple(200, render_playlist("m3u", [self.base() + "/playlist/loop-a.pls"]), "audio/x-mpegurl")

    # ---- live HLS
    def hls_live(self):
        key = self.q("id", "-")
        now = time.monotonic()
        with HLS_LOCK:
            first, loads = HLS_LOADS.get(key, (now, 0))
            HLS_LOADS[key] = (first, loads + 1)
        n = self.qi("n", 3)
        jump = self.qi("jump", 4096)
        advance = self.q("advance", "none")
        if advance == "time":
            seq = int(now - first)
        elif advance == "jump":
            seq = loads * jump
        elif advance == "once":
            seq = jump if loads else 0
        else:
            seq = 0
        good = self.qi("good", -1)
        to = self.q("to", "")
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:" + self.q("target", "1"),
                 "#EXT-X-MEDIA-SEQUENCE:%d" % seq]
        for k in range(seq, seq + n):
            if good < 0 or k < good:
                url = "%s/hls/seg?n=%d&id=%s" % (self.base(), k, urllib.parse.quote(key))
            else:
                url = to + ("&" if "?" in to else "?") + "n=%d" % k
            lines += ["#EXTINF:1.0,", url]
        self.simple(200, "\n".join(lines) + "\n", "application/vnd.apple.mpegurl")

    def hls_segment(self):
        n = max(self.qi("n", 0), 0)
        out = bytearray()
        for k in range(n * FRAMES_PER_SEGMENT, (n + 1) * FRAMES_PER_SEGMENT):
            off, length = FRAMES[k % len(FRAMES)]
            out += AUDIO[off:off + length]
        self.simple(200, bytes(out), "audio/mpeg")

    def hls_trickle(self):
        whole = b"".join(AUDIO[o:o + n] for o, n in FRAMES[:FRAMES_PER_SEGMENT])
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Content-Length", str(len(whole)))
        self.end_headers()
        pos = {"p": 0}

        def take(k):
            piece = whole[pos["p"]:pos["p"] + k]
            pos["p"] += len(piece)
            return piece
        self.paced(take, self.qi("rate", 1), 0, self.qi("secs", 120), cut=len(whole))

    # ---- redirects
    def redirect(self):
        self.simple(self.qi("code", 302), "moved\n", extra=[("Location", self.q("to", "/icy"))])

    def redirect_chain(self):
        n = self.qi("n", 3)
        to = self.q("to", "/icy")
        if n <= 0:
            loc = to
        else:
            rest = {k: v for k, v in self.query.items()}
            rest["n"] = [str(n - 1)]
            loc = "/redirect/chain?" + urllib.parse.urlencode(rest, doseq=True)
        self.simple(302, "moved\n", extra=[("Location", loc)])

    def redirect_loop(self):
        self.simple(302, "moved\n", extra=[("Location", self.path)])


PLAYLIST_TYPES = {"pls": "audio/x-scpls", "m3u": "audio/x-mpegurl",
                  "m3u8": "application/vnd.apple.mpegurl", "xspf": "application/xspf+xml"}


def render_playlist(kind, entries):
    if kind == "pls":
        out = "[playlist]\nNumberOfEntries=%d\n" % len(entries)
        for i, e in enumerate(entries, 1):
            out += "File%d=%s\nTitle%d=Entry %d\nLength%d=-1\n" % (i, e, i, i, i)
        return out + "Version=2\n"
    if kind in ("m3u", "m3u8"):
        return "#EXTM3U\n" + "".join("#EXTINF:-1,Entry %d\n%s\n" % (i, e) for i, e in enumerate(entries, 1))
    from xml.sax.saxutils import escape
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<playlist version="1" xmlns="http://xspf.org/ns/0/">'
            "<trackList>%s</trackList></playlist>\n" % "".join(
                "<track><location>%s</location></track>" % escape(e) for e in entries))


ROUTES = {
    "/_health": Handler.health, "/_log": Handler.log, "/icy": Handler.icy,
    "/meta/huge": Handler.meta_huge, "/meta/binary": Handler.meta_binary,
    "/meta/noterm": Handler.meta_noterm, "/meta/truncated": Handler.meta_truncated,
    "/meta/zero-run": Handler.meta_zero,
    "/header/endless": Handler.header_endless, "/header/longline": Handler.header_longline,
    "/header/none": Handler.header_none,
    "/drop": Handler.drop, "/silent": Handler.silent, "/silent-body": Handler.silent_body, "/garbage": Handler.garbage,
    "/slow": Handler.slow,
    "/pls": Handler.playlist, "/m3u": Handler.playlist, "/m3u8": Handler.playlist, "/xspf": Handler.playlist,
    "/playlist/huge.pls": Handler.huge_pls, "/playlist/huge-line.m3u": Handler.huge_line,
    "/playlist/endless.m3u": Handler.endless_m3u,
    "/playlist/loop-a.pls": Handler.loop_a, "/playlist/loop-b.m3u": Handler.loop_b,
    "/redirect": Handler.redirect, "/redirect/chain": Handler.redirect_chain,
    "/redirect/loop": Handler.redirect_loop,
    "/hls/live.m3u8": Handler.hls_live, "/hls/seg": Handler.hls_segment, "/hls/trickle": Handler.hls_trickle,
    "/wav": Handler.wav, "/dash": Handler.dash, "/ffconcat": Handler.ffconcat, "/dash-segment": Handler.dash_segment,
}
PREFIX_ROUTES = [("/status/", Handler.status)]


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def mp3_frames(data):
    """(offset, length) of the MPEG-1 layer III frames from the start of data."""
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    frames, pos = [], 0
    while pos + 4 <= len(data) and data[pos] == 0xFF and data[pos + 1] & 0xE0 == 0xE0:
        b = data[pos + 2]
        index, srate, pad = b >> 4, (44100, 48000, 32000, 0)[(b >> 2) & 3], (b >> 1) & 1
        if not 0 < index < 15 or not srate:
            break
        length = 144000 * rates[index] // srate + pad
        if pos + length > len(data):
            break
        frames.append((pos, length))
        pos += length
    return frames


def main():
    global AUDIO, FRAMES, LOG_FILE
    ap = argparse.ArgumentParser(description="fault-injecting stream server for tests")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--tone", required=True, help="MP3 file to loop as the audio")
    ap.add_argument("--log", help="also append every request line to this file")
    a = ap.parse_args()
    with open(a.tone, "rb") as f:
        AUDIO = f.read()
    if not AUDIO:
        sys.exit("empty audio file " + a.tone)
    FRAMES = mp3_frames(AUDIO)
    if len(FRAMES) < FRAMES_PER_SEGMENT:
        sys.exit("no MP3 frames in " + a.tone)
    if a.log:
        LOG_FILE = open(a.log, "a", encoding="utf-8")
    srv = Server(("127.0.0.1", a.port), Handler)
    srv.serve_forever()


if __name__ == "__main__":
    main()
