#!/usr/bin/python3
"""exec -> the backend's page painted, with the real demo backend on Debian's uvicorn.

    python3 bench/backend_page.py [--runs N] [--display :NN]

Needs build/bench (bench/run.sh configures it) with the targets marlowix,
bench_backend_window and paint_probe. Under one fresh Xvfb, each round runs every
program once, the order rotating from round to round:

  bare         bench_bare_window: the start page alone, the floor of the first paint
  launcher     the launcher in a temporary application folder holding the demo
  sequential   bench_backend_window sequential: uvicorn, poll, then a bare window
  bare-200     bench_backend_window parallel, 200 ms between health probes (the
               launcher's pause): start page at once, navigate when healthy
  bare-5       the same with 5 ms between probes: the engine's own navigation cost
  pywebview    bench/pywebview_window.py, when Debian's python3-webview and its GTK
               engine (gir1.2-webkit2-4.0) are installed

paint_probe times, from just before exec, the map, the start page's colour
#101014 (where there is a start page; under load the backend may answer before it
ever paints) and the demo page's #1e1f22 ("page"; for "bare" the start page) at a pixel
inside the top-left of the window. Meanwhile this script finds the uvicorn
process among the program's descendants, reads its port and polls GET /health
itself every 2 ms: the first 200 is "healthy", on the same clock.
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

import backend_bench

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
PROBE = os.path.join(BUILD, "bench", "paint_probe")
START, DEMO = "101014", "1e1f22"


def demo_app(tmp, name="demo", launcher=os.path.join(BUILD, "app", "marlowix")):
    app = backend_bench.demo_app(tmp, name)
    shutil.copy(launcher, os.path.join(app, "marlowix"))
    # The keeper that starts the backend, built beside the launcher.
    shutil.copy(launcher + "-keeper", os.path.join(app, "marlowix-keeper"))
    return app


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    kids = [int(k) for k in f.read().split()]
                out += kids
                todo += kids
        except OSError:
            pass
    return out


def uvicorn_of(pid):
    """(uvicorn pid, port) among pid's descendants, or None."""
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if "uvicorn" in args and "--port" in args:
            return child, int(args[args.index("--port") + 1])
    return None


