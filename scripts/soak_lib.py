"""What scripts/soak and scripts/crashtest share: the programs, a development server, and checks of
recorded files that do not trust the suite's own readers alone (an independent walk of clips and
AVI working files, ffprobe for AVI files). Standard library only; numeric loopback addresses."""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ("kv4r_rec", "kv4r_sim", "vrxtool")


def say(text):
    print(text, flush=True)


def programs():
    """The folder of kv4r_rec, kv4r_sim and vrxtool: $KV4R_BIN_DIR, or a Release build of the three
    in build-release/ (made when missing)."""
    folder = os.environ.get("KV4R_BIN_DIR")
    if folder:
        return folder
    subprocess.run([os.path.join(ROOT, "scripts", "setup")], check=True)
    build = os.path.join(ROOT, "build-release")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["nice", "cmake", "--build", build, "--target", *PROGRAMS], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "bin")


def start_sim(bin_dir, work, scenario=None):
    """kv4r_sim on a free loopback port; (process, port). Its output goes to work/sim.log."""
    args = [os.path.join(bin_dir, "kv4r_sim"), "--listen", "127.0.0.1:0"]
    if scenario is not None:
        path = os.path.join(work, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        args += ["--scenario", path]
    log = open(os.path.join(work, "sim.log"), "w")
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=log, text=True)
    first = sim.stdout.readline()
    match = re.match(r"http://127\.0\.0\.1:(\d+)/", first)
    if not match:
        stop(sim)
        raise SystemExit("kv4r_sim did not start: " + first)
    return sim, int(match.group(1))


def stop(process, signal_number=signal.SIGTERM, timeout_s=30):
    """Stops a process this script started; its exit status."""
    if process.poll() is None:
        process.send_signal(signal_number)
        try:
            process.wait(timeout_s)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def whole_records(path):
    """(records, bytes) of the whole records at the start of a clip or clip working file: records
    back to back from offset 0, each moving on by its big-endian record_length at offset 48."""
    with open(path, "rb") as f:
        data = f.read()
    at = count = 0
    while at + 60 <= len(data) and data[at:at + 2] == b"\xff\xd8":
        (length,) = struct.unpack(">I", data[at + 48:at + 52])
        if length < 60 or at + length > len(data):
            break
        at += length
        count += 1
    return count, at


def whole_chunks(path):
    """The complete "00db" chunks behind the 224 header bytes of an AVI or AVI working file."""
    with open(path, "rb") as f:
        data = f.read()
    at, count = 224, 0
    while at + 8 <= len(data) and data[at:at + 4] == b"00db":
        (size,) = struct.unpack("<I", data[at + 4:at + 8])
        if at + 8 + size > len(data):
            break
        at += 8 + size + (size & 1)
        count += 1
    return count


def is_avi_working_file(path):
    """An AVI working file starts with "RIFF", or, before its headers are first written, holds
    zeros there and its first chunk at 224."""
    with open(path, "rb") as f:
        lead = f.read(228)
    return lead[:4] == b"RIFF" or (len(lead) == 228 and lead[:224] == bytes(224)
                                   and lead[224:] == b"00db")


def avi_frames(path):
    """(frames the headers state, frames ffprobe reads, ffprobe's complaints) of an AVI file."""
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_frames,nb_read_frames", "-of", "json", path],
        capture_output=True, text=True)
    try:
        stream = json.loads(probe.stdout)["streams"][0]
        stated = int(stream.get("nb_frames", -1))
        read = int(stream.get("nb_read_frames", -1))
    except (ValueError, KeyError, IndexError):
        stated = read = -1
    problem = probe.stderr.strip() if probe.returncode == 0 else "ffprobe failed: " + probe.stderr
    return stated, read, problem


def verify_clip(bin_dir, path):
    """'' when vrxtool verify accepts the clip, else its report."""
    run = subprocess.run([os.path.join(bin_dir, "vrxtool"), "verify", path], capture_output=True,
                         text=True)
    return "" if run.returncode == 0 else (run.stdout + run.stderr).strip()


def clip_records(bin_dir, path):
    """The records vrxtool info counts in a clip, or -1."""
    run = subprocess.run([os.path.join(bin_dir, "vrxtool"), "info", path], capture_output=True,
                         text=True)
    match = re.search(r"records:\s*(\d+)", run.stdout)
    return int(match.group(1)) if match else -1


def files_under(folder):
    for parent, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(parent, name)


def fail(text):
    print(text, file=sys.stderr, flush=True)
    return 1


def monotonic():
    return time.monotonic()
