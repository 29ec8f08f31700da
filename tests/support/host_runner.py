#!/usr/bin/env python3
"""Runs host programs for Windows tests under Wine.

A Windows program under Wine can start a Linux program but gets no handle to
wait on or stop it. The Windows test fixtures therefore ask this runner, on
loopback, to start the servers (nginx, ...) and host commands for them.

  host_runner.py start STATE_DIR   runs in the background; the port goes to
                                   STATE_DIR/host-runner.port
  host_runner.py stop STATE_DIR    stops it and every program it started

One JSON request per connection, one JSON answer:
  {"op": "spawn", "argv": [...], "env": ["NAME=value", ...], "output": PATH}
      -> {"ok": true, "id": N}   (its own process group, stdout+stderr to PATH)
  {"op": "exited", "id": N}  -> {"ok": true, "exited": bool}
  {"op": "stop", "id": N, "grace_ms": M}  -> {"ok": true}
      (SIGTERM to the group, up to M ms, then SIGKILL)
  {"op": "run", "command": STRING}  -> {"ok": true, "status": N, "output": STRING}
      (/bin/sh -c, standard output only, at most two minutes)
  {"op": "euid"}  -> {"ok": true, "euid": N}
  {"op": "shutdown"}  -> {"ok": true}

It ends by itself after an hour without requests, stopping what it started.
Every request carries "token", the secret written beside the port (a file only
its owner reads): other local users reach the loopback port too, and must not
get the runner's user to start programs.
"""

import hmac
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time

IDLE_LIMIT_S = 3600
RUN_TIMEOUT_S = 120
MAX_REQUEST = 1 << 20


class Runner:
    def __init__(self, token):
        self.token = token
        self.lock = threading.Lock()
        self.children = {}
        self.last_request = time.monotonic()
        self.done = threading.Event()

    def spawn(self, req):
        env = dict(os.environ)
        for change in req.get("env", []):
            name, _, value = change.partition("=")
            env[name] = value
        with open(req["output"], "ab") as out:
            proc = subprocess.Popen(req["argv"], env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        with self.lock:
            self.children[proc.pid] = proc
        return {"ok": True, "id": proc.pid}

    def exited(self, req):
        with self.lock:
            proc = self.children.get(int(req["id"]))
        return {"ok": True, "exited": proc is None or proc.poll() is not None}

    def stop(self, req):
        with self.lock:
            proc = self.children.pop(int(req["id"]), None)
        if proc is not None:
            self._stop(proc, int(req.get("grace_ms", 10000)) / 1000.0)
        return {"ok": True}

    @staticmethod
    def _stop(proc, grace):
        # The group, so a server's workers and helpers go too.
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()

    @staticmethod
    def run(req):
        try:
            done = subprocess.run(["/bin/sh", "-c", req["command"]], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
            return {"ok": True, "status": done.returncode,
                    "output": done.stdout.decode("utf-8", "surrogateescape")}
        except subprocess.TimeoutExpired:
            return {"ok": False, "error": "command timed out"}

    def stop_all(self):
        with self.lock:
            procs = list(self.children.values())
            self.children.clear()
        for proc in procs:
            self._stop(proc, 5.0)

    def handle(self, conn):
        with conn:
            conn.settimeout(30)
            data = b""
            while not data.endswith(b"\n") and len(data) < MAX_REQUEST:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            self.last_request = time.monotonic()
            try:
                req = json.loads(data.decode("utf-8", "surrogateescape"))
                op = req["op"]
                if not hmac.compare_digest(str(req.get("token", "")), self.token):
                    answer = {"ok": False, "error": "wrong token"}
                elif op == "spawn":
                    answer = self.spawn(req)
                elif op == "exited":
                    answer = self.exited(req)
                elif op == "stop":
                    answer = self.stop(req)
                elif op == "run":
                    answer = self.run(req)
                elif op == "euid":
                    answer = {"ok": True, "euid": os.geteuid()}
                elif op == "shutdown":
                    answer = {"ok": True}
                    self.done.set()
                else:
                    answer = {"ok": False, "error": "unknown op " + str(op)}
            except (ValueError, KeyError, TypeError, OSError) as e:
                answer = {"ok": False, "error": str(e)}
            conn.sendall((json.dumps(answer) + "\n").encode("utf-8", "surrogateescape"))


def serve(state_dir):
    token = secrets.token_hex(16)
    runner = Runner(token)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(1.0)
    port_file = os.path.join(state_dir, "host-runner.port")
    fd = os.open(port_file + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("%d %s %d\n" % (listener.getsockname()[1], token, os.getpid()))
    os.replace(port_file + ".tmp", port_file)
    while not runner.done.is_set():
        if time.monotonic() - runner.last_request > IDLE_LIMIT_S:
            break
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=runner.handle, args=(conn,), daemon=True).start()
    runner.stop_all()
    try:
        os.unlink(port_file)
    except FileNotFoundError:
        pass


def request(state_dir, req, timeout=60):
    with open(os.path.join(state_dir, "host-runner.port")) as f:
        fields = f.read().split()
    port = int(fields[0])
    req = dict(req, token=fields[1])
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.sendall((json.dumps(req) + "\n").encode())
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        return 2
    state_dir = os.path.abspath(sys.argv[2])
    os.makedirs(state_dir, exist_ok=True)
    port_file = os.path.join(state_dir, "host-runner.port")
    if sys.argv[1] == "stop":
        try:
            request(state_dir, {"op": "shutdown"})
        except (OSError, ValueError):
            pass
        deadline = time.monotonic() + 30
        while os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        return 0
    # A runner left by an earlier run is stopped first: one per build tree.
    if os.path.exists(port_file):
        try:
            request(state_dir, {"op": "shutdown"}, timeout=5)
        except (OSError, ValueError):
            os.unlink(port_file)
        deadline = time.monotonic() + 30
        while os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.1)
    if os.fork() == 0:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        serve(state_dir)
        os._exit(0)
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file):
        if time.monotonic() > deadline:
            sys.stderr.write("host_runner: did not come up\n")
            return 1
        time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
