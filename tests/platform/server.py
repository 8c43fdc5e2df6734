#!/usr/bin/env python3
"""The local test platform: a small threaded HTTPS server on loopback addresses.

It stands in for the platform's web site and sign-in service in tests. Tests script the answers
of the API paths, read back every request that reached it and collect the reports that test
pages post. Python standard library only.

    server.py --cert CERT --key KEY --port PORT [--host 127.0.0.1 --host 127.0.0.2] [--pages DIR]
              [--wait-for-port SECONDS]

PORT 0 picks a free port. Once every address listens, one line "listening PORT" is printed; a
platform that cannot start says why in one line on standard error and exits 1. A fixed port that
is still held (by a platform that is ending) is tried again for up to --wait-for-port seconds.
Every starter (tests/support/platform_server.h, tests/e2e/harness.py, tools/run.sh) runs this
program and waits for that line; start() embeds the same servers in a Python process.

Control API (JSON):
    POST /__control/respond  {"path", "status", "body", "headers", "delay_head_ms",
                              "stall_body_ms", "times", "repeat"}   queue an answer for a path
                              (FIFO; "times": -1 keeps it for ever; the body is sent "repeat"
                              times over)
    POST /__control/reset    clear the queues, the log and the reports
    GET  /__control/log      every request to a non-control path: {method, path, query,
                              headers, body}
    POST /__report           append any JSON body to the reports
    GET  /__control/reports  the reports
"""

import argparse
import errno
import hashlib
import http.server
import ipaddress
import json
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

API_PATHS = (
    "/api/sso/ticket",
    "/api/sso/client-session",
    "/api/auth/refresh",
    "/api/auth/logout",
)

DEFAULT_PAGE = """<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Zorva test page</title></head>
<body>
<p>Zorva local test platform</p>
<script>
window.addEventListener("load", function () {
  fetch("/__report", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({href: location.href, title: document.title, referrer: document.referrer})
  });
});
</script>
</body>
</html>
"""


class PlatformState:
    """Scripted answers, the request log and the reports, shared by all serving threads."""

    def __init__(self, pages_dir):
        self.lock = threading.Lock()
        self.pages_dir = os.path.realpath(pages_dir)
        self.queues = {}
        self.log = []
        self.reports = []

    def reset(self):
        with self.lock:
            self.queues.clear()
            self.log.clear()
            self.reports.clear()

    def queue_answer(self, answer):
        with self.lock:
            self.queues.setdefault(answer["path"], []).append(answer)

    def next_answer(self, path):
        with self.lock:
            queue = self.queues.get(path)
            if not queue:
                return None
            answer = queue[0]
            times = answer.get("times", 1)
            if times == -1:
                return answer
            if times <= 1:
                queue.pop(0)
            else:
                answer["times"] = times - 1
            return answer

    def record(self, entry):
        with self.lock:
            self.log.append(entry)

    def add_report(self, report):
        with self.lock:
            self.reports.append(report)

    def snapshot(self, what):
        with self.lock:
            return list(self.log if what == "log" else self.reports)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZorvaTestPlatform/1"

    def log_message(self, format, *args):
        # Requests carry tokens; the log stays in memory for the tests and never goes to a stream.
        pass

    @property
    def state(self):
        return self.server.state

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body=b"", headers=None, content_type=None, stall_body_ms=0, repeat=1):
        if isinstance(body, str):
            body = body.encode("utf-8")
        # A large body is sent as its part over and over, so it never has to sit in memory.
        repeat = max(int(repeat), 0)
        self.send_response(status)
        header_names = set()
        for name, value in (headers or {}).items():
            self.send_header(name, value)
            header_names.add(name.lower())
        if content_type and "content-type" not in header_names:
            self.send_header("Content-Type", content_type)
        if "content-length" not in header_names:
            self.send_header("Content-Length", str(len(body) * repeat))
        self.end_headers()
        self.wfile.flush()
        if stall_body_ms > 0:
            time.sleep(stall_body_ms / 1000.0)
        if body:
            try:
                for _ in range(repeat):
                    self.wfile.write(body)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                # The client is allowed to stop reading, for example after the head.
                self.close_connection = True

    def send_json(self, value, status=200):
        self.send(status, json.dumps(value), content_type="application/json")

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            self.close_connection = True

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_OPTIONS(self):
        self.dispatch("OPTIONS")

    def dispatch(self, method):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        body = self.read_body()

        if path.startswith("/__control/") or path == "/__report":
            self.control(method, path, body)
            return

        self.state.record({
            "method": method,
            "path": path,
            "query": url.query,
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
        })

        answer = self.state.next_answer(path)
        if answer is not None:
            self.scripted(answer)
        elif path in API_PATHS:
            self.send(503)
        elif method == "GET" and path == "/api/sso/session":
            self.session_hand_over(urllib.parse.parse_qs(url.query))
        elif method in ("GET", "HEAD"):
            self.page(path)
        else:
            self.send(404, "not found", content_type="text/plain")

    def scripted(self, answer):
        delay = answer.get("delay_head_ms", 0)
        if delay > 0:
            time.sleep(delay / 1000.0)
        self.send(int(answer.get("status", 200)), answer.get("body", ""), headers=answer.get("headers") or {},
                  stall_body_ms=answer.get("stall_body_ms", 0), repeat=answer.get("repeat", 1))

    def control(self, method, path, body):
        if method == "POST" and path == "/__control/respond":
            try:
                answer = json.loads(body or b"{}")
                if not isinstance(answer, dict) or not isinstance(answer.get("path"), str):
                    raise ValueError("an answer needs a path")
            except ValueError as error:
                self.send(400, str(error), content_type="text/plain")
                return
            self.state.queue_answer(answer)
            self.send_json({"queued": answer["path"]})
        elif method == "POST" and path == "/__control/reset":
            self.state.reset()
            self.send_json({"reset": True})
        elif method == "GET" and path == "/__control/log":
            self.send_json(self.state.snapshot("log"))
        elif method == "GET" and path == "/__control/reports":
            self.send_json(self.state.snapshot("reports"))
        elif method == "POST" and path == "/__report":
            try:
                report = json.loads(body or b"null")
            except ValueError:
                report = {"unparsable": body.decode("utf-8", errors="replace")}
            self.state.add_report(report)
            self.send_json({"reported": True})
        else:
            self.send(404, "unknown control path", content_type="text/plain")

    def session_hand_over(self, query):
        ticket = (query.get("ticket") or [""])[0]
        next_path = (query.get("next") or [""])[0]
        if not next_path.startswith("/") or next_path.startswith("//"):
            self.send(400, "bad next path", content_type="text/plain")
            return
        session = "s-" + hashlib.sha256(ticket.encode("utf-8")).hexdigest()[:32]
        self.send(302, headers={
            "Location": next_path,
            "Set-Cookie": "zorva_session=%s; Path=/; Secure; HttpOnly" % session,
        })

    def page(self, path):
        file_path = self.resolve_page(path)
        if file_path is None:
            self.send(200, DEFAULT_PAGE, content_type="text/html; charset=utf-8")
            return
        with open(file_path, "rb") as page_file:
            content = page_file.read()
        content_type = mimetypes.guess_type(file_path)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type in ("application/javascript", "application/json"):
            content_type += "; charset=utf-8"
        self.send(200, content, content_type=content_type)

    def resolve_page(self, path):
        """The file under the pages folder that the path names, or None; never a file outside it."""
        relative = urllib.parse.unquote(path).lstrip("/")
        root = self.state.pages_dir
        candidate = os.path.realpath(os.path.join(root, relative))
        if candidate != root and not candidate.startswith(root + os.sep):
            return None
        if os.path.isdir(candidate):
            candidate = os.path.join(candidate, "index.html")
        return candidate if os.path.isfile(candidate) else None


class PlatformServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, context):
        self.state = state
        self.tls = context
        super().__init__(address, Handler)

    def get_request(self):
        connection, address = self.socket.accept()
        connection.settimeout(30)
        return connection, address

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the serving thread, so a slow client cannot stall the others.
        try:
            tls_connection = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            request.close()
            return
        try:
            super().finish_request(tls_connection, client_address)
        finally:
            tls_connection.close()

    def handle_error(self, request, client_address):
        # A client that goes away mid-answer is normal here (the head-only calls do it).
        pass


def parse_arguments(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Local HTTPS test platform")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", action="append")
    parser.add_argument("--pages", default=os.path.join(here, "pages"))
    parser.add_argument("--wait-for-port", type=float, default=0.0)
    arguments = parser.parse_args(argv)
    arguments.host = arguments.host or ["127.0.0.1"]
    for host in arguments.host:
        if not ipaddress.ip_address(host).is_loopback:
            parser.error("only loopback addresses may be served: %s" % host)
    return arguments


def bind_servers(arguments, state, context):
    """One server per address, all on the same port; port 0 takes the first address's free port."""
    deadline = time.monotonic() + arguments.wait_for_port
    attempt = 0
    while True:
        servers = []
        port = arguments.port
        try:
            for host in arguments.host:
                family = socket.AF_INET6 if ":" in host else socket.AF_INET
                server_class = type("Server", (PlatformServer,), {"address_family": family})
                server = server_class((host, port), state, context)
                servers.append(server)
                port = server.server_address[1]
            return servers, port
        except OSError as error:
            for server in servers:
                server.server_close()
            attempt += 1
            # A free port of the first address may be taken on another; a fixed port may still be
            # held by a platform that is going down.
            if arguments.port == 0 and attempt < 20:
                continue
            if arguments.port != 0 and error.errno == errno.EADDRINUSE and time.monotonic() < deadline:
                time.sleep(0.2)
                continue
            raise


def start(arguments, state=None):
    """Starts the platform's servers in this process, each on a serving thread of its own;
    gives (servers, port). state: a PlatformState (or a subclass) for the pages folder."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    context.set_alpn_protocols(["http/1.1"])
    servers, port = bind_servers(arguments, state or PlatformState(arguments.pages), context)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers, port


def main(argv):
    arguments = parse_arguments(argv)
    try:
        _, port = start(arguments)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            reason = "port %d on %s is in use by another program" % (arguments.port, " or ".join(arguments.host))
        else:
            reason = str(error)
        print("the local test platform could not start: " + reason, file=sys.stderr, flush=True)
        return 1
    print("listening %d" % port, flush=True)

    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
