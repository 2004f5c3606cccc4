#!/usr/bin/python3
"""Scripted HTTP peers for the HTTP session tests, on 127.0.0.1 and a free port printed as the
first output line.

  http_session_peer.py echo
      answers every request with the JSON {"method", "target", "headers": [[name, value], ...]
      in received order, "body"}.
  http_session_peer.py negotiate-proxy --token T [--authenticate VALUE ...]
      an HTTPS proxy that asks for Negotiate: a CONNECT without "Proxy-Authorization: Negotiate T"
      gets a 407 with one "Proxy-Authenticate" line per --authenticate value (and a page, on a
      kept-alive connection); with it, the proxy tunnels to the target. Each CONNECT is logged on
      the output as "CONNECT <target> <Proxy-Authorization or ->".
"""

import argparse
import http.server
import json
import select
import socket
import sys


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        document = json.dumps({"method": self.command, "target": self.path,
                               "headers": [[n, v] for n, v in self.headers.items()],
                               "body": body}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(document)))
        self.end_headers()
        self.wfile.write(document)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = answer


class NegotiateProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    token = None
    authenticate = []

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        offered = self.headers.get("Proxy-Authorization")
        print("CONNECT", self.path, offered or "-", flush=True)
        if offered != "Negotiate " + self.token:
            page = b"<html>authenticate first</html>"
            self.send_response(407)
            for value in self.authenticate:
                self.send_header("Proxy-Authenticate", value)
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        host, _, port = self.path.rpartition(":")
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["echo", "negotiate-proxy"])
    parser.add_argument("--token", default="")
    parser.add_argument("--authenticate", action="append", default=[])
    arguments = parser.parse_args()
    if arguments.mode == "echo":
        handler = EchoHandler
    else:
        handler = NegotiateProxyHandler
        handler.token = arguments.token
        handler.authenticate = arguments.authenticate
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
