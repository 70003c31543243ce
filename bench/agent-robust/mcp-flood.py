#!/usr/bin/env python3
"""Resident memory of `agentry-cli` while a tool server writes to its standard output without
ever ending a line (200 MB of "x", then silence). Samples every 250 ms for 20 s and prints the
peak and the last value, and what GET /mcp says of the server.

usage: bench/agent-robust/mcp-flood.py [path/to/agentry-cli]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "bin", "agentry-cli")


def rss_mib(pid, field="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def get_json(url):
    """GET with retries while the server is still loading (503)."""
    for _ in range(500):
        try:
            return json.load(urllib.request.urlopen(url))
        except urllib.error.HTTPError as e:
            if e.code != 503:
                raise
            time.sleep(0.02)
    sys.exit(f"{url} kept answering 503")


def main():
    root = tempfile.mkdtemp(prefix="mcp-flood-")
    try:
        os.makedirs(os.path.join(root, "config", "zentil"))
        flood = "head -c 200000000 /dev/zero | tr '\\0' x; sleep 60"
        with open(os.path.join(root, "config", "zentil", "agentry.json"), "w") as f:
            json.dump({"mcp": {"flood": {"type": "local", "command": ["/bin/sh", "-c", flood]}}}, f)
        env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=os.path.join(root, "state"))
        server = subprocess.Popen([BINARY, "serve", "--hostname", "127.0.0.1", "--port", "0"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = None
        while port is None:
            line = server.stdout.readline()
            if not line:
                sys.exit("the server did not start")
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
            if m:
                port = int(m.group(1))
        start = rss_mib(server.pid)
        # Tool servers start with the first snapshot, which the first request makes.
        get_json(f"http://127.0.0.1:{port}/mcp")
        samples = []
        for _ in range(80):
            time.sleep(0.25)
            samples.append(rss_mib(server.pid))
        status = get_json(f"http://127.0.0.1:{port}/mcp")
        print(f"RSS at start: {start:.1f} MiB")
        print(f"RSS during the flood: highest sample {max(samples):.1f} MiB, after 20 s {samples[-1]:.1f} MiB, "
              f"peak (VmHWM) {rss_mib(server.pid, 'VmHWM:'):.1f} MiB")
        print(f"tool server: {json.dumps(status.get('flood'))}")
        server.kill()
        server.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
