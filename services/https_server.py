#!/usr/bin/env python3
"""Loopback HTTPS (or plain HTTP) server: the tests' server and the core of the demo services
(vq_services.py), which runs several of these in one process.

Usage:
  https_server.py --dir FOLDER [--log FILE] [--handler MODULE.py] [--state JSON] [--plain]

* Makes (or reuses) a throwaway CA and a server certificate for 127.0.0.1 / localhost in
  FOLDER with the openssl command-line tool (ca.pem, ca.key, server.pem, server.key).
* Listens on 127.0.0.1, port 0, and prints "PORT <n>" on stdout once it accepts connections.
* Appends every request as one JSON line to the log file (default FOLDER/requests.jsonl):
  seq, method, path, query, headers (name -> value), body (text) or body_base64, length,
  time, tls.
* Answers through the handler module's handle(req, state). Without a handler module, or when
  handle() returns req.DEFAULT, the built-in answer driven by `state` is used (see
  default_answer below).
* POST /__control merges a JSON object into `state` (and answers with the new state);
  GET /__control returns the state. Control requests are not logged.
* CONNECT host:port tunnels to a loopback target (so the plain server doubles as a proxy);
  state "connect_status" other than 200 refuses the tunnel with that status.
* Exits when its standard input reaches end of file (the parent went away) or on SIGTERM.
"""

import argparse
import base64
import fcntl
import http.server
import importlib.util
import json
import os
import select
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse


# --------------------------------------------------------------------------- certificates

def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def ensure_certificates(folder):
    """Creates ca.pem/ca.key/server.pem/server.key in folder unless they are there already.
    Several servers may share the folder: creation runs under a file lock and the final files
    appear by rename."""
    os.makedirs(folder, exist_ok=True)
    ca_pem = os.path.join(folder, "ca.pem")
    server_pem = os.path.join(folder, "server.pem")
    server_key = os.path.join(folder, "server.key")
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(ca_pem) and os.path.exists(server_pem) and os.path.exists(server_key):
            return ca_pem, server_pem, server_key
        tmp = os.path.join(folder, "tmp.%d" % os.getpid())
        os.makedirs(tmp, exist_ok=True)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _openssl("req", "-x509", *ec, "-keyout", tmp + "/ca.key", "-out", tmp + "/ca.pem",
                 "-days", "3", "-subj", "/CN=VQ throwaway test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _openssl("req", "-new", *ec, "-keyout", tmp + "/server.key", "-out", tmp + "/server.csr",
                 "-subj", "/CN=127.0.0.1")
        with open(tmp + "/ext.cnf", "w") as ext:
            ext.write("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n"
                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        _openssl("x509", "-req", "-in", tmp + "/server.csr", "-CA", tmp + "/ca.pem",
                 "-CAkey", tmp + "/ca.key", "-CAcreateserial", "-days", "2",
                 "-out", tmp + "/server.pem", "-extfile", tmp + "/ext.cnf")
        for name in ("ca.key", "server.key", "server.pem", "ca.pem"):  # ca.pem last
            os.replace(os.path.join(tmp, name), os.path.join(folder, name))
        for leftover in os.listdir(tmp):
            os.unlink(os.path.join(tmp, leftover))
        os.rmdir(tmp)
        return ca_pem, server_pem, server_key


# --------------------------------------------------------------------------- shared state

class Shared:
    def __init__(self, state, log_path, handler_module):
        self.state = state
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.seq = 0
        self.handler = handler_module
        self.stopping = threading.Event()

    def merge(self, update):
        with self.changed:
            self.state.update(update)
            self.changed.notify_all()

    def log(self, entry):
        with self.log_lock:
            self.seq += 1
            entry["seq"] = self.seq
            with open(self.log_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry, ensure_ascii=False) + "\n")
                out.flush()


