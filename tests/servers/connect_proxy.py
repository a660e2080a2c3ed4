#!/usr/bin/env python3
"""A small HTTP proxy for the updater's tests, the kind a listener's network
may put between the program and the release server.

  CONNECT host:port   answered "200 Connection established", then the bytes
                      are passed both ways (HTTPS through the proxy)
  GET http://...      the request goes to the named server in origin form
                      and its answer comes back (plain HTTP through the proxy)

Only loopback targets are served. Every request line is logged, one per line
("CONNECT 127.0.0.1:4711", "GET http://127.0.0.1:4711/plain/x"), so tests can
tell that a transfer went through the proxy.

Usage: connect_proxy.py LOGFILE [--refuse]
  --refuse  answers every request "403 Forbidden" (a proxy that says no)
Prints the port it listens on (127.0.0.1) as its first line.
"""
import socket
import socketserver
import sys
import threading
import urllib.parse

LOG = sys.argv[1]
REFUSE = "--refuse" in sys.argv[2:]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(LOG, "a") as f:
        f.write(line + "\n")


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def relay(client, upstream):
    back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
    back.start()
    pipe(client, upstream)
    back.join()


class Handler(socketserver.StreamRequestHandler):
    def _answer(self, status):
        self.wfile.write(b"HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status)

    def handle(self):
        request = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = self.rfile.readline(65536)
            if line in (b"\r\n", b"\n", b""):
                break
            headers.append(line)
        parts = request.split(" ")
        if len(parts) != 3:
            return self._answer(b"400 Bad Request")
        method, target, _ = parts
        log(method + " " + target)
        if REFUSE:
            return self._answer(b"403 Forbidden")
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
        else:
            url = urllib.parse.urlsplit(target)
            if url.scheme != "http":
                return self._answer(b"400 Bad Request")
            host, port = url.hostname, url.port or 80
        if host not in ("127.0.0.1", "localhost"):
            return self._answer(b"403 Forbidden")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
            upstream.settimeout(None)
        except OSError:
            return self._answer(b"502 Bad Gateway")
        with upstream:
            if method == "CONNECT":
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.wfile.flush()
            else:
                path = url.path or "/"
                if url.query:
                    path += "?" + url.query
                head = "%s %s HTTP/1.1\r\n" % (method, path)
                kept = [h for h in headers if not h.lower().startswith((b"proxy-", b"connection:"))]
                upstream.sendall(head.encode("latin-1") + b"".join(kept) + b"Connection: close\r\n\r\n")
            # Clients send nothing after their header block until they have
            # the answer (CONNECT) or at all (GET), so the read buffer is empty.
            relay(self.connection, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
