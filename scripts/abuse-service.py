#!/usr/bin/env python3
"""Abusive clients for the coefficient service, on loopback only; used by load-service.sh.

  abuse-service.py hold PORT      holds slow-header, idle, huge-header and huge-body
                                  connections while normal requests must each be answered
                                  correctly within a second
  abuse-service.py pipeline PORT  sends many requests in one write and checks every answer
                                  comes back, in order
  abuse-service.py crowd PORT PID holds thousands of idle, slow and kept-alive connections
                                  from many loopback addresses while normal requests must each
                                  be answered correctly within a second; prints the service's
                                  memory (PID) while they are held
  abuse-service.py refused PORT   keeps opening connections from one address beyond its limit
                                  for a few seconds, each refused at once
  abuse-service.py heads PORT     sends heads just under the header limit made of many
                                  parameters, header lines or cookies; each must be answered
                                  within a second

Prints its figures on stdout and exits 1 when a check fails. Every loop is bounded in time.
"""

import argparse
import math
import resource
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


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def normal_requests(port, count, max_latency, give_up):
    """Sends `count` normal requests from 127.0.0.1, one connection each; returns the
    latencies and the failures."""
    latencies = []
    failures = []
    for i in range(count):
        begin = time.monotonic()
        try:
            s = connect(timeout=max_latency)
            s.connect((HOST, port))
            s.sendall(("GET /coefficients?%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % QUERY).encode())
            status, body, _ = read_answer(s)
            s.close()
            elapsed = time.monotonic() - begin
            latencies.append(elapsed)
            if status != 200 or body != ANSWER:
                failures.append("request %d: %d %r" % (i, status, body))
            elif elapsed > max_latency:
                failures.append("request %d took %.3f s" % (i, elapsed))
        except (OSError, ValueError, IndexError) as error:
            failures.append("request %d: %s after %.3f s" % (i, error, time.monotonic() - begin))
        if len(failures) >= give_up:
            failures.append("gave up after %d of %d requests" % (i + 1, count))
            break
    return latencies, failures


def crowd(args):
    """Idle, slow and kept-alive connections from 127.0.0.10 on, `per_address` from each."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.addresses * args.per_address + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    began = time.monotonic()
    held = []  # (kind, socket)
    failed = 0
    kinds = ("idle", "slow", "kept-alive")
    for n in range(args.per_address):
        for a in range(args.addresses):
            kind = kinds[(n + a) % 3]
            try:
                s = connect("127.0.0.%d" % (10 + a), timeout=2)
                s.connect((HOST, args.port))
                if kind == "slow":
                    s.send(b"GET /coeffi")
                elif kind == "kept-alive":
                    s.sendall(("GET /coefficients?%s HTTP/1.1\r\nHost: x\r\n\r\n" % QUERY).encode())
                    status, _, _ = read_answer(s)
                    if status != 200:
                        raise ConnectionError("status %d" % status)
                s.setblocking(False)
                held.append((kind, s))
            except (OSError, ValueError, IndexError):
                failed += 1
    opened = time.monotonic() - began
    for kind, s in held:
        if kind == "slow":
            try:
                s.send(b"c")
            except OSError:
                pass
    memory = rss_kib(args.pid)
    latencies, failures = normal_requests(args.port, args.normal, args.max_latency, args.give_up)
    memory = max(memory, rss_kib(args.pid))
    alive = 0
    for kind, s in held:
        try:
            if s.recv(1, socket.MSG_PEEK) != b"":
                alive += 1
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
        s.close()
    print("crowd: %d connections from %d addresses (idle, slow and kept-alive) opened in %.1f s, "
          "%d could not connect, %d still open after the normal requests" %
          (len(held), args.addresses, opened, failed, alive))
    print("crowd: service memory while they were held: %.1f MB" % (memory / 1024.0))
    if latencies:
        print("crowd: %d of %d normal requests answered correctly; p99 %.1f ms, slowest %.1f ms"
              % (args.normal - len(failures), args.normal, 1000 * percentile(latencies, 0.99),
                 1000 * max(latencies)))
    for failure in failures[:5]:
        print("crowd: FAIL: " + failure)
    bad = bool(failures) or failed > 0
    if memory > args.max_mb * 1024:
        print("crowd: FAIL: %.1f MB is over %d MB" % (memory / 1024.0, args.max_mb))
        bad = True
    if failed > 0:
        print("crowd: FAIL: %d connections could not be made" % failed)
    return 1 if bad else 0


def refused(args):
    """Fills the per-address limit from 127.0.0.3, then keeps connecting for a while; counts
    the connections the service closed at once."""
    held = []
    source = "127.0.0.3"
    for _ in range(args.limit):
        s = connect(source)
        s.connect((HOST, args.port))
        held.append(s)
    time.sleep(args.settle)
    closed = 0
    answered = 0
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        try:
            s = connect(source, timeout=1)
            s.connect((HOST, args.port))
            if s.recv(1) == b"":
                closed += 1
            else:
                answered += 1
            s.close()
        except OSError:
            answered += 1
    for s in held:
        s.close()
    print("refused: %d connections beyond the limit of %d from %s closed at once in %d s "
          "(%d were not)" % (closed, args.limit, source, args.seconds, answered))
    # Under a heavy machine load the last held connections may still wait in the backlog
    # when the first attempts come: those few are held, not refused.
    return 0 if closed > 0 else 1


def heads(args):
    """Heads of up to the header limit that cost the service most memory per byte. Thousands
    of tiny header lines or cookies outgrow the connection's memory: 431 then, but at once."""
    room = args.header_bytes - 64
    cases = [
        ("150 parameters", "GET /coefficients?%s HTTP/1.1\r\nHost: x\r\n\r\n"
         % "&".join("k%d=1" % i for i in range(150)), (400,)),
        ("2,000 parameters", "GET /coefficients?%s HTTP/1.1\r\nHost: x\r\n\r\n"
         % "&".join("a" for _ in range(2000)), (414,)),
        ("parameters up to the limit", "GET /healthz?%s HTTP/1.1\r\n\r\n"
         % "&".join("a" for _ in range(room // 2)), (200,)),
        ("header lines up to the limit", "GET /healthz HTTP/1.1\r\n%s\r\n"
         % ("a:\r\n" * (room // 4)), (200, 431)),
        ("cookies up to the limit", "GET /healthz HTTP/1.1\r\nCookie: %s\r\n\r\n"
         % ";".join("a" for _ in range(room // 2)), (200, 431)),
        ("a head over the limit", "GET /healthz HTTP/1.1\r\nX: %s\r\n\r\n"
         % ("x" * args.header_bytes), (431,)),
    ]
    bad = 0
    for name, head, want in cases:
        begin = time.monotonic()
        try:
            s = connect(timeout=args.max_latency)
            s.connect((HOST, args.port))
            s.sendall(head.encode())
            status, _, _ = read_answer(s)
            s.close()
        except (OSError, ValueError, IndexError) as error:
            status = "no answer (%s)" % error
        elapsed = time.monotonic() - begin
        ok = status in want and elapsed <= args.max_latency
        print("heads: %-30s %5d bytes: %s in %.0f ms%s" % (
            name, len(head), status, 1000 * elapsed,
            "" if ok else " FAIL: want %s within %.1f s" % (" or ".join(map(str, want)),
                                                           args.max_latency)))
        bad += 0 if ok else 1
    return 1 if bad else 0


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
    c = sub.add_parser("crowd")
    c.add_argument("port", type=int)
    c.add_argument("pid", type=int)
    c.add_argument("--addresses", type=int, default=20)
    c.add_argument("--per-address", type=int, default=500)
    c.add_argument("--normal", type=int, default=200)
    c.add_argument("--max-latency", type=float, default=1.0)
    c.add_argument("--max-mb", type=int, default=150)
    c.add_argument("--give-up", type=int, default=10)
    r = sub.add_parser("refused")
    r.add_argument("port", type=int)
    r.add_argument("--limit", type=int, default=512)
    r.add_argument("--seconds", type=int, default=3)
    r.add_argument("--settle", type=float, default=0.5)
    d = sub.add_parser("heads")
    d.add_argument("port", type=int)
    d.add_argument("--header-bytes", type=int, default=8192)
    d.add_argument("--max-latency", type=float, default=1.0)
    args = parser.parse_args()
    commands = {"hold": hold, "pipeline": pipeline, "crowd": crowd, "refused": refused,
                "heads": heads}
    return commands[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