class Request:
    """What a handler gets: the parsed request plus the raw connection."""

    DEFAULT = object()  # return value of handle(): use the built-in answer

    def __init__(self, handler, shared, body):
        self.handler = handler            # the BaseHTTPRequestHandler
        self.shared = shared
        self.method = handler.command
        parts = urllib.parse.urlsplit(handler.path)
        self.path = parts.path
        self.query = parts.query
        self.params = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        self.headers = handler.headers    # email.message.Message: case-insensitive get()
        self.body = body
        self.sock = handler.connection    # socket.socket or ssl.SSLSocket
        self.wfile = handler.wfile
        self.lock = shared.lock           # guards state updates made by handlers
        self.changed = shared.changed     # Condition on that lock: notify_all() after a change
        self.port = handler.server.server_address[1]

    # -- well-formed answers
    def respond(self, status, body=b"", headers=None, content_length=None, reason=None):
        """Sends a complete answer. headers: dict or list of pairs (sent in order).
        content_length: the value to announce (may lie); default len(body)."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_head(status, headers, len(body) if content_length is None else content_length,
                       reason)
        if self.method != "HEAD" and body:
            self.write(body)

    def send_head(self, status, headers=None, content_length=None, reason=None):
        h = self.handler
        h.send_response(status, reason)
        pairs = headers.items() if isinstance(headers, dict) else (headers or [])
        names = set()
        for name, value in pairs:
            h.send_header(name, str(value))
            names.add(name.lower())
        if content_length is not None and "content-length" not in names:
            h.send_header("Content-Length", str(content_length))
        h.end_headers()
        self.flush()

    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.wfile.write(data)
        self.flush()

    def flush(self):
        try:
            self.wfile.flush()
        except OSError:
            pass

    # -- misbehaviour
    def send_raw(self, data):
        """Bytes straight onto the connection (garbage instead of HTTP, hand-made answers)."""
        self.write(data)

    def stall(self, seconds=None):
        """Sends nothing for `seconds` (None: until the server stops or state "release" is
        true). Returns early when the server stops."""
        deadline = None if seconds is None else time.monotonic() + seconds
        with self.shared.changed:
            while not self.shared.stopping.is_set() and not self.shared.state.get("release"):
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return
                self.shared.changed.wait(0.2 if left is None else min(left, 0.2))

    def wait_for_state(self, predicate, timeout=None):
        """Waits until predicate(state) is true; False on time-out or stop."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self.shared.changed:
            while not predicate(self.shared.state):
                if self.shared.stopping.is_set():
                    return False
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return False
                self.shared.changed.wait(0.2 if left is None else min(left, 0.2))
            return True

    def reset(self):
        """Aborts the connection with a TCP reset (SO_LINGER 0)."""
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close()

    def close(self):
        """Closes the connection without (further) answer."""
        self.handler.close_connection = True
        self.handler.aborted = True
        try:
            raw = self.sock
            if isinstance(raw, ssl.SSLSocket):
                raw = socket.socket(fileno=raw.detach())  # no TLS close_notify
            raw.close()
        except OSError:
            pass


def default_answer(req, state):
    """The built-in answer, chosen by state "mode":
      "respond" (default): state "status" (200), "headers" (dict), "body" (text)
      "garbage": state "garbage" bytes (text) that are not HTTP, then close
      "hang":    read the request, answer nothing until released or stopped
      "reset":   TCP reset right after the request
      "close":   close right after the request, no answer
      "redirect": state "status" (302) with Location state "location"
      "endless": a 200 answer whose body never ends (until the client leaves or the server
                 stops); state "length" announces a Content-Length (default: none, the body
                 runs to the connection's close)
    """
    mode = state.get("mode", "respond")
    if mode == "garbage":
        req.send_raw(state.get("garbage", "\x00\x01garbage\r\n\r\n"))
        req.close()
    elif mode == "hang":
        req.stall(None)
        req.close()
    elif mode == "reset":
        req.reset()
    elif mode == "close":
        req.close()
    elif mode == "redirect":
        req.respond(state.get("status", 302), b"", {"Location": state.get("location", "/")})
    elif mode == "endless":
        req.handler.close_connection = True
        req.send_head(200, {"Connection": "close"}, state.get("length"))
        block = b"x" * 65536
        try:
            while not req.shared.stopping.is_set():
                req.wfile.write(block)
        except OSError:
            pass
        req.close()
    else:
        req.respond(state.get("status", 200), state.get("body", ""), state.get("headers"))


