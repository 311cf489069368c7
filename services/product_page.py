"""Product page: the web page the installer opens when it has finished. Any GET answers with a
small HTML page naming the product (state "product", default "the product")."""

import html


def setup(state):
    state.setdefault("product", "the product")


def handle(req, state):
    with req.lock:
        product = html.escape(str(state["product"]))
    page = ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title></head>"
            "<body style='font-family:sans-serif;margin:3em'><h1>%s is installed</h1>"
            "<p>Thank you for installing %s. This page stands in for the product's web page."
            "</p></body></html>" % (product, product, product))
    req.respond(200, page, {"Content-Type": "text/html; charset=utf-8"})
    return None
