"""A minimal handler module: fails state["fail"] times with 500, then falls back to the
built-in answer. Shows the shape every handler module has."""


def setup(state):
    state.setdefault("fail", 0)


def handle(req, state):
    with req.lock:
        failing = state["fail"] > 0
        if failing:
            state["fail"] -= 1
    if failing:
        req.respond(500, "try again")
        return None
    return req.DEFAULT
