"""Handler module for the loopback test server: a package host with ranges, redirects, CDN
headers and misbehaviour on demand.

Routes (NAME is a key of state "files", which maps names to files on disk):
  HEAD/GET /pkg/NAME            the package; GET honours "Range: bytes=S-E" with 206
  /redirect/N/NAME              302 to /redirect/N-1/NAME, and /redirect/0/NAME to /pkg/NAME
  /relredirect/NAME             302 with a relative Location ("../pkg/NAME" style path)
  /loop/K                       302 to /loop/K+1 forever (a redirect loop)
  /loc200/K                     200 with "Location: /loc200/K+1" (never settles)
  /goto?to=URL[&status=S]       302 (or S, 200 say) with Location URL, whatever its scheme
  POST (any path)               state "post_status" (200) with "received <n>"

State (changed at run time through POST /__control):
  files          {name: path}
  head_status    status of HEAD answers (default 200)
  head_fault     "" (default), or how HEAD answers of the package break off: "cut" sends the
                 status line and Content-Length without the empty line that ends the header,
                 then closes; "stall" sends the same, then nothing until released/stopped
  headers        [[name, value], ...] added to every package answer (CF-RAY, X-Cache, ...)
  rate           bytes per second per connection (0: unthrottled)
  fail_next      the next N package requests (HEAD or GET of /pkg/NAME) are answered with 503
  ignore_range   "" (default), or a server that ignores Range: every GET of the package is
                 answered 200 with the whole body; "silent" leaves "Accept-Ranges" out of the
                 HEAD answers (as Python's http.server does), "claims" keeps it (a proxy that
                 passes the origin's header but not its ranges)
  whole_length   with ignore_range: the Content-Length those answers announce (default or "":
                 the file's size; -1: none, the body ends with the connection)
  whole_send     with ignore_range: the body bytes sent (default or "": the announced length,
                 or the size without one); bytes past the file are 0xEE; the connection closes
                 after a body of another length than announced, or of none
  whole_stall    with ignore_range: a body shorter than announced is followed by nothing until
                 released/stopped, instead of the close
  bytes_sent     body bytes sent so far (read it with GET /__control)
  budget         body bytes all answers together may still send (null: no limit); an answer
                 that finds it spent sends nothing more until "release" is true (or the server
                 stops), then closes its connection
  held           the number of answers waiting so (read it with GET /__control)
  fault_counts   how often each rule was applied (reset it together with "faults")
  faults         [rule, ...]; each GET range answer applies the first rule that matches:
                   kind   "stall"   send `after` bytes, then nothing until released/stopped
                          "reset"   send `after` bytes, then a TCP reset
                          "close"   send `after` bytes, then close the connection
                          "wrong_total"  Content-Range total one more than the file
                          "no_slash"     Content-Range without a total
                          "lower_name"   the Content-Range field named in lower case
                          "extra"   send `extra` bytes more than asked (announced in
                                    Content-Length)
                          "status"  answer with `status` and a small text body (with a
                                    Retry-After header when the rule has `retry_after`)
                          "trickle" send `after` bytes, then one byte every `every` seconds
                                    (default 0.05) while state "trickle_left" (a count shared
                                    by all connections, decremented per byte) lasts; then
                                    nothing until released/stopped
                          "full"    answer 200 with the whole file instead of the range
                          "shift"   answer the range from one byte later (and say so in
                                    Content-Range)
                          "redirect"  answer 302 to `location`
                   start  only ranges that start at this offset (optional)
                   times  how many answers the rule applies to (optional; default forever)
"""

import os
import re
import threading
import time

CHUNK = 65536


def setup(state):
    state.setdefault("files", {})
    state.setdefault("faults", [])
    state.setdefault("fault_counts", {})
    state.setdefault("bytes_sent", 0)
    state.setdefault("budget", None)
    state.setdefault("held", 0)


