#!/usr/bin/env python3
"""A fault-injecting TCP proxy between a kv4r client and a video server, for scripts/soak.

Listens on 127.0.0.1, forwards every connection to the server, and on a schedule breaks the
traffic the way networks and servers break it:

  cut_mid_record   the running stream closes inside a frame record
  cut_mid_header   the running stream closes inside a part header
  stall            the running stream goes silent for --stall seconds, then closes
  garbage_header   one part header of the running stream is replaced by garbage
  lying_length     one record of the running stream states a wrong record_length (too long, far
                   too long, too short, in turn)
  refused          the running stream closes and new connections are refused for --window seconds
  silent           the running stream closes; new connections are accepted and never answered
                   for --window seconds (each is held until the client gives up, at most 10 s)
  no_boundary      the running stream closes; stream requests get a page without parts for
                   --window seconds

One fault at a time, in the order given, round after round; the next one starts --gap seconds
after the last one ended. Every fault is one JSON line on standard output once it is over:
{"fault": NAME, "start": T, "end": T} with time.monotonic() seconds (the system's monotonic clock,
shared with the soak), or {"fault": NAME, "skipped": REASON} when there was no stream to break;
each stream connection is {"stream_opened": T} as it is forwarded to the server.
The first line is {"port": N}. SIGUSR1 ends the faults: the one under way finishes, then
{"done": true} follows and the proxy only forwards. Standard library only; stops on SIGTERM or
SIGINT.
"""

import argparse
import errno
import json
import random
import select
import signal
import socket
import struct
import sys
import threading
import time

ALL_FAULTS = ["cut_mid_record", "stall", "garbage_header", "refused", "lying_length",
              "silent", "cut_mid_header", "no_boundary"]
PART_HEADER = b"--myboundary\r\nContent-type:image/jpeg\r\nDaemonId:"
PART_HEADER_BYTES = 62
RECORD_LENGTH_AT = 48  # big-endian 32 bits, counted from the record's start
STREAM_PATH = b"/cgi-bin/kxstream.cgi"
NO_BOUNDARY_PAGE = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                    b"<html><body><h1>No video is available at this time</h1></body></html>\r\n")
SILENT_HOLD_S = 10.0
# How long a fault of the running stream waits for a stream to break.
STREAM_WAIT_S = 8.0


def now():
    return time.monotonic()


class Stream:
    """The running stream connection: the part of it the scheduler acts on."""

    def __init__(self, client, upstream):
        self.client = client
        self.upstream = upstream
        self.lock = threading.Lock()
        self.action = None   # set by the scheduler, done by the pump thread
        self.done = threading.Event()
        self.closed = False


