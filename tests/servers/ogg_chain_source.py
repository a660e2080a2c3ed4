#!/usr/bin/env python3
"""A source client for Icecast that sends a chained Ogg stream: the given
Ogg files (each one complete logical stream with its own serial number and
comments) one after another, looping, paced at real time by their granule
positions. Each new logical stream is how an Ogg station changes its title.

Usage: ogg_chain_source.py --url http://127.0.0.1:PORT/mount --password PASS
                           [--name NAME] FILE.ogg...
Runs until killed; reconnects when Icecast drops the source.
"""
import argparse
import base64
import socket
import struct
import sys
import time
import urllib.parse


def pages(data):
    """(page bytes, bos, granule, serial) of every page of an Ogg file."""
    at = 0
    while at + 27 <= len(data):
        if data[at:at + 4] != b"OggS":
            raise ValueError("not an Ogg page at %d" % at)
        flags = data[at + 5]
        granule, serial = struct.unpack_from("<qI", data, at + 6)
        nseg = data[at + 26]
        body = sum(data[at + 27:at + 27 + nseg])
        end = at + 27 + nseg + body
        yield data[at:end], bool(flags & 2), granule, serial, data[at + 27 + nseg:end]
        at = end


def vorbis_rate(first_packet):
    if first_packet[:7] == b"\x01vorbis":
        return struct.unpack_from("<I", first_packet, 12)[0]
    if first_packet[:8] == b"OpusHead":
        return 48000
    raise ValueError("only Vorbis and Opus pieces are paced")


def connect(url, password, name):
    u = urllib.parse.urlsplit(url)
    sock = socket.create_connection((u.hostname, u.port), timeout=10)
    auth = base64.b64encode(("source:" + password).encode()).decode()
    head = (
        "PUT %s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Basic %s\r\n"
        "Content-Type: audio/ogg\r\nIce-Public: 0\r\nIce-Name: %s\r\n"
        "Expect: 100-continue\r\n\r\n" % (u.path, u.hostname, u.port, auth, name)
    )
    sock.sendall(head.encode())
    reply = sock.recv(4096).decode("latin-1")
    if " 100 " not in reply.split("\r\n")[0] and " 200 " not in reply.split("\r\n")[0]:
        raise ConnectionError("icecast refused the source: " + reply.split("\r\n")[0])
    return sock


def run(args):
    pieces = []
    for path in args.files:
        with open(path, "rb") as f:
            data = f.read()
        ps = list(pages(data))
        rate = vorbis_rate(ps[0][4])
        pieces.append([(p, g / rate if g >= 0 else None) for p, _, g, _, _ in ps])
    while True:
        try:
            sock = connect(args.url, args.password, args.name)
        except OSError as e:
            print("connect:", e, file=sys.stderr)
            time.sleep(1)
            continue
        try:
            start = time.monotonic()
            offset = 0.0  # seconds sent before the current piece
            while True:
                for piece in pieces:
                    last = 0.0
                    for page, t in piece:
                        if t is not None:
                            last = t
                            # a little ahead, as an encoder's buffer is
                            wait = start + offset + t - 0.5 - time.monotonic()
                            if wait > 0:
                                time.sleep(wait)
                        sock.sendall(page)
                    offset += last
        except OSError as e:
            print("send:", e, file=sys.stderr)
            sock.close()
            time.sleep(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--name", default="Vavur Test chained Ogg")
    ap.add_argument("files", nargs="+")
    run(ap.parse_args())


if __name__ == "__main__":
    main()
