"""Configuration-service stand-in: answers "/queryDownloader" with a body made of
state["prefix"] + state["answer"] + state["suffix"] + state["pad"] blanks.

state:
  answer        the <Downloader> text (default: a small valid answer)
  prefix/suffix text around it
  pad           number of blanks after the suffix (0), for long bodies
  announce      when false, the body goes without Content-Length and the connection is closed
                after it (true)
  status        HTTP status (200)
  hold          when true, a query waits (30 s at most) until state "release" is true
  inflight      queries being answered now; max_inflight the most seen at once
  answered      queries answered so far, also those the client broke off
  sent          body bytes the last answered query got onto the connection
Other paths: 404.
"""

CHUNK = 65536

DEFAULT_ANSWER = (
    "<Downloader><Downloader_id>127</Downloader_id><Software_name>Stand-in</Software_name>"
    "<Software_version>2.0.0.1</Software_version>"
    "<Download_url>https://origin.example/pkg/Product_Setup.exe</Download_url>"
    "</Downloader>")


def setup(state):
    state.setdefault("answer", DEFAULT_ANSWER)
    state.setdefault("prefix", "")
    state.setdefault("suffix", "")
    state.setdefault("status", 200)
    state.setdefault("hold", False)
    state.setdefault("release", False)
    state.setdefault("inflight", 0)
    state.setdefault("max_inflight", 0)
    state.setdefault("pad", 0)
    state.setdefault("announce", True)
    state.setdefault("answered", 0)
    state.setdefault("sent", 0)


def _send_body(req, status, headers, body, announce):
    """Sends the answer in blocks; returns the body bytes the connection took before the
    client went away."""
    sent = 0
    try:
        if announce:
            req.send_head(status, headers, len(body))
        else:
            req.send_head(status, dict(headers, Connection="close"))
        for offset in range(0, len(body), CHUNK):
            block = body[offset:offset + CHUNK]
            req.wfile.write(block)
            sent += len(block)
    except OSError:
        pass
    if not announce:
        req.close()
    return sent


def handle(req, state):
    if req.path != "/queryDownloader":
        req.respond(404, "not here")
        return None
    with req.changed:
        state["inflight"] += 1
        state["max_inflight"] = max(state["max_inflight"], state["inflight"])
        hold = state["hold"]
        req.changed.notify_all()
    try:
        if hold:
            req.wait_for_state(lambda s: s["release"], 30)
        with req.lock:
            body = (state["prefix"] + state["answer"] + state["suffix"]).encode("utf-8")
            body += b" " * int(state["pad"])
            status = state["status"]
            announce = bool(state["announce"])
        sent = _send_body(req, status, {"Content-Type": "text/xml; charset=utf-8"}, body, announce)
        with req.changed:
            state["answered"] += 1
            state["sent"] = sent
            req.changed.notify_all()
    finally:
        with req.changed:
            state["inflight"] -= 1
            req.changed.notify_all()
    return None
