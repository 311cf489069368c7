"""Collector stand-in for the telemetry tests: the analytics collector ("/collect",
"/collector") and the GA4 endpoint ("/g/collect") on one server.

state:
  status       answer of the analytics paths (200)
  ga4_status   answer of "/g/collect" (204)
  fail         the next N requests are answered with fail_status (500)
  delay_ms     every request waits this long before its answer
  rendezvous   when > 0: each request waits (10 s at most) until that many are in flight
  mode         anything but "respond" hands the request to the built-in answer
               ("garbage", "hang", "reset", "close")
A query parameter "status" overrides the answer's status; path "/redirect" answers 302 to
"/final", which answers with "status".
"""


def setup(state):
    state.setdefault("status", 200)
    state.setdefault("ga4_status", 204)
    state.setdefault("fail", 0)
    state.setdefault("fail_status", 500)
    state.setdefault("delay_ms", 0)
    state.setdefault("rendezvous", 0)
    state.setdefault("inflight", 0)
    state.setdefault("mode", "respond")


def handle(req, state):
    with req.changed:
        mode = state["mode"]
        delay = state["delay_ms"]
        rendezvous = state["rendezvous"]
        failing = state["fail"] > 0
        if failing:
            state["fail"] -= 1
        fail_status = state["fail_status"]
        status = state["ga4_status"] if req.path == "/g/collect" else state["status"]
        if rendezvous:
            state["inflight"] += 1
            req.changed.notify_all()
    if rendezvous:
        req.wait_for_state(lambda s: s["inflight"] >= rendezvous, 10)
    if delay:
        req.stall(delay / 1000.0)
    if mode != "respond":
        return req.DEFAULT
    if failing:
        req.respond(fail_status, "failure")
        return None
    if "status" in req.params:
        status = int(req.params["status"][0])
    if req.path == "/redirect":
        target = "/final" + ("?" + req.query if req.query else "")
        req.respond(302, "", {"Location": target})
        return None
    req.respond(status, "ok")
    return None
