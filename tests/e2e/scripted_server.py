"""A loopback HTTP server that answers as the tests script it, and records what arrives.

It takes requests in the absolute form that a proxy gets ("GET http://host/path HTTP/1.1"), so
tarvik reaches it through http_proxy whatever host names its build settings give. Each request
line is recorded with the time it arrived. It listens on 127.0.0.1 only.
"""

import http.server
import sys
import threading
import time
import urllib.parse


class _QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that is killed at the end of a test drops its kept-alive connection.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class Reply:
    """What the server sends for one path: a status and a body, at once or in timed pieces."""

    def __init__(self, body=b"", status=200, piece=None, pause=0.0):
        self.body = body
        self.status = status
        self.piece = piece
        self.pause = pause


class Arrival:
    def __init__(self, line, path, at):
        self.line = line
        self.path = path
        self.at = at


class ScriptedServer:
    def __init__(self, replies):
        self.replies = dict(replies)
        self.arrivals = []
        # When the last piece of each dripped body went out, by path.
        self.body_sent = {}
        self._changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path or self.path
                with server._changed:
                    server.arrivals.append(Arrival(self.requestline, path, time.monotonic()))
                    server._changed.notify_all()
                reply = server.replies.get(path, Reply(b"not here\n", status=404))
                self.send_response(reply.status)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                if reply.piece is None:
                    self.wfile.write(reply.body)
                else:
                    for start in range(0, len(reply.body), reply.piece):
                        if start:
                            time.sleep(reply.pause)
                        self.wfile.write(reply.body[start:start + reply.piece])
                        self.wfile.flush()
                with server._changed:
                    server.body_sent[path] = time.monotonic()
                    server._changed.notify_all()

            def log_message(self, format, *args):
                pass

        self._server = _QuietServer(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def lines(self):
        with self._changed:
            return [arrival.line for arrival in self.arrivals]

    def paths(self):
        with self._changed:
            return [arrival.path for arrival in self.arrivals]

    def wait_for_requests(self, count, timeout):
        """The arrivals once there are at least count of them."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self.arrivals) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"expected {count} requests within {timeout:g} s, got {self.lines()}")
                self._changed.wait(left)
            return list(self.arrivals)
