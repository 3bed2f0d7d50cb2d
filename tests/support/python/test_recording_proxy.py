"""The recording proxy that the Python suites script, checked on the wire through a plain socket.

Run with: test_recording_proxy.py [unittest arguments].
"""

import os
import socket
import sys
import threading
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from recording_proxy import RecordingProxy, Reply  # noqa: E402

URL = "http://vendor.invalid/2day/latest/lto.dat"


def request(url):
    return f"GET {url} HTTP/1.1\r\nHost: vendor.invalid\r\nConnection: close\r\n\r\n".encode()


def exchange(port, url):
    """Everything the proxy sends for one request, until it closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=15) as client:
        client.sendall(request(url))
        return read_to_end(client)


def read_to_end(client, got=b""):
    while True:
        chunk = client.recv(65536)
        if not chunk:
            return got
        got += chunk


def head_and_body(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    fields = dict(line.split(b": ", 1) for line in lines[1:])
    return lines[0], fields, body


class RepliesTest(unittest.TestCase):
    def test_a_reply_is_found_by_its_url_then_its_path_and_the_last_one_repeats(self):
        replies = {URL: [Reply(b"first"), Reply(b"second")], "/ntp.txt": Reply(b"by path"),
                   "http://vendor.invalid/ntp.txt": Reply(b"by url")}
        cases = [
            # the request's URL, the status line and the body it gets
            (URL, b"HTTP/1.1 200 OK", b"first"),
            (URL, b"HTTP/1.1 200 OK", b"second"),
            (URL, b"HTTP/1.1 200 OK", b"second"),
            ("http://vendor.invalid/ntp.txt", b"HTTP/1.1 200 OK", b"by url"),
            ("http://mirror.invalid/ntp.txt", b"HTTP/1.1 200 OK", b"by path"),
            ("http://vendor.invalid/other", b"HTTP/1.1 404 Not Found", b"not here\n"),
        ]
        with RecordingProxy(replies) as proxy:
            for url, status, body in cases:
                with self.subTest(url=url):
                    line, fields, got = head_and_body(exchange(proxy.port, url))
                    self.assertEqual((line, got), (status, body))
                    self.assertEqual(fields[b"Content-Length"], str(len(body)).encode())
            urls = [url for url, _, _ in cases]
            self.assertEqual(proxy.urls(), urls)
            self.assertEqual([url for url, _ in proxy.requests], urls)
            self.assertEqual(proxy.lines(), [f"GET {url} HTTP/1.1" for url in urls])
            self.assertEqual(proxy.paths(), ["/2day/latest/lto.dat"] * 3 + ["/ntp.txt"] * 2 + ["/other"])
            self.assertEqual(len(proxy.wait_for_requests(6, 1)), 6)
            # Each body that went out whole is noted under the key its reply was found by.
            self.assertEqual({key: len(times) for key, times in proxy.finished.items()},
                             {URL: 3, "http://vendor.invalid/ntp.txt": 1, "/ntp.txt": 1,
                              "http://vendor.invalid/other": 1})


class WireTest(unittest.TestCase):
    def test_each_kind_of_reply_goes_on_the_wire_as_scripted(self):
        raw = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n \r\n\r\nhello"
        cases = [
            # the reply, its status line, its Content-Length and Connection fields, the body sent
            (Reply(b"abc", piece=1), b"HTTP/1.1 200 OK", b"3", None, b"abc"),
            (Reply(b"gone\n", status=404, reason="Gone\x1b\x9b"), b"HTTP/1.1 404 Gone\x1b\x9b", b"5", None, b"gone\n"),
            (Reply(b"abcd", piece=2, cut=True), b"HTTP/1.1 200 OK", b"1004", b"close", b"abcd"),
            (Reply(b"abcd", unannounced=True), b"HTTP/1.1 200 OK", None, b"close", b"abcd"),
        ]
        for reply, status, length, connection, body in cases:
            with self.subTest(status=status, length=length):
                with RecordingProxy({URL: reply}) as proxy:
                    line, fields, got = head_and_body(exchange(proxy.port, URL))
                self.assertEqual(line, status)
                self.assertEqual(fields.get(b"Content-Length"), length)
                self.assertEqual(fields.get(b"Connection"), connection)
                self.assertEqual(got, body)
                self.assertEqual(URL in proxy.finished, not reply.cut)
        with RecordingProxy({URL: Reply(raw=raw)}) as proxy:
            self.assertEqual(exchange(proxy.port, URL), raw)


class HoldTest(unittest.TestCase):
    def test_a_held_reply_ends_only_after_the_next_request_for_its_url(self):
        with RecordingProxy({URL: Reply(b"ab", piece=1, hold_until=2)}) as proxy:
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=15) as first:
                first.sendall(request(URL))
                got = b""
                while not got.endswith(b"\r\n\r\na"):
                    chunk = first.recv(1)
                    self.assertTrue(chunk, got)
                    got += chunk
                ended = []
                second = threading.Thread(target=lambda: ended.append(exchange(proxy.port, URL)))
                second.start()
                self.assertTrue(read_to_end(first, got).endswith(b"\r\n\r\nab"))
                second.join()
            self.assertEqual(len(ended), 1)
            self.assertTrue(ended[0].endswith(b"\r\n\r\nab"))
            arrivals = [at for _, at in proxy.requests]
            self.assertEqual(len(arrivals), 2)
            self.assertGreaterEqual(min(proxy.finished[URL]), arrivals[1])


if __name__ == "__main__":
    unittest.main()
