#!/usr/bin/env python3
"""Figures for the agent server's terminals, file watcher, session listing and grep tool.

Prints: terminal round-trip latency over the WebSocket, watcher event latency (file write to
event on the stream, debounce included), GET /session?limit=50 at 10,000 sessions and the
server's memory after full listings, and the grep tool beside `grep -r` on a generated tree.

usage: bench/agent-io/run.py [build dir (default ./build)]
"""
import base64
import json
import os
import shutil
import socket
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
CLI = os.path.join(BUILD, "bin", "agentry-cli")
GREP_BENCH = os.path.join(BUILD, "bench", "grep_bench")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


class Http:
    """One keep-alive connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.buf = b""

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else b""
        head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(data)}\r\n"
        if body is not None:
            head += "Content-Type: application/json\r\n"
        self.sock.sendall(head.encode() + b"\r\n" + data)
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        header, self.buf = self.buf.split(b"\r\n\r\n", 1)
        status = int(header.split(b" ")[1])
        length = 0
        for line in header.split(b"\r\n")[1:]:
            k, _, v = line.partition(b":")
            if k.strip().lower() == b"content-length":
                length = int(v)
        while len(self.buf) < length:
            self.buf += self.sock.recv(1 << 20)
        body, self.buf = self.buf[:length], self.buf[length:]
        return status, body


def start_server(root, extra_env=None):
    env = dict(os.environ)
    env.update({"HOME": os.path.join(root, "home"), "XDG_CONFIG_HOME": os.path.join(root, "config"),
                "XDG_DATA_HOME": os.path.join(root, "data"), "XDG_STATE_HOME": os.path.join(root, "state"),
                "AGENTRY_EXPERIMENTAL_FILEWATCHER": "true"})
    env.pop("AGENTRY_SERVER_PASSWORD", None)
    env.update(extra_env or {})
    proc = subprocess.Popen([CLI, "serve", "--port", "0"], stdout=subprocess.PIPE, env=env, cwd=root)
    line = proc.stdout.readline().decode()
    port = int(line.rsplit(":", 1)[1])
    for _ in range(500):
        try:
            if Http(port).request("GET", "/global/health")[0] == 200:
                break
        except OSError:
            pass
        time.sleep(0.01)
    return proc, port


class WebSocket:
    def __init__(self, port, target):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        assert b" 101 " in head.split(b"\r\n")[0], head

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        header += bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def recv(self):
        def need(n):
            while len(self.buf) < n:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError
                self.buf += chunk
        need(2)
        length = self.buf[1] & 0x7F
        off = 2
        if length == 126:
            need(4)
            length = struct.unpack(">H", self.buf[2:4])[0]
            off = 4
        elif length == 127:
            need(10)
            length = struct.unpack(">Q", self.buf[2:10])[0]
            off = 10
        need(off + length)
        payload, self.buf = self.buf[off:off + length], self.buf[off + length:]
        return payload.decode(errors="replace")


def pty_latency(port, project):
    q = "?directory=" + urllib.parse.quote(project, safe="")
    status, body = Http(port).request("POST", "/pty" + q, {"command": "/bin/cat"})
    pid = json.loads(body)["id"]
    ws = WebSocket(port, f"/pty/{pid}/connect" + q)
    times = []
    for i in range(200):
        token = f"t{i:04d}"
        t0 = time.perf_counter()
        ws.send(token)
        seen = ""
        while token not in seen:
            seen += ws.recv()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times), max(times)


def watcher_latency(port, project):
    q = "?directory=" + urllib.parse.quote(project, safe="")
    events = socket.create_connection(("127.0.0.1", port))
    events.sendall(b"GET /global/event HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    events.settimeout(5)
    Http(port).request("GET", "/file" + q + "&path=")
    time.sleep(0.5)  # the watcher starts on its own thread
    times = []
    for i in range(20):
        path = os.path.join(project, f"w{i}.txt")
        t0 = time.perf_counter()
        with open(path, "w") as f:
            f.write("x")
        seen = b""
        while path.encode() not in seen:
            seen += events.recv(65536)
        times.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.05)
    return statistics.median(times), max(times)


def session_list(root):
    """10,000 sessions put straight into the database, then listed through the server."""
    project = os.path.join(root, "many")
    os.makedirs(project, exist_ok=True)
    proc, port = start_server(root)
    Http(port).request("GET", "/session?directory=" + urllib.parse.quote(project, safe=""))
    proc.terminate()
    proc.wait()
    db = sqlite3.connect(os.path.join(root, "data", "zentil", "storage.db"))
    now = int(time.time() * 1000)
    rows = []
    for i in range(10000):
        sid = f"ses_{(1 << 48) - i:012x}bench{i:09d}"
        rec = {"id": sid, "slug": f"s{i}", "projectID": "global", "directory": project, "title": f"Session {i}",
               "version": "1", "time": {"created": now - i, "updated": now - i}}
        rows.append((sid, project, None, json.dumps(rec), f"Session {i}"))
    db.executemany("INSERT INTO session(id, directory, parent_id, data, title) VALUES (?,?,?,?,?)", rows)
    db.commit()
    db.close()
    proc, port = start_server(root)
    conn = Http(port)
    q = "/session?directory=" + urllib.parse.quote(project, safe="")
    for _ in range(20):
        conn.request("GET", q + "&limit=50")
    times = []
    for _ in range(300):
        t0 = time.perf_counter()
        status, body = conn.request("GET", q + "&limit=50")
        times.append((time.perf_counter() - t0) * 1000)
    assert status == 200 and len(json.loads(body)) == 50
    before = rss_mib(proc.pid)
    full = []
    for _ in range(5):
        t0 = time.perf_counter()
        status, body = conn.request("GET", q)
        full.append((time.perf_counter() - t0) * 1000)
    count = len(json.loads(body))
    time.sleep(0.2)
    after = rss_mib(proc.pid)
    proc.terminate()
    proc.wait()
    return statistics.median(times), sorted(times)[int(len(times) * 0.95)], statistics.median(full), count, before, after


def event_load(port, project):
    """50 sessions, then 5,000 updates (each one event) with two subscribers reading."""
    q = "?directory=" + urllib.parse.quote(project, safe="")
    readers = []
    for _ in range(2):
        r = socket.create_connection(("127.0.0.1", port))
        r.sendall(b"GET /global/event HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        r.setblocking(False)
        readers.append(r)
    conn = Http(port)
    ids = [json.loads(conn.request("POST", "/session" + q, {})[1])["id"] for _ in range(50)]
    received = [0, 0]

    def drain():
        for i, r in enumerate(readers):
            try:
                while True:
                    chunk = r.recv(1 << 20)
                    if not chunk:
                        break
                    received[i] += chunk.count(b"session.updated")
            except BlockingIOError:
                pass

    t0 = time.perf_counter()
    for i in range(5000):
        conn.request("PATCH", f"/session/{ids[i % 50]}" + q, {"title": f"title {i}"})
        if i % 100 == 0:
            drain()
    elapsed = time.perf_counter() - t0
    deadline = time.time() + 10
    while min(received) < 5000 and time.time() < deadline:
        drain()
        time.sleep(0.01)
    return elapsed, received


def grep_tree(root):
    tree = os.path.join(root, "tree")
    for d in range(200):
        folder = os.path.join(tree, f"pkg{d}", "src")
        os.makedirs(folder, exist_ok=True)
        for f in range(100):
            with open(os.path.join(folder, f"file{f}.ts"), "w") as out:
                for line in range(60):
                    out.write(f"export const value{line} = compute({d}, {f}, {line}); // filler text here\n")
                if f == 7 and d % 50 == 0:
                    out.write("const needleXYZ = 1;\n")
    return tree


def main():
    root = tempfile.mkdtemp(prefix="agent-io-bench-")
    try:
        project = os.path.join(root, "project")
        os.makedirs(project)
        proc, port = start_server(root)
        med, worst = pty_latency(port, project)
        print(f"terminal round trip (cat echo, 200 tries): median {med:.2f} ms, max {worst:.2f} ms")
        med, worst = watcher_latency(port, project)
        print(f"watcher event latency (write -> event, 100 ms debounce included, 20 tries): median {med:.1f} ms, max {worst:.1f} ms")
        before = rss_mib(proc.pid)
        elapsed, received = event_load(port, project)
        time.sleep(0.3)
        print(f"load: 50 sessions, 5,000 updates in {elapsed:.1f} s; events seen by the two subscribers {received}; "
              f"memory {before:.1f} -> {rss_mib(proc.pid):.1f} MiB")
        proc.terminate()
        proc.wait()
        med, p95, full, count, before, after = session_list(os.path.join(root, "list"))
        print(f"GET /session?limit=50 at 10,000 sessions: median {med:.2f} ms, p95 {p95:.2f} ms")
        print(f"GET /session (all {count}): median {full:.1f} ms; memory before {before:.1f} MiB, after 5 full listings {after:.1f} MiB")
        if os.path.exists(GREP_BENCH):
            tree = grep_tree(root)
            print("grep on 20,000 files (best of 5):")
            sys.stdout.flush()
            subprocess.run([GREP_BENCH, tree, "needleXYZ", "5"], check=False)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