def _pick_fault(req, state, start):
    """The first rule that matches; counts its use in state "fault_counts" (reset it together
    with "faults")."""
    with req.lock:
        counts = state.setdefault("fault_counts", {})
        for index, rule in enumerate(state.get("faults") or []):
            if "start" in rule and int(rule["start"]) != start:
                continue
            times = rule.get("times")
            used = int(counts.get(str(index), 0))
            if times is not None and used >= int(times):
                continue
            counts[str(index)] = used + 1
            return rule
    return None


def _extra_headers(state):
    return [(str(n), str(v)) for n, v in (state.get("headers") or [])]


def _take_budget(req, want):
    """Up to want bytes of state "budget" (all of them when there is no budget)."""
    with req.lock:
        budget = req.shared.state.get("budget")
        if budget is None:
            return want
        take = max(0, min(want, int(budget)))
        req.shared.state["budget"] = int(budget) - take
        return take


def _hold(req):
    """Sends nothing until released: the budget is spent."""
    with req.changed:
        req.shared.state["held"] = req.shared.state.get("held", 0) + 1
        req.changed.notify_all()
    req.stall(None)
    with req.changed:
        req.shared.state["held"] -= 1
        req.changed.notify_all()


def _send_file(req, path, offset, count, rate, stop_after=None):
    """Sends count bytes of path from offset; stops early after stop_after bytes or when the
    budget is spent. Every body byte is counted in state "bytes_sent". Returns the number of
    bytes sent."""
    sent = 0
    limit = count if stop_after is None else min(count, stop_after)
    begin = time.monotonic()
    with open(path, "rb") as f:
        f.seek(offset)
        while sent < limit:
            want = _take_budget(req, min(CHUNK, limit - sent))
            if want == 0:
                _hold(req)
                break
            data = f.read(want)
            if not data:
                break
            req.write(data)
            sent += len(data)
            with req.lock:
                req.shared.state["bytes_sent"] = req.shared.state.get("bytes_sent", 0) + len(data)
            if rate:
                ahead = sent / float(rate) - (time.monotonic() - begin)
                if ahead > 0:
                    time.sleep(ahead)
    return sent


def _trickle(req, state, path, offset, count, after, every):
    """Sends `after` bytes, then single bytes `every` seconds apart while state "trickle_left"
    lasts, then nothing until released; ends when the client goes away."""
    sent = _send_file(req, path, offset, count, 0, after)
    with open(path, "rb") as f:
        while sent < count:
            with req.lock:
                left = int(state.get("trickle_left", 0))
                if left > 0:
                    state["trickle_left"] = left - 1
            if left <= 0:
                req.stall()
                break
            f.seek(offset + sent)
            try:
                req.write(f.read(1))
            except OSError:
                return
            sent += 1
            time.sleep(every)
    req.close()


def _whole(req, state, path, size, rate, headers):
    """The answer of a server that ignores Range: 200 with the whole body (or a lie about it)."""
    with req.lock:
        announced = state.get("whole_length")
        send = state.get("whole_send")
    announced = size if announced in (None, "") else int(announced)
    send = (announced if announced >= 0 else size) if send in (None, "") else int(send)
    req.send_head(200, headers, announced if announced >= 0 else None)
    sent = _send_file(req, path, 0, min(send, size), rate)
    if send > sent:
        req.write(b"\xee" * (send - sent))
    with req.lock:
        stall = bool(state.get("whole_stall"))
    if stall and send < announced:
        req.stall(None)
    if announced < 0 or send != announced:
        req.close()


