#!/usr/bin/env python3
"""Figures of the model loop through the real server: `agentry-cli` with a scripted chat
service as its provider, prompts over HTTP, progress timed on the global event stream.

usage: bench/agent_loop_server.py [BUILD_DIR]   (default: build/)
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "ZENTIL_BUILD_DIR", os.path.join(HERE, "..", "build"))
CLI = os.path.join(BUILD, "bin", "agentry-cli")
FAKE = os.path.join(BUILD, "bin", "agentry-fake-provider")

TURNS = 20
CHUNKS = 500


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    res = conn.getresponse()
    data = res.read()
    conn.close()
    return res.status, data


def read_line(proc, pattern, limit=10.0):
    deadline = time.time() + limit
    while time.time() < deadline:
        line = proc.stdout.readline().decode()
        m = re.search(pattern, line)
        if m:
            return m
    sys.exit(f"no line matching {pattern!r}")


class Events(threading.Thread):
    """Arrival times of the events on /global/event, by type."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(b"GET /global/event HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.lock = threading.Condition()
        self.seen = []  # (time, type, properties)

    def run(self):
        buffer = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            now = time.perf_counter()
            buffer += chunk
            for m in re.finditer(rb"data: (\{.*?\})\r?\n", buffer):
                try:
                    data = json.loads(m.group(1))
                except ValueError:
                    continue
                payload = data.get("payload", {})
                with self.lock:
                    self.seen.append((now, payload.get("type"), payload.get("properties", {})))
                    self.lock.notify_all()
            buffer = buffer[buffer.rfind(b"\n") + 1:]

    def wait_for(self, kind, session, since):
        with self.lock:
            while True:
                for t, k, p in self.seen:
                    if t >= since and k == kind and p.get("sessionID") == session:
                        return t
                if not self.lock.wait(30):
                    sys.exit(f"no {kind} for {session}")

    def between(self, since, until):
        with self.lock:
            return [(t, k, p) for t, k, p in self.seen if since <= t <= until]


def main():
    for binary in (CLI, FAKE):
        if not os.access(binary, os.X_OK):
            sys.exit(f"no {binary}; build agentry-cli and agentry-fake-provider first")
    root = tempfile.mkdtemp(prefix="agentry-loop-bench-")
    project = os.path.join(root, "project")
    os.makedirs(project)
    with open(os.path.join(project, "a.txt"), "w") as f:
        f.write("".join(f"line {i}\n" for i in range(200)))
    streamed = [{"text": "w "} for _ in range(CHUNKS)] + [{"usage": [10, CHUNKS]}, {"finish": "stop"}]
    tool = [{"tool_call": {"name": "read", "arguments": {"filePath": os.path.join(project, "a.txt")}}},
            {"finish": "tool_calls"}]
    answer = [{"text": "ok"}, {"finish": "stop"}]
    script = {"main": [streamed] * TURNS + [tool, answer] * TURNS}
    with open(os.path.join(root, "script.json"), "w") as f:
        json.dump(script, f)

    procs = []
    try:
        fake = subprocess.Popen([FAKE, "--script", os.path.join(root, "script.json")], stdout=subprocess.PIPE)
        procs.append(fake)
        base_url = read_line(fake, r"listening on (\S+)").group(1)
        env = dict(os.environ, HOME=f"{root}/home", XDG_CONFIG_HOME=f"{root}/config",
                   XDG_DATA_HOME=f"{root}/data", XDG_STATE_HOME=f"{root}/state")
        for key in ("AGENTRY_SERVER_PASSWORD", "AGENTRY_SERVER_USERNAME"):
            env.pop(key, None)
        os.makedirs(f"{root}/config/zentil")
        os.makedirs(f"{root}/data/zentil")
        with open(f"{root}/config/zentil/agentry.json", "w") as f:
            json.dump({"model": "fake/m", "provider": {"fake": {"options": {"baseURL": base_url},
                                                                "models": {"m": {"name": "M"}}}}}, f)
        with open(f"{root}/data/zentil/auth.json", "w") as f:
            json.dump({"fake": {"type": "api", "key": "k"}}, f)
        cli = subprocess.Popen([CLI, "serve", "--hostname", "127.0.0.1", "--port", "0"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(cli)
        port = int(read_line(cli, r"listening on http://127\.0\.0\.1:(\d+)").group(1))
        while request(port, "GET", "/session")[0] != 200:
            time.sleep(0.01)
        q = "directory=" + urllib.parse.quote(project, safe="")
        events = Events(port)
        events.start()
        time.sleep(0.2)

        def turn(text):
            session = json.loads(request(port, "POST", f"/session?{q}")[1])["id"]
            start = time.perf_counter()
            status, body = request(port, "POST", f"/session/{session}/message?{q}",
                                   {"parts": [{"type": "text", "text": text}]})
            replied = time.perf_counter()
            assert status == 200, status
            user = json.loads(body)["info"]["id"]
            idle = events.wait_for("session.idle", session, start)
            seen = events.between(start, idle)
            first_text = next(t for t, k, p in seen if k == "message.part.updated"
                              and p["part"]["sessionID"] == session and p["part"]["type"] == "text"
                              and p["part"]["messageID"] != user)
            parts = sum(1 for t, k, p in seen if k == "message.part.updated"
                        and p["part"]["sessionID"] == session)
            return (replied - start) * 1000, (first_text - start) * 1000, (idle - start) * 1000, parts

        stream = [turn("stream please") for _ in range(TURNS)]
        tools = [turn("read a.txt") for _ in range(TURNS)]

        def med(rows, i):
            return statistics.median(r[i] for r in rows)

        print(f"model loop through agentry-cli (HTTP + event stream, loopback, {TURNS} turns each)")
        print(f"  POST /message reply            {med(stream, 0):8.2f} ms  (user message stored and announced)")
        print(f"  prompt to first streamed text  {med(stream, 1):8.2f} ms")
        print(f"  turn of {CHUNKS} chunks            {med(stream, 2):8.2f} ms  "
              f"({med(stream, 2) * 1000 / CHUNKS:.0f} us per chunk, "
              f"{med(stream, 3):.0f} part events per turn)")
        print(f"  turn with one read tool step   {med(tools, 2):8.2f} ms  (two model requests)")
    finally:
        for p in reversed(procs):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
