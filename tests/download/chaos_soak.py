#!/usr/bin/env python3
"""Chaos soak of the download engine through mini_fetch.

Three misbehaving servers (127.0.0.1, .2, .3 on one port) answer a random share of requests
wrongly (the `random` mode of tests/support/misbehaving_server.py). Each cycle downloads a new
file from them with mini_fetch, kills mini_fetch with SIGKILL at a random moment in about half
of the runs, and resumes until a run exits 0. Every file that a run reports as complete is
checked byte for byte; a run that reports success for a wrong file, a digest mismatch (the
engine assembled a wrong file), a failed run that leaves a target behind, or a cycle that does
not converge fails the soak.

  chaos_soak.py --mini-fetch build/tools/mini_fetch/mini_fetch [--cycles 100] [--seed 1]

Prints one line per cycle and the totals at the end; exit status 0 when clean.
"""
import argparse
import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import misbehaving_server  # noqa: E402  (deterministic content of the served files)

SERVER_SCRIPT = misbehaving_server.__file__
BLOCK = 1310720
ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
EXIT_OK, EXIT_FAILED, EXIT_DIGEST = 0, 1, 2


def start_server(workdir, address, port):
    port_file = os.path.join(workdir, "port-%s" % address)
    process = subprocess.Popen(
        [sys.executable, SERVER_SCRIPT, "--host", address, "--port", str(port), "--port-file",
         port_file, "--max-seconds", "86400"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("misbehaving server on %s did not start" % address)
        time.sleep(0.05)
    with open(port_file) as f:
        return process, int(f.read())


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mini-fetch", required=True)
    p.add_argument("--cycles", type=int, default=100)
    p.add_argument("--seed", type=int, default=1, help="picks chaos draws and kill moments")
    p.add_argument("--size", type=int, default=6 * BLOCK + 12345)
    p.add_argument("--fault-share", default="0.45")
    p.add_argument("--kill-chance", type=float, default=0.5)
    p.add_argument("--max-runs", type=int, default=60, help="runs allowed per cycle")
    p.add_argument("--time-scale", default="10", help="MINI_FETCH_TIME_SCALE for the runs")
    args = p.parse_args()

    rng = random.Random(args.seed)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="mdsoak") as workdir:
        servers = []
        first, port = start_server(workdir, ADDRESSES[0], 0)
        servers.append(first)
        for address in ADDRESSES[1:]:
            servers.append(start_server(workdir, address, port)[0])
        env = dict(os.environ, MINI_DOWNLOADER_ROOT=os.path.join(workdir, "world"),
                   MINI_FETCH_TIME_SCALE=args.time_scale)
        totals = {"runs": 0, "kills": 0, "failed": 0, "complete": 0}
        failures = {}
        problems = []
        worst = 0
        try:
            for cycle in range(1, args.cycles + 1):
                content_seed = args.seed * 1000 + cycle
                expected = misbehaving_server.deterministic_bytes(0, args.size, content_seed)
                md5 = hashlib.md5(expected).hexdigest()
                out = os.path.join(workdir, "c%d.bin" % cycle)
                url = "http://127.0.0.1:%d/random/c%d?size=%d&seed=%d&chaos=%d&p=%s" % (
                    port, cycle, args.size, content_seed, content_seed, args.fault_share)
                argv = [args.mini_fetch, "--url", url, "--size", str(args.size), "--out", out,
                        "--md5", md5, "--ip-list", ";".join(ADDRESSES[1:])]
                log_path = os.path.join(workdir, "c%d.log" % cycle)
                runs, kills, done = 0, 0, False
                while not done and runs < args.max_runs:
                    runs += 1
                    with open(log_path, "w") as log:
                        fetch = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env)
                        killed = False
                        if rng.random() < args.kill_chance:
                            try:
                                fetch.wait(timeout=rng.uniform(0.05, 2.5))
                            except subprocess.TimeoutExpired:
                                fetch.send_signal(signal.SIGKILL)
                                killed = True
                        code = fetch.wait(timeout=600)
                    output = read(log_path).decode("utf-8", "replace")
                    got = read(out)
                    if killed:
                        kills += 1
                        if got is not None and got != expected:
                            problems.append("cycle %d: a killed run left a wrong target" % cycle)
                        continue
                    if code == EXIT_OK:
                        done = True
                        if got != expected:
                            problems.append("cycle %d run %d: success reported for a wrong file"
                                            % (cycle, runs))
                    elif code == EXIT_DIGEST:
                        problems.append("cycle %d run %d: digest mismatch (a wrong file)\n%s"
                                        % (cycle, runs, output[-2000:]))
                    elif code == EXIT_FAILED:
                        totals["failed"] += 1
                        pair = re.search(r"error pair \((-?\d+), (-?\d+)\)", output)
                        key = pair.group(0)[len("error pair "):] if pair else "?"
                        failures[key] = failures.get(key, 0) + 1
                        if got is not None:
                            problems.append("cycle %d run %d: failed run left a target"
                                            % (cycle, runs))
                    else:
                        problems.append("cycle %d run %d: exit status %d\n%s"
                                        % (cycle, runs, code, output[-2000:]))
                totals["runs"] += runs
                totals["kills"] += kills
                worst = max(worst, runs)
                if done:
                    totals["complete"] += 1
                    os.remove(out)
                else:
                    problems.append("cycle %d: not complete after %d runs" % (cycle, runs))
                print("cycle %d: %s after %d run(s), %d killed" % (
                    cycle, "complete" if done else "INCOMPLETE", runs, kills), flush=True)
        finally:
            for server in servers:
                server.terminate()
                server.wait()
        print("soak: %d cycles, %d complete, %d runs (%d killed, %d failed: %s), at most %d runs "
              "per cycle, %.0f s" % (
                  args.cycles, totals["complete"], totals["runs"], totals["kills"],
                  totals["failed"], ", ".join("%s x%d" % kv for kv in sorted(failures.items()))
                  or "none", worst, time.monotonic() - started))
        for problem in problems:
            print("PROBLEM: " + problem)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