def _package(req, state, name):
    with req.lock:
        failing = int(state.get("fail_next", 0)) > 0
        if failing:
            state["fail_next"] = int(state["fail_next"]) - 1
    if failing:
        req.respond(503, "the package host is failing on purpose", {"Retry-After": "1"})
        return
    with req.lock:
        files = dict(state.get("files") or {})
        head_status = int(state.get("head_status", 200))
        rate = int(state.get("rate", 0))
        ignore_range = str(state.get("ignore_range") or "")
    path = files.get(name)
    if path is None or not os.path.exists(path):
        req.respond(404, "no such package")
        return
    size = os.path.getsize(path)
    headers = _extra_headers(state)
    if req.method == "HEAD":
        with req.lock:
            head_fault = state.get("head_fault", "")
        if head_fault in ("cut", "stall"):
            req.send_raw(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n" % size).encode("ascii"))
            if head_fault == "stall":
                req.stall(None)
            req.close()
            return
        if head_status != 200:
            req.respond(head_status, b"", headers, content_length=0)
            return
        offered = [] if ignore_range == "silent" else [("Accept-Ranges", "bytes")]
        req.send_head(200, headers + offered, size)
        return
    if ignore_range:
        _whole(req, state, path, size, rate, headers)
        return
    match = re.match(r"bytes=(\d+)-(\d*)$", req.headers.get("Range", "") or "")
    if not match:
        req.send_head(200, headers, size)
        if _send_file(req, path, 0, size, rate) < size:
            req.close()
        return
    start = int(match.group(1))
    end = int(match.group(2)) if match.group(2) else size - 1
    end = min(end, size - 1)
    if start >= size or end < start:
        req.respond(416, b"", headers + [("Content-Range", "bytes */%d" % size)])
        return
    rule = _pick_fault(req, state, start) or {}
    kind = rule.get("kind")
    if kind == "redirect":
        req.respond(302, b"", headers + [("Location", rule.get("location", "/"))])
        return
    if kind == "status":
        status_headers = list(headers)
        if "retry_after" in rule:
            status_headers.append(("Retry-After", str(rule["retry_after"])))
        req.respond(int(rule.get("status", 500)), "error page " * 10, status_headers)
        return
    if kind == "full":
        req.send_head(200, headers, size)
        if _send_file(req, path, 0, size, rate) < size:
            req.close()
        return
    count = end - start + 1
    total = size + 1 if kind == "wrong_total" else size
    body_offset = start + 1 if kind == "shift" else start
    content_range = "bytes %d-%d/%d" % (body_offset, end, total)
    if kind == "no_slash":
        content_range = "bytes %d-%d" % (start, end)
    announced = count
    if kind == "extra":
        announced = count + int(rule.get("extra", 100))
    range_name = "content-range" if kind == "lower_name" else "Content-Range"
    req.send_head(206, headers + [(range_name, content_range)], announced)
    if kind == "trickle":
        _trickle(req, state, path, body_offset, count, int(rule.get("after", 0)),
                 float(rule.get("every", 0.05)))
        return
    if kind in ("stall", "reset", "close"):
        _send_file(req, path, body_offset, count, rate, int(rule.get("after", 0)))
        if kind == "stall":
            req.stall(rule.get("seconds"))
            req.close()
        elif kind == "reset":
            req.reset()
        else:
            req.close()
        return
    sent = _send_file(req, path, body_offset, count, rate)
    if kind == "extra":
        req.write(b"\xee" * (announced - sent))
    elif sent < announced:
        req.close()


def handle(req, state):
    parts = [p for p in req.path.split("/") if p]
    if req.method == "POST":
        with req.lock:
            status = int(state.get("post_status", 200))
        req.respond(status, "received %d" % len(req.body))
    elif len(parts) == 2 and parts[0] == "pkg":
        _package(req, state, parts[1])
    elif len(parts) == 3 and parts[0] == "redirect":
        left = int(parts[1])
        target = "/pkg/%s" % parts[2] if left <= 0 else "/redirect/%d/%s" % (left - 1, parts[2])
        req.respond(302, b"", {"Location": "https://127.0.0.1:%d%s" % (req.port, target)})
    elif parts == ["goto"]:
        status = int(req.params.get("status", ["302"])[0])
        req.respond(status, b"", {"Location": req.params.get("to", ["/"])[0]}, content_length=0)
    elif len(parts) == 2 and parts[0] == "relredirect":
        req.respond(302, b"", {"Location": "/pkg/%s" % parts[1]})
    elif len(parts) == 2 and parts[0] == "loop":
        req.respond(302, b"", {"Location": "/loop/%d" % (int(parts[1]) + 1)})
    elif len(parts) == 2 and parts[0] == "loc200":
        req.respond(200, b"", {"Location": "https://127.0.0.1:%d/loc200/%d" % (req.port, int(parts[1]) + 1)},
                    content_length=0)
    else:
        req.respond(404, "not found")
