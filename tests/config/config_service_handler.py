"""Configuration-service stand-in: answers "/queryDownloader" with a body made of
state["prefix"] + state["answer"] + state["suffix"].

state:
  answer        the <Downloader> text (default: a small valid answer)
  prefix/suffix text around it
  status        HTTP status (200)
  hold          when true, a query waits (30 s at most) until state "release" is true
  inflight      queries being answered now; max_inflight the most seen at once
Other paths: 404.
"""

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
            body = state["prefix"] + state["answer"] + state["suffix"]
            status = state["status"]
        req.respond(status, body.encode("utf-8"), {"Content-Type": "text/xml; charset=utf-8"})
    finally:
        with req.changed:
            state["inflight"] -= 1
            req.changed.notify_all()
    return None
