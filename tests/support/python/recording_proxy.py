"""A loopback HTTP server that a program reaches as its proxy, answering as a test scripts it.

Requests come in the absolute form a proxy gets ("GET http://host/path HTTP/1.1"), so the build's
host names need no resolver. Every request is recorded with the time it arrived. It listens on
127.0.0.1 only. The end-to-end and the tarvik-fetch tests both use it.
"""

import http.server
import sys
import threading
import time
import urllib.parse


class Reply:
    """One answer: a status and a body, sent at once or in pieces with a pause between them.

    A cut reply announces more bytes than it sends and then closes the connection; a reply with
    unannounced set names no length and ends with the connection instead. A reply with
    hold_until set keeps its last piece back until that many requests for its URL have arrived
    (for at most ten seconds), so that two clients are sure to be in the same reply at once.
    A reason, when given, is the status line's text, each character sent as the byte of its code.
    """

    def __init__(self, body=b"", status=200, piece=None, pause=0.0, cut=False, hold_until=None, reason=None,
                 unannounced=False, raw=None):
        self.body = body
        self.unannounced = unannounced
        # When set, the whole reply as it goes on the wire, head included; the connection closes after it.
        self.raw = raw
        self.status = status
        self.reason = reason
        self.piece = piece
        self.pause = pause
        self.cut = cut
        self.hold_until = hold_until


class Arrival:
    """One request as it arrived: its request line, its URL and the URL's path, and when."""

    def __init__(self, line, url, at):
        self.line = line
        self.url = url
        self.path = urllib.parse.urlsplit(url).path or url
        self.at = at


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that is killed at the end of a test drops its kept-alive connection.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class RecordingProxy:
    """Answers each URL with its replies in turn; the last one repeats. Unknown URLs get a 404.

    The replies are keyed by the whole URL or by its path alone; the whole URL is looked up first.
    """

    def __init__(self, replies):
        self.replies = {key: list(r) if isinstance(r, list) else [r] for key, r in replies.items()}
        self.arrivals = []
        # By the key a reply was found under (the URL when none was), the times its body went out whole.
        self.finished = {}
        self._changed = threading.Condition()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                url = self.path
                with proxy._changed:
                    arrival = Arrival(self.requestline, url, time.monotonic())
                    proxy.arrivals.append(arrival)
                    key = next((k for k in (url, arrival.path) if k in proxy.replies), url)
                    queue = proxy.replies.get(key, [Reply(b"not here\n", status=404)])
                    reply = queue.pop(0) if len(queue) > 1 else queue[0]
                    proxy._changed.notify_all()
                if reply.raw is not None:
                    self.wfile.write(reply.raw)
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.send_response(reply.status, reply.reason)
                self.send_header("Content-Type", "application/octet-stream")
                if not reply.unannounced:
                    self.send_header("Content-Length", str(len(reply.body) + (1000 if reply.cut else 0)))
                if reply.cut or reply.unannounced:
                    self.send_header("Connection", "close")
                self.end_headers()
                piece = reply.piece or max(len(reply.body), 1)
                for start in range(0, len(reply.body), piece):
                    if start:
                        time.sleep(reply.pause)
                    if reply.hold_until and start + piece >= len(reply.body):
                        with proxy._changed:
                            proxy._changed.wait_for(
                                lambda: sum(a.url == url for a in proxy.arrivals) >= reply.hold_until, timeout=10)
                    self.wfile.write(reply.body[start:start + piece])
                    self.wfile.flush()
                if reply.cut:
                    self.close_connection = True
                    return
                if reply.unannounced:
                    self.close_connection = True
                with proxy._changed:
                    proxy.finished.setdefault(key, []).append(time.monotonic())
                    proxy._changed.notify_all()

            def log_message(self, format, *args):
                pass

        self._server = _Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def requests(self):
        """Each request's URL with the time it arrived, in order."""
        with self._changed:
            return [(arrival.url, arrival.at) for arrival in self.arrivals]

    def urls(self):
        with self._changed:
            return [arrival.url for arrival in self.arrivals]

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
