#!/usr/bin/env python3
"""Abusive clients for the coefficient service, on loopback only; used by load-service.sh.

  abuse-service.py hold PORT      holds slow-header, idle, huge-header and huge-body
                                  connections while normal requests must each be answered
                                  correctly within a second
  abuse-service.py pipeline PORT  sends many requests in one write and checks every answer
                                  comes back, in order

Prints its figures on stdout and exits 1 when a check fails. Every loop is bounded in time.
"""

import argparse
import math
import select
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
# Abusers come from another loopback address than the normal client, as they would in life.
ABUSER_HOST = "127.0.0.2"
QUERY = "a=1&b=1&c=1&x=0&y=0&z=0"
# With K = 2: s2 = 0, s1 = 1, s0 = -atan(1).
ANSWER = b"-1.5707963267948966 2 0 2\r\n"


def connect(source=HOST, timeout=2.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    return s


def read_answer(sock, buffered=b""):
    """Reads one HTTP answer with a Content-Length body. Returns (status, body, rest)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the answer's head")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the answer's body")
        rest += chunk
    return status, rest[:length], rest[length:]


class Held:
    """The abusive connections, fed by one thread until stopped."""

    def __init__(self, port, slow, idle, huge, big_body, huge_bytes):
        self.port = port
        self.counts = {"slow": slow, "idle": idle, "huge": huge, "big-body": big_body}
        self.huge_bytes = huge_bytes
        self.sockets = []  # (kind, socket, progress)
        self.stopped = threading.Event()
        self.failed_connects = 0
        self.huge_refused = 0
        self.huge_sent = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open(self):
        for kind, count in self.counts.items():
            for _ in range(count):
                try:
                    s = connect(ABUSER_HOST)
                    s.connect((HOST, self.port))
                    s.setblocking(False)
                except OSError:
                    self.failed_connects += 1
                    continue
                entry = [kind, s, 0]
                if kind == "slow":
                    self.send(entry, ("GET /coefficients?%s HTTP/1.1\r\nHost: x\r\n" % QUERY).encode())
                elif kind == "big-body":
                    self.send(entry, ("POST /coefficients?%s HTTP/1.1\r\nHost: x\r\n"
                                      "Content-Length: 1000000000000\r\n\r\n" % QUERY).encode())
                elif kind == "huge":
                    self.send(entry, b"GET /coefficients HTTP/1.1\r\nHost: x\r\n")
                self.sockets.append(entry)

    def send(self, entry, data):
        try:
            entry[1].send(data)
            return True
        except BlockingIOError:
            return True
        except OSError:
            return False

    def run(self):
        tick = 0
        line = b"X-Fill: " + b"f" * 4000 + b"\r\n"
        while not self.stopped.is_set():
            tick += 1
            for entry in self.sockets:
                kind, s, sent = entry
                if s is None:
                    continue
                if kind == "slow" and tick % 10 == 0:
                    # One byte of a header line every half second: a head that never ends.
                    if not self.send(entry, b"X"):
                        entry[1] = None
                elif kind == "big-body" and tick % 10 == 0:
                    self.send(entry, b"0" * 100)
                elif kind == "huge" and sent < self.huge_bytes:
                    try:
                        n = s.send(line)
                        entry[2] += n
                        self.huge_sent += n
                    except BlockingIOError:
                        pass
                    except OSError:
                        entry[1] = None
                        self.huge_refused += 1
            time.sleep(0.05)

    def still_open(self):
        alive = 0
        for entry in self.sockets:
            s = entry[1]
            if s is None:
                continue
            try:
                r, _, _ = select.select([s], [], [], 0)
                if r and s.recv(65536, socket.MSG_PEEK) == b"":
                    continue
            except OSError:
                continue
            alive += 1
        return alive

    def close(self):
        self.stopped.set()
        self.thread.join(2)
        for entry in self.sockets:
            if entry[1] is not None:
                entry[1].close()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(fraction * len(ordered))) - 1)]


def hold(args):
    held = Held(args.port, args.slow, args.idle, args.huge, args.big_body, args.huge_bytes)
    held.open()
    held.thread.start()
    time.sleep(args.settle)
    latencies = []
    failures = []
    started = time.monotonic()
    for i in range(args.normal):
        begin = time.monotonic()
        try:
            s = connect(timeout=args.max_latency)
            s.connect((HOST, args.port))
            s.sendall(("GET /coefficients?%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % QUERY).encode())
            status, body, _ = read_answer(s)
            s.close()
            elapsed = time.monotonic() - begin
            latencies.append(elapsed)
            if status != 200 or body != ANSWER:
                failures.append("request %d: %d %r" % (i, status, body))
            elif elapsed > args.max_latency:
                failures.append("request %d took %.3f s" % (i, elapsed))
        except (OSError, ValueError, IndexError) as error:
            failures.append("request %d: %s after %.3f s" % (i, error, time.monotonic() - begin))
        if len(failures) >= args.give_up:
            # A service that does not answer would make this take the time-out per request.
            failures.append("gave up after %d of %d requests" % (i + 1, args.normal))
            break
    total = time.monotonic() - started
    alive = held.still_open()
    held.close()
    print("abuse: held %d slow-header, %d idle, %d huge-header (%.1f MB sent), %d huge-body "
          "connections (%d could not connect, %d still open at the end, %d huge heads cut off)"
          % (args.slow, args.idle, args.huge, held.huge_sent / 1e6, args.big_body,
             held.failed_connects, alive, held.huge_refused))
    if latencies:
        print("abuse: %d of %d normal requests answered correctly in %.2f s; p99 %.1f ms, "
              "slowest %.1f ms" % (args.normal - len(failures), args.normal, total,
                                   1000 * percentile(latencies, 0.99), 1000 * max(latencies)))
    for failure in failures[:5]:
        print("abuse: FAIL: " + failure)
    if len(failures) > 5:
        print("abuse: FAIL: ... %d failures in all" % len(failures))
    return 1 if failures else 0


def pipeline(args):
    requests = []
    expected = []
    for i in range(args.count):
        if i % 2 == 0:
            # Each valid query answers its own first number: K * (a - 1 - atan(1)) with b = a.
            a = i + 10
            requests.append("GET /coefficients?a=%d&b=%d&c=1&x=0&y=0&z=0 HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\n\r\n" % (a, a))
            expected.append((200, 2.0 * ((a - 1.0) - math.atan(1.0))))
        else:
            requests.append("GET /coefficients?k%d=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % i)
            expected.append((400, ("Bad request: unknown key 'k%d'; the keys are a, b, c, x, y, z"
                                   "\r\n" % i).encode()))
    s = connect(timeout=5)
    s.connect((HOST, args.port))
    s.sendall("".join(requests).encode())
    rest = b""
    got = 0
    failure = None
    deadline = time.monotonic() + 10
    try:
        for i, (status, want) in enumerate(expected):
            if time.monotonic() > deadline:
                failure = "out of time after %d answers" % got
                break
            code, body, rest = read_answer(s, rest)
            if code != status:
                failure = "answer %d has status %d, not %d" % (i, code, status)
                break
            if status == 200:
                first = float(body.split()[0])
                if abs(first - want) > 1e-9 * abs(want):
                    failure = "answer %d is %r, the answer to another request" % (i, body)
                    break
            elif body != want:
                failure = "answer %d is %r, not %r" % (i, body, want)
                break
            got += 1
    except (OSError, ValueError, IndexError) as error:
        failure = "after %d answers: %s" % (got, error)
    s.close()
    print("pipeline: %d of %d requests sent in one write answered in order" % (got, args.count))
    if failure:
        print("pipeline: FAIL: " + failure)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    h = sub.add_parser("hold")
    h.add_argument("port", type=int)
    h.add_argument("--slow", type=int, default=64)
    h.add_argument("--idle", type=int, default=500)
    h.add_argument("--huge", type=int, default=8)
    h.add_argument("--big-body", type=int, default=8)
    h.add_argument("--huge-bytes", type=int, default=4 << 20)
    h.add_argument("--normal", type=int, default=200)
    h.add_argument("--max-latency", type=float, default=1.0)
    h.add_argument("--settle", type=float, default=1.0)
    h.add_argument("--give-up", type=int, default=10)
    p = sub.add_parser("pipeline")
    p.add_argument("port", type=int)
    p.add_argument("--count", type=int, default=100)
    args = parser.parse_args()
    return hold(args) if args.command == "hold" else pipeline(args)


if __name__ == "__main__":
    sys.exit(main())