class Proxy:
    def __init__(self, upstream, port):
        self.upstream = upstream
        self.lock = threading.Lock()
        self.stream = None          # the newest stream connection
        self.refusing = False
        self.silent_until = 0.0
        self.silent_held = []       # sockets held without answer
        self.no_boundary_until = 0.0
        self.listener = None
        self.port = port
        self.stopping = threading.Event()
        self.no_more_faults = threading.Event()
        self.open_listener()

    # Listening --------------------------------------------------------------------------------

    def open_listener(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        for _ in range(50):
            try:
                listener.bind(("127.0.0.1", self.port))
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or self.port == 0:
                    raise
                time.sleep(0.1)
        listener.listen(64)
        self.port = listener.getsockname()[1]
        with self.lock:
            self.listener = listener
        threading.Thread(target=self.accept_loop, args=(listener,), daemon=True).start()

    def close_listener(self):
        with self.lock:
            listener, self.listener = self.listener, None
        if listener is not None:
            try:
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            listener.close()

    def accept_loop(self, listener):
        while not self.stopping.is_set():
            try:
                client, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    # Connections ------------------------------------------------------------------------------

    def serve(self, client):
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if now() < self.silent_until:
            self.hold_silent(client)
            return
        head = read_head(client)
        if head is None:
            client.close()
            return
        is_stream = head.split(b" ", 2)[1].startswith(STREAM_PATH) if b" " in head else False
        if is_stream and now() < self.no_boundary_until:
            try:
                client.sendall(NO_BOUNDARY_PAGE)
            except OSError:
                pass
            close_quietly(client)
            return
        try:
            upstream = socket.create_connection(self.upstream, timeout=5)
            upstream.settimeout(None)
            upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            upstream.sendall(head)
        except OSError:
            close_quietly(client)
            return
        threading.Thread(target=copy_until_closed, args=(client, upstream), daemon=True).start()
        if not is_stream:
            copy_until_closed(upstream, client)
            return
        stream = Stream(client, upstream)
        with self.lock:
            self.stream = stream
        emit({"stream_opened": round(now(), 3)})
        try:
            self.pump_stream(stream)
        finally:
            stream.closed = True
            with self.lock:
                if self.stream is stream:
                    self.stream = None
            close_quietly(client)
            close_quietly(upstream)
            stream.done.set()

    def hold_silent(self, client):
        with self.lock:
            self.silent_held.append(client)
        deadline = now() + SILENT_HOLD_S
        try:
            while now() < deadline and not self.stopping.is_set():
                readable, _, _ = select.select([client], [], [], 0.2)
                if readable and not client.recv(4096):
                    break  # the client gave up
        except OSError:
            pass
        with self.lock:
            self.silent_held.remove(client)
        close_quietly(client)

    def pump_stream(self, stream):
        """Copies the server's stream to the client, acting on the scheduler's request at the next
        part header."""
        pending = b""
        head_done = False
        while True:
            try:
                data = stream.upstream.recv(65536)
            except OSError:
                return
            if not data:
                flush(stream.client, pending)
                return
            pending += data
            if not head_done:
                end = pending.find(b"\r\n\r\n")
                if end < 0:
                    continue
                head_done = True
                if not send(stream.client, pending[:end + 4]):
                    return
                pending = pending[end + 4:]
            with stream.lock:
                action = stream.action
            if action is None:
                # Keep a possible beginning of a part header for the next round.
                keep = len(PART_HEADER) - 1
                if len(pending) > keep:
                    if not send(stream.client, pending[:-keep]):
                        return
                    pending = pending[-keep:]
                continue
            at = pending.find(PART_HEADER)
            if at < 0:
                keep = len(PART_HEADER) - 1
                if len(pending) > keep:
                    if not send(stream.client, pending[:-keep]):
                        return
                    pending = pending[-keep:]
                continue
            # Enough bytes behind the header to act inside the record.
            if len(pending) < at + PART_HEADER_BYTES + RECORD_LENGTH_AT + 4 + 600:
                continue
            result = self.act(stream, action, pending, at)
            with stream.lock:
                stream.action = None
            if result is None:
                return  # the connection is closed
            pending = result

    def act(self, stream, action, pending, at):
        """Does `action` at the part header at `at`; the bytes still to send, or None once the
        stream is closed."""
        name = action["name"]
        record = at + PART_HEADER_BYTES
        if name == "cut_mid_record":
            send(stream.client, pending[:record + 300])
            return None
        if name == "cut_mid_header":
            send(stream.client, pending[:at + 30])
            return None
        if name == "stall":
            send(stream.client, pending[:at])
            action["stalled"].set()
            time.sleep(action["seconds"])
            return None
        if name == "garbage_header":
            garbage = bytes(random.randrange(32, 127) for _ in range(PART_HEADER_BYTES))
            out = pending[:at] + garbage + pending[record:]
        else:  # lying_length
            (length,) = struct.unpack(">I", pending[record + RECORD_LENGTH_AT:record + 52])
            lie = [length + 5000, 0x7FFFFFF0, 20][action["variant"] % 3]
            out = (pending[:record + RECORD_LENGTH_AT] + struct.pack(">I", lie) +
                   pending[record + 52:])
        if not send(stream.client, out):
            return None
        return b""

    # Faults -----------------------------------------------------------------------------------

    def running_stream(self, wait_s):
        deadline = now() + wait_s
        while now() < deadline and not self.stopping.is_set():
            with self.lock:
                stream = self.stream
            if stream is not None and not stream.closed:
                return stream
            time.sleep(0.05)
        return None

    def break_stream(self, name, extra=None):
        """Asks the running stream's pump to do `name`; the start and end times, or None."""
        stream = self.running_stream(STREAM_WAIT_S)
        if stream is None:
            return None
        action = {"name": name}
        action.update(extra or {})
        start = now()
        with stream.lock:
            stream.action = action
        if name == "stall":
            # The stall starts at the next part header.
            action["stalled"].wait(STREAM_WAIT_S)
            start = now()
            stream.done.wait(action["seconds"] + 5)
            return start, now()
        if name in ("cut_mid_record", "cut_mid_header"):
            stream.done.wait(STREAM_WAIT_S)
            return start, now()
        # garbage_header, lying_length: done once the pump has sent the altered part.
        deadline = now() + STREAM_WAIT_S
        while now() < deadline:
            with stream.lock:
                if stream.action is None:
                    break
            time.sleep(0.01)
        return start, now()

    def cut_running_stream(self):
        with self.lock:
            stream = self.stream
        if stream is not None:
            close_quietly(stream.client)
            close_quietly(stream.upstream)

    def inject(self, name, round_number, options):
        if name in ("cut_mid_record", "cut_mid_header", "garbage_header"):
            return self.break_stream(name)
        if name == "lying_length":
            return self.break_stream(name, {"variant": round_number})
        if name == "stall":
            return self.break_stream(name, {"seconds": options.stall,
                                            "stalled": threading.Event()})
        if self.running_stream(STREAM_WAIT_S) is None:
            return None
        start = now()
        if name == "refused":
            self.close_listener()
            self.cut_running_stream()
            time.sleep(options.window)
            self.open_listener()
            return start, now()
        if name == "silent":
            self.silent_until = start + options.window
            self.cut_running_stream()
            time.sleep(options.window)
            # Over once the last held connection is gone.
            while True:
                with self.lock:
                    held = len(self.silent_held)
                if held == 0:
                    break
                time.sleep(0.05)
            return start, now()
        if name == "no_boundary":
            self.no_boundary_until = start + options.window
            self.cut_running_stream()
            time.sleep(options.window)
            return start, now()
        raise ValueError(name)

    def schedule(self, faults, options):
        self.no_more_faults.wait(options.first)
        round_number = 0
        while not self.no_more_faults.is_set():
            for name in faults:
                if self.no_more_faults.is_set():
                    break
                times = self.inject(name, round_number, options)
                if times is None:
                    emit({"fault": name, "skipped": "no stream to break"})
                else:
                    emit({"fault": name, "start": round(times[0], 3), "end": round(times[1], 3)})
                self.no_more_faults.wait(options.gap)
            round_number += 1
        emit({"done": True})


def read_head(client):
    client.settimeout(10)
    head = b""
    try:
        while b"\r\n\r\n" not in head and len(head) < 8192:
            data = client.recv(8192 - len(head))
            if not data:
                return None
            head += data
    except OSError:
        return None
    client.settimeout(None)
    return head


def send(sock, data):
    try:
        sock.sendall(data)
        return True
    except OSError:
        return False


def flush(sock, data):
    if data:
        send(sock, data)


def close_quietly(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def copy_until_closed(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


emit_lock = threading.Lock()


def emit(record):
    with emit_lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--upstream", required=True, help="the server, 127.0.0.1:PORT")
    parser.add_argument("--port", type=int, default=0, help="port to listen on [any free]")
    parser.add_argument("--faults", default=",".join(ALL_FAULTS),
                        help="fault names in their order [all]; 'none' forwards only")
    parser.add_argument("--first", type=float, default=10, help="seconds before the first fault")
    parser.add_argument("--gap", type=float, default=7, help="seconds between faults")
    parser.add_argument("--window", type=float, default=4,
                        help="seconds of refused, silent and page-without-boundary answers")
    parser.add_argument("--stall", type=float, default=7, help="seconds a stall lasts")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    host, _, port = options.upstream.rpartition(":")
    random.seed(options.seed)
    faults = [] if options.faults == "none" else options.faults.split(",")
    for name in faults:
        if name not in ALL_FAULTS:
            parser.error("unknown fault " + name)
    proxy = Proxy((host, int(port)), options.port)
    emit({"port": proxy.port})
    stop = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stop.set())
    signal.signal(signal.SIGUSR1, lambda *_: proxy.no_more_faults.set())
    threading.Thread(target=proxy.schedule, args=(faults, options), daemon=True).start()
    while not stop.wait(0.5):
        pass
    proxy.stopping.set()
    proxy.close_listener()


if __name__ == "__main__":
    main()
