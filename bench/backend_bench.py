#!/usr/bin/env python3
"""Backend supervision benchmarks; medians over repeated runs.

  handover  backend healthy -> hand-over: the fixture backend notes (CLOCK_MONOTONIC)
            when it starts listening, the driver when it navigates; also the whole
            start -> hand-over with the real demo backend on Debian's uvicorn.
  stop      stop request -> launcher and backend gone (fixture backend). By default
            the bench driver stands in for the launcher and gets SIGTERM; for the
            real program pass --launcher (copied into the fixture folder, run with
            the caller's DISPLAY) and --close-cmd, run with {pid} replaced by the
            launcher's pid (for example a command that closes its window).

Build the driver with -DMARLOWIX_BUILD_BENCH=ON (target backend_bench_driver).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fixture_app(tmp, behaviour="ok\n"):
    app = tempfile.mkdtemp(prefix="fixture-", dir=tmp)
    os.rmdir(app)
    shutil.copytree(os.path.join(ROOT, "tests", "fixtures", "backend_app"), app)
    with open(os.path.join(app, "behaviour"), "w") as f:
        f.write(behaviour)
    return app


def demo_app(tmp, name="demo"):
    app = os.path.join(tmp, name)
    os.makedirs(app)
    shutil.copytree(os.path.join(ROOT, "demo", "server"), os.path.join(app, "server"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(os.path.join(ROOT, "demo", "dist"), os.path.join(app, "dist"))
    os.makedirs(os.path.join(app, "server", ".venv", "bin"))
    os.symlink("/usr/bin/python3", os.path.join(app, "server", ".venv", "bin", "python3"))
    return app


def clear_starts(app):
    shutil.rmtree(os.path.join(app, "starts"), ignore_errors=True)


def navigate_ns(out):
    for line in out.splitlines():
        if line.startswith("navigate_ns="):
            return int(line.split("=", 1)[1])
    raise RuntimeError("driver printed no navigate_ns: " + out)


def run_driver(driver, app):
    t0 = time.monotonic_ns()
    p = subprocess.run([driver, app], capture_output=True, text=True, timeout=120)
    nav = navigate_ns(p.stdout)
    if nav == 0 or "Marlowix http://127.0.0.1:" not in p.stderr:
        raise RuntimeError("no hand-over: " + p.stderr)
    return t0, nav


def bench_handover(driver, runs, tmp):
    app = fixture_app(tmp)
    latency = []
    for _ in range(runs):
        clear_starts(app)
        _, nav = run_driver(driver, app)
        with open(os.path.join(app, "starts", "0.listening")) as f:
            listening_ns = int(float(f.read()) * 1e9)
        latency.append((nav - listening_ns) / 1e6)
    report("fixture backend listening -> hand-over (ms)", latency)

    demo = demo_app(tmp)
    total = []
    for _ in range(runs):
        t0, nav = run_driver(driver, demo)
        total.append((nav - t0) / 1e6)
    report("demo backend (uvicorn): driver start -> hand-over (ms)", total)


def pid_gone(pid):
    return not os.path.exists(f"/proc/{pid}")


def bench_stop(runs, tmp, driver, launcher=None, close_cmd=None):
    app = fixture_app(tmp)
    if launcher:
        # The launcher finds its backend beside its own executable.
        exe = os.path.join(app, os.path.basename(launcher))
        shutil.copy2(launcher, exe)
        # The keeper that starts the backend, built beside the launcher.
        shutil.copy2(launcher + "-keeper", os.path.join(app, "marlowix-keeper"))
        cmd = [exe]
    else:
        cmd = [driver, app, "--wait-signal"]
    gone = []
    for _ in range(runs):
        clear_starts(app)
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             cwd=app)
        for line in p.stderr:
            if line.startswith("Marlowix http://127.0.0.1:"):
                break
        else:
            raise RuntimeError("no hand-over line")
        threading.Thread(target=p.stderr.read, daemon=True).start()
        with open(os.path.join(app, "starts", "0.start")) as f:
            backend = int(f.readline().split("=", 1)[1])
        t0 = time.monotonic_ns()
        if close_cmd:
            subprocess.run(close_cmd.replace("{pid}", str(p.pid)), shell=True, check=True)
        else:
            p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)
        while not pid_gone(backend):
            time.sleep(0.0005)
        gone.append((time.monotonic_ns() - t0) / 1e6)
        if p.returncode != 0:
            raise RuntimeError(f"launcher exited with {p.returncode}")
    what = "close" if close_cmd else "SIGTERM"
    return report(f"{what} -> launcher and backend gone (ms)", gone)


def bench_close_baseline(runs, bare, close_cmd):
    """The same close against a bare web-view window: what the close costs alone."""
    gone = []
    for _ in range(runs):
        p = subprocess.Popen([bare], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        t0 = time.monotonic_ns()
        subprocess.run(close_cmd.replace("{pid}", str(p.pid)), shell=True, check=True)
        p.wait(timeout=30)
        gone.append((time.monotonic_ns() - t0) / 1e6)
    report("close -> bare web-view window gone (ms, baseline)", gone)
    return statistics.median(gone)


def report(name, values):
    values = sorted(values)
    print(f"{name}: median {statistics.median(values):.1f}, "
          f"min {values[0]:.1f}, max {values[-1]:.1f}, runs {len(values)}")
    return statistics.median(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["handover", "stop", "all"])
    ap.add_argument("--driver",
                    default=os.path.join(ROOT, "build", "bench", "bench", "backend_bench_driver"))
    ap.add_argument("--launcher", help="the real launcher executable (stop mode)")
    ap.add_argument("--close-cmd", help="shell command that closes the launcher; {pid} is replaced")
    ap.add_argument("--bare", help="a bare web-view window program: the close baseline (stop mode)")
    ap.add_argument("--runs", type=int, default=15)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="mx-bench-") as tmp:
        if a.mode in ("handover", "all"):
            bench_handover(a.driver, a.runs, tmp)
        if a.mode in ("stop", "all"):
            if a.bare and a.close_cmd:
                base = bench_close_baseline(a.runs, a.bare, a.close_cmd)
            ran = bench_stop(a.runs, tmp, a.driver, a.launcher, a.close_cmd)
            if a.bare and a.close_cmd:
                print(f"ratio launcher / bare window: {ran / base:.2f}")


if __name__ == "__main__":
    main()
