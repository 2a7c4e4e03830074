#!/usr/bin/python3
"""CPU and memory of `rn52ctl watch` over time.

Starts rn52sim with N counters on one pty, a mosquitto broker on a free port
of 127.0.0.1 (when installed), and `rn52ctl watch` on every counter at the
given period with CSV and MQTT output, then prints the watch's CPU share of
one core and its resident memory at each interval and over the whole run.

    tests/bench/bench_watch.py --build build --seconds 600 --counters 10
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line (11, 12 after the name)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def wait_listening(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--counters", type=int, default=10)
    ap.add_argument("--period", type=int, default=1000, help="ms")
    ap.add_argument("--interval", type=int, default=30, help="s between reports")
    args = ap.parse_args()

    ctl = os.path.join(args.build, "cli", "rn52ctl")
    sim = os.path.join(args.build, "sim", "rn52sim")
    tmp = tempfile.mkdtemp(prefix="bench_watch")
    procs = []
    try:
        addrs = list(range(16, 16 + args.counters))
        sim_args = [sim, "--link", f"{tmp}/line"]
        for a in addrs:
            sim_args += ["--addr", str(a)]
        procs.append(subprocess.Popen(sim_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
        procs[-1].stdout.readline()  # "port: ..."

        watch_args = [ctl, "watch", "-p", f"{tmp}/line", "-a", f"{addrs[0]}-{addrs[-1]}",
                      "--period", str(args.period), "--quiet", "--csv", f"{tmp}/watch.csv"]
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        if os.access(mosquitto, os.X_OK):
            port = free_port()
            with open(f"{tmp}/mosquitto.conf", "w") as f:
                f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n")
                if os.geteuid() == 0:
                    f.write("user root\n")
            procs.append(subprocess.Popen([mosquitto, "-c", f"{tmp}/mosquitto.conf"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            if not wait_listening(port, 10):
                sys.exit("mosquitto did not start")
            watch_args += ["--mqtt", f"mqtt://127.0.0.1:{port}/bench"]
        else:
            print("mosquitto not installed: without MQTT")

        watch = subprocess.Popen(watch_args, stderr=subprocess.PIPE)
        procs.append(watch)
        t0 = time.monotonic()
        c0 = cpu_seconds(watch.pid)
        print(f"rn52ctl watch: {args.counters} counters, period {args.period} ms, "
              f"{args.seconds} s; CSV{' and MQTT' if '--mqtt' in watch_args else ''}")
        print(f"{'time s':>7} {'CPU % (interval)':>17} {'CPU % (all)':>12} {'RSS MB':>8} {'rows':>7}")
        last_t, last_c = t0, c0
        rss_first = None
        rss_max = 0
        while True:
            left = args.seconds - (time.monotonic() - t0)
            if left <= 0:
                break
            time.sleep(min(args.interval, left))
            if watch.poll() is not None:
                sys.exit(f"watch ended: {watch.stderr.read().decode(errors='replace')}")
            now, c = time.monotonic(), cpu_seconds(watch.pid)
            rss = rss_kb(watch.pid) / 1024
            rss_first = rss if rss_first is None else rss_first
            rss_max = max(rss_max, rss)
            with open(f"{tmp}/watch.csv") as f:
                rows = sum(1 for _ in f) - 1
            print(f"{now - t0:7.0f} {100 * (c - last_c) / (now - last_t):17.3f} "
                  f"{100 * (c - c0) / (now - t0):12.3f} {rss:8.2f} {rows:7d}", flush=True)
            last_t, last_c = now, c
        total = time.monotonic() - t0
        with open(f"{tmp}/watch.csv") as f:
            lines = f.readlines()[1:]
        gaps = sum(1 for l in lines if l.split(",")[2] != "ok")
        print(f"total: CPU {100 * (cpu_seconds(watch.pid) - c0) / total:.3f} % of one core, "
              f"RSS first {rss_first:.2f} MB, max {rss_max:.2f} MB, "
              f"{len(lines)} rows ({len(lines) / args.counters / total:.2f} cycles/s), {gaps} gaps")
        watch.send_signal(signal.SIGTERM)
        watch.wait(30)
        print(f"exit status after SIGTERM: {watch.returncode}")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                p.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