def healthy(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return b" 200 " in s.recv(1024)
    except OSError:
        return False


class Watcher(threading.Thread):
    """Finds the backend of `pid` and notes when it first answers healthy."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.backend, self.healthy_at, self.stop = pid, None, None, False

    def run(self):
        while not self.stop and self.healthy_at is None:
            if self.backend is None:
                self.backend = uvicorn_of(self.pid)
            elif healthy(self.backend[1]):
                self.healthy_at = time.monotonic() * 1e3
                return
            time.sleep(0.002)


def measure(cmd, colours):
    p = subprocess.Popen([PROBE, "-i", "430", "150", ",".join(colours), "60000", *cmd],
                         stdout=subprocess.PIPE, text=True)
    first = p.stdout.readline().split()  # pid PID start MS
    pid, start = int(first[1]), float(first[3])
    watcher = Watcher(pid)
    watcher.start()
    last = p.stdout.read().split()  # map M paint P... hwm K
    p.wait()
    watcher.stop = True
    watcher.join()
    if watcher.backend:  # whatever the program left behind
        try:
            os.kill(watcher.backend[0], signal.SIGKILL)
        except ProcessLookupError:
            pass
    if p.returncode != 0 or not last:
        raise RuntimeError(f"{cmd[0]}: paint_probe failed")
    paints = [float(v) for v in last[3:-2]]
    row = {"map": float(last[1]), "hwm": float(last[-1]) / 1024, "page": paints[-1]}
    if len(paints) == 2 and paints[0] >= 0:  # the start page may never paint
        row["start"] = paints[0]
    if watcher.healthy_at is not None:
        row["healthy"] = watcher.healthy_at - start
        row["healthy->page"] = row["page"] - row["healthy"]
    return row


def pywebview_available():
    return subprocess.run(["/usr/bin/python3", "-c", "import webview.platforms.gtk"],
                          capture_output=True).returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--display", default=":85")
    ap.add_argument("--programs", help="comma-separated subset of the programs to run")
    ap.add_argument("--other-launcher", metavar="PATH",
                    help="another launcher build to run as \"other\" (its own folder)")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="mx-backend-page-")
    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(DISPLAY=args.display, XDG_DATA_HOME=os.path.join(tmp, "data"),
                      XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    time.sleep(1)
    try:
        app = demo_app(tmp)
        window = os.path.join(BUILD, "bench", "bench_backend_window")
        programs = {
            "bare": lambda: ([os.path.join(BUILD, "bench", "bench_bare_window")], [START]),
            "launcher": lambda: ([os.path.join(app, "marlowix")], [START, DEMO]),
            "sequential": lambda: ([window, "sequential", app, str(free_port())], [DEMO]),
            "bare-200": lambda: ([window, "parallel", app, str(free_port()), "200"], [START, DEMO]),
            "bare-5": lambda: ([window, "parallel", app, str(free_port()), "5"], [START, DEMO]),
        }
        if pywebview_available():
            programs["pywebview"] = lambda: (
                ["/usr/bin/python3", os.path.join(ROOT, "bench", "pywebview_window.py"), app,
                 str(free_port())], [DEMO])
        if args.other_launcher:
            other = demo_app(tmp, "other", args.other_launcher)
            programs["other"] = lambda: ([os.path.join(other, "marlowix")], [START, DEMO])
        if args.programs:
            programs = {n: programs[n] for n in args.programs.split(",")}
        names = list(programs)
        for name in names:  # warm-up: caches, profiles, bytecode
            measure(*programs[name]())
        print("# load:", open("/proc/loadavg").read().strip(), flush=True)
        rows = {name: [] for name in names}
        for i in range(args.runs):
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                rows[name].append(measure(*programs[name]()))
                time.sleep(0.3)
            print(f"round {i + 1}: " + "; ".join(
                f"{n} " + " ".join(f"{k}={v:.0f}" for k, v in rows[n][-1].items()) for n in names),
                flush=True)
        print("# load:", open("/proc/loadavg").read().strip())
        report(rows)
    finally:
        xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)


def median(rows, key):
    values = [r[key] for r in rows if key in r]
    return statistics.median(values) if values else float("nan")


def ratios(a, b, key_a, key_b=None):
    key_b = key_b or key_a
    rs = sorted(x[key_a] / y[key_b] for x, y in zip(a, b) if key_a in x and key_b in y)
    if not rs:
        return "n/a"
    return f"{statistics.median(rs):.2f} [{rs[0]:.2f}-{rs[-1]:.2f}]"


def report(rows):
    keys = ["map", "start", "healthy", "page", "healthy->page", "hwm"]
    print(f"{'median ms':<12}" + "".join(f"{k:>15}" for k in keys))
    for name, rs in rows.items():
        print(f"{name:<12}" + "".join(f"{median(rs, k):15.1f}" for k in keys))
    n = len(rows["launcher"])
    la = rows["launcher"]
    print(f"N={n}; per-round ratios, median [range]:")
    for other in [o for o in rows if o not in ("launcher", "bare")]:
        print(f"  exec->page     launcher / {other:<10} {ratios(la, rows[other], 'page')}")
    for other in [o for o in ("bare-200", "bare-5", "other") if o in rows]:
        print(f"  healthy->page  launcher / {other:<10} {ratios(la, rows[other], 'healthy->page')}")
    # The launcher's page against max(bare window paint, backend healthy) + 150 ms.
    slack = [r["page"] - (max(b["page"], r["healthy"]) + 150)
             for r, b in zip(la, rows.get("bare", [])) if "healthy" in r]
    if slack:
        slack.sort()
        print(f"  launcher page - (max(bare start page, healthy) + 150 ms): median "
              f"{statistics.median(slack):.0f} ms [{slack[0]:.0f}-{slack[-1]:.0f}] (<= 0 meets it)")
    eng = [s["page"] - s["healthy"] for s in rows.get("sequential", []) if "healthy" in s]
    gain = [s["page"] - r["page"] for r, s in zip(la, rows.get("sequential", []))]
    if eng and gain:
        print(f"  sequential - launcher: median {statistics.median(gain):.0f} ms; the sequential "
              f"window's own start (healthy->page) median {statistics.median(eng):.0f} ms")


if __name__ == "__main__":
    main()
