#!/usr/bin/env python3
"""Scripted loopback servers on the Linux side, for the Windows stream tests.

  linux_server.py start DIR   serve in the background; ports go to DIR/ports
  linux_server.py stop DIR    stop the server started for DIR
"""
import os
import signal
import socket
import sys
import threading
import time

REQUEST = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
BODY = b'{"status": "ok", "pad": "' + b"x" * 3000 + b'"}'


def read_request(conn):
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = conn.recv(256)
        if not chunk:
            break
        got += chunk
    return got


def hold(conn, seconds=30):
    # Until the client gives up and closes, or the time is over.
    conn.settimeout(seconds)
    try:
        while conn.recv(256):
            pass
    except OSError:
        pass


def pieces(conn):
    if read_request(conn) != REQUEST:
        conn.sendall(b"BAD REQUEST")
        return
    conn.sendall(HEAD)
    time.sleep(0.1)
    for i in range(0, len(BODY), 700):
        conn.sendall(BODY[i:i + 700])
        time.sleep(0.02)


def silent(conn):
    read_request(conn)
    hold(conn)


def keep_open(conn):
    read_request(conn)
    conn.sendall(b'HTTP/1.1 200 OK\r\n\r\n{"status":"OK"}')
    hold(conn)


BEHAVIOURS = {"pieces": pieces, "silent": silent, "keep_open": keep_open}


def serve(listener, behaviour):
    while True:
        conn, _ = listener.accept()

        def run(c=conn):
            with c:
                behaviour(c)

        threading.Thread(target=run, daemon=True).start()


def start(state):
    os.makedirs(state, exist_ok=True)
    listeners = {}
    for name in BEHAVIOURS:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        listeners[name] = s
    if os.fork() > 0:
        # ctest waits for every holder of its output pipe: the server lets go of it.
        with open(os.path.join(state, "ports"), "w") as f:
            for name, s in listeners.items():
                f.write(f"{name}={s.getsockname()[1]}\n")
        return
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write(str(os.getpid()))
    for name, s in listeners.items():
        threading.Thread(target=serve, args=(s, BEHAVIOURS[name]), daemon=True).start()
    time.sleep(600)  # never outlives a forgotten clean-up by long
    os._exit(0)


def stop(state):
    try:
        with open(os.path.join(state, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]](sys.argv[2])
