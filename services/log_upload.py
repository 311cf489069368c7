"""Log-upload service: takes the installer's multipart log archive ("POST" of a form with the
parts "file", "product_id", "version" and "catalogue") and keeps each uploaded file.

state:
  uploads_dir   where the files are kept, as NNN-<name> (default: "uploads" beside the log)
  status        answer status (200)
  hold          when true, an upload is kept but not answered until state "release" is true (or
                the server stops)
  kept          [{"file": path, "name": upload name, "fields": {part: text}}, ...] so far
"""

import email.parser
import email.policy
import os
import re


def setup(state):
    state.setdefault("uploads_dir", "")
    state.setdefault("status", 200)
    state.setdefault("hold", False)
    state.setdefault("kept", [])


def parse_form(content_type, body):
    """The parts of a multipart/form-data body: [(name, filename or None, bytes)]. A missing
    boundary parameter is taken from the body's first line."""
    if "boundary=" not in content_type:
        first = body.split(b"\r\n", 1)[0]
        if not first.startswith(b"--"):
            return []
        content_type = 'multipart/form-data; boundary="%s"' % first[2:].decode("latin-1")
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("latin-1")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    parts = []
    for part in message.iter_parts() if message.is_multipart() else []:
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        parts.append((name, filename, part.get_payload(decode=True) or b""))
    return parts


def handle(req, state):
    if req.method != "POST":
        req.respond(405, "POST a log archive here")
        return None
    parts = parse_form(req.headers.get("Content-Type", ""), req.body)
    files = [(n, f, data) for n, f, data in parts if f is not None]
    fields = {n: data.decode("utf-8", "replace") for n, f, data in parts if f is None and n}
    with req.lock:
        folder = state["uploads_dir"] or os.path.join(
            os.path.dirname(req.shared.log_path), "uploads")
        status = int(state["status"])
        os.makedirs(folder, exist_ok=True)
        for _, filename, data in files:
            safe = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(filename)) or "upload"
            path = os.path.join(folder, "%03d-%s" % (len(state["kept"]) + 1, safe))
            with open(path, "wb") as out:
                out.write(data)
            state["kept"].append({"file": path, "name": filename, "fields": fields})
        hold = bool(state["hold"])
    if not files:
        req.respond(400, "no file part")
        return None
    if hold:
        req.stall(None)
    req.respond(status, "ok")
    return None
