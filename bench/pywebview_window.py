#!/usr/bin/python3
"""The demo backend wired into a pywebview window (Debian's python3-webview, GTK):
start uvicorn, poll its health until it answers, then open the window on it.

    pywebview_window.py APP_DIR PORT
"""

import os
import socket
import subprocess
import sys
import time

import webview


def healthy(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return b" 200 " in s.recv(1024)
    except OSError:
        return False


def main():
    app_dir, port = sys.argv[1], int(sys.argv[2])
    env = dict(os.environ, QUARN_STATIC=os.path.join(app_dir, "dist", "ui"), PYTHONUNBUFFERED="1")
    subprocess.Popen(["/usr/bin/python3", "-m", "uvicorn", "server.app:app", "--host", "127.0.0.1",
                      "--port", str(port)], cwd=app_dir, env=env)
    deadline = time.monotonic() + 30
    while not healthy(port):
        if time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.02)
    webview.create_window("bare", f"http://127.0.0.1:{port}/", width=1080, height=800)
    webview.start(gui="gtk")


if __name__ == "__main__":
    main()