# --------------------------------------------------------------------------- HTTP handling

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VQTestServer/1.0"
    sys_version = ""

    def log_message(self, fmt, *args):  # keep stderr quiet
        pass

    def setup(self):
        super().setup()
        try:  # answers leave at once (no Nagle delay between head and body)
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass

    def handle_one_request(self):
        self.aborted = False
        try:
            super().handle_one_request()
        except (OSError, ssl.SSLError):
            self.close_connection = True
        if self.aborted:
            self.close_connection = True

    def finish(self):
        try:
            super().finish()
        except (OSError, ssl.SSLError):
            pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        shared = self.server.shared
        body = self._read_body()
        req = Request(self, shared, body)
        if req.path == "/__control":
            if self.command == "POST":
                try:
                    update = json.loads(body.decode("utf-8") or "{}")
                    if not isinstance(update, dict):
                        raise ValueError("not an object")
                except ValueError as err:
                    req.respond(400, str(err))
                    return
                shared.merge(update)
            with shared.lock:
                text = json.dumps(shared.state)
            req.respond(200, text, {"Content-Type": "application/json"})
            return
        entry = {
            "method": self.command, "path": req.path, "query": req.query,
            "headers": {k: v for k, v in self.headers.items()},
            "length": len(body), "time": time.time(), "tls": self.server.tls,
        }
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_base64"] = base64.b64encode(body).decode("ascii")
        shared.log(entry)
        result = Request.DEFAULT
        if shared.handler is not None and hasattr(shared.handler, "handle"):
            result = shared.handler.handle(req, shared.state)
        if result is Request.DEFAULT:
            with shared.lock:
                state = dict(shared.state)
            default_answer(req, state)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _dispatch

    def do_CONNECT(self):
        shared = self.server.shared
        host, _, port = self.path.rpartition(":")
        shared.log({"method": "CONNECT", "path": self.path, "query": "",
                    "headers": {k: v for k, v in self.headers.items()}, "length": 0,
                    "time": time.time(), "tls": self.server.tls, "body": ""})
        with shared.lock:
            status = int(shared.state.get("connect_status", 200))
        if status != 200 or host not in ("127.0.0.1", "localhost", "[::1]"):
            self.send_response(status if status != 200 else 403)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while not shared.stopping.is_set():
                readable, _, _ = select.select(sockets, [], [], 0.5)
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):  # a broken client is not our error
        pass


def load_handler(path):
    if not path:
        return None
    name = "vq_handler_" + os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    spec.loader.exec_module(module)
    return module


def start(folder, handler=None, state=None, plain=False, cert_dir=None, log=None):
    """Starts one server on 127.0.0.1 (a free port) in a background thread and returns it.
    handler: path of a handler module, or None for the built-in answer. The server's port is
    server.server_address[1]; server.shared holds its state and request log; server.stop()
    ends it."""
    os.makedirs(folder, exist_ok=True)
    log_path = log or os.path.join(folder, "requests.jsonl")
    open(log_path, "a").close()
    module = load_handler(handler)
    state = {} if state is None else state
    if module is not None and hasattr(module, "setup"):
        module.setup(state)
    shared = Shared(state, log_path, module)

    server = Server(("127.0.0.1", 0), Handler)
    server.shared = shared
    server.tls = not plain
    if server.tls:
        _, cert, key = ensure_certificates(cert_dir or folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # Handshakes happen in the connection's own thread, so a silent client cannot block
        # the accept loop.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)

    def stop():
        shared.stopping.set()
        with shared.changed:
            shared.changed.notify_all()
        server.shutdown()

    server.stop = stop
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                     daemon=True).start()
    return server


def exit_with_stdin(on_exit):
    """Calls on_exit() when standard input reaches end of file (the parent went away) or on
    SIGTERM; returns at once."""
    signal.signal(signal.SIGTERM, lambda *_: on_exit())

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        on_exit()

    threading.Thread(target=watch_stdin, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="folder for certificates and the log")
    parser.add_argument("--log", help="request log (default DIR/requests.jsonl)")
    parser.add_argument("--handler", help="handler module (a .py file with handle(req, state))")
    parser.add_argument("--state", default="{}", help="initial state (JSON object)")
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of HTTPS")
    parser.add_argument("--cert-dir", help="certificate folder (default DIR)")
    args = parser.parse_args()

    server = start(args.dir, args.handler, json.loads(args.state), args.plain, args.cert_dir,
                   args.log)

    def stop():
        server.shared.stopping.set()
        with server.shared.changed:
            server.shared.changed.notify_all()
        os._exit(0)

    exit_with_stdin(stop)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
