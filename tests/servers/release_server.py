#!/usr/bin/env python3
"""Release server for the updater's tests.

Serves the files of a folder in the ways a real web server (or a broken or
hostile one) may deliver them, and logs every request path, one per line, to
a file so tests can tell what the updater fetched.

  /plain/<name>      the file with Content-Length
  /chunked/<name>    chunked transfer, header written "Chunked"
  /nolength/<name>   no length: HTTP/1.0 style, the end is the closed connection
  /cut/<name>        the full length announced, half of the body sent, closed
  /status/<code>/<name>  that status; 3xx carry a Location to /plain/<name>,
                     others a small error page (204 none)
  /paced/<name>      the body in pieces of 250, 749 and the rest bytes with a
                     pause after each piece
  /stall/<name>      the headers and 10 bytes, then nothing for a minute
  /endless/<name>    no length, bytes for ever
  /huge/<name>       announces 10 GiB, sends a little, then closes

A "<name>.minisig" is served plainly under every mode but chunked and
nolength, so a mode can shape the executable while its signature arrives.

Usage: release_server.py FOLDER LOGFILE [--tls CERT KEY]
Prints the port it listens on (127.0.0.1) as its first line.
"""
import http.server
import os
import ssl
import sys
import threading
import time

FOLDER = sys.argv[1]
LOG = sys.argv[2]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _log(self):
        with log_lock, open(LOG, "a") as f:
            f.write(self.path + "\n")

    def _file(self, name):
        path = os.path.join(FOLDER, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def _not_found(self):
        body = b"<html>not here</html>"
        self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self._log()
        parts = self.path.split("/")
        if len(parts) < 3:
            return self._not_found()
        mode = parts[1]
        if mode == "status" and self.path.endswith(".minisig"):
            mode, parts = "plain", ["", "plain", parts[-1]]
        if mode == "status":
            code = int(parts[2])
            name = "/".join(parts[3:])
            self.send_response(code)
            if 300 <= code < 400:
                self.send_header("Location", "/plain/" + name)
            body = b"" if code == 204 else b"<html>status page</html>"
            if code != 204:
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return
        data = self._file(parts[2])
        if data is None:
            return self._not_found()
        # A signature comes plainly unless the whole release is served
        # chunked or without a length; the other modes shape the executable.
        if parts[2].endswith(".minisig") and mode not in ("chunked", "nolength"):
            mode = "plain"
        if mode == "plain":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
        elif mode == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "Chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for i in range(0, len(data), 700):
                piece = data[i:i + 700]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif mode == "nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif mode == "cut":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.close_connection = True
        elif mode == "paced":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            for piece in (data[:250], data[250:999], data[999:]):
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.5)
        elif mode == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data[:10])
            self.wfile.flush()
            time.sleep(60)
        elif mode == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"x" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                pass
            self.close_connection = True
        elif mode == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(10 * 1024 ** 3))
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(data)
            except OSError:
                pass
            self.close_connection = True
        else:
            self._not_found()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) >= 6 and sys.argv[3] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
