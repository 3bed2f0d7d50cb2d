"""A loopback HTTP server that tarvik-fetch reaches as its proxy, answering as a test scripts it.

Requests come in the absolute form a proxy gets ("GET http://host/path HTTP/1.1"), so the build's
host names need no resolver. Every request is recorded with the time it arrived. It listens on
127.0.0.1 only.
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


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class RecordingProxy:
    """Answers each URL with its replies in turn; the last one repeats. Unknown URLs get a 404."""

    def __init__(self, replies):
        self.replies = {url: list(r) if isinstance(r, list) else [r] for url, r in replies.items()}
        self.requests = []  # (url, arrival time)
        self.finished = {}  # url -> times when a body was sent whole
        self._lock = threading.Lock()
        self._arrived = threading.Condition(self._lock)
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                url = self.path
                with proxy._lock:
                    proxy.requests.append((url, time.monotonic()))
                    queue = proxy.replies.get(url, [Reply(b"not here\n", status=404)])
                    reply = queue.pop(0) if len(queue) > 1 else queue[0]
                    proxy._arrived.notify_all()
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
                        with proxy._lock:
                            proxy._arrived.wait_for(
                                lambda: sum(u == url for u, _ in proxy.requests) >= reply.hold_until, timeout=10)
                    self.wfile.write(reply.body[start:start + piece])
                    self.wfile.flush()
                if reply.cut:
                    self.close_connection = True
                    return
                if reply.unannounced:
                    self.close_connection = True
                with proxy._lock:
                    proxy.finished.setdefault(url, []).append(time.monotonic())

            def log_message(self, format, *args):
                pass

        self._server = _Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()

    def urls(self):
        with self._lock:
            return [url for url, _ in self.requests]

