#!/usr/bin/env python3
"""The independent HTTP peer of the description tests: Python's http.server serving FOLDER on
HOST (a free port, written to FOLDER/port) and taking a PUT of a file in it.

Usage: http_peer.py FOLDER HOST
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_PUT(self):
        name = os.path.basename(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(os.path.join(self.directory, name + ".tmp"), "wb") as f:
            f.write(body)
        os.rename(os.path.join(self.directory, name + ".tmp"), os.path.join(self.directory, name))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    folder, host = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer((host, 0), functools.partial(Handler, directory=folder))
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
