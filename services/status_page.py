"""Status page of the demo services (plain HTTP): "/" shows, as it arrives, what the telemetry
services received; "/status.json" is the same as data.

state:
  logs      {service name: path of its requests.jsonl}
  started   time the services started
"""

import html
import json
import os
import urllib.parse


def setup(state):
    state.setdefault("logs", {})
    state.setdefault("started", 0)


def _records(path):
    records = []
    if not path or not os.path.exists(path):
        return records
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                records.append(json.loads(line))
            except ValueError:
                pass  # a line being written
    return records


def describe(service, record):
    """One telemetry request as (what, details): the events it carries."""
    if service == "ga4":
        query = urllib.parse.parse_qs(record.get("query", ""), keep_blank_values=True)
        name = query.get("en", [""])[0]
        params = ", ".join("%s=%s" % (k[3:], v[0]) for k, v in sorted(query.items())
                           if k.startswith("ep."))
        return "GA4 " + name, params
    body = record.get("body", "")
    try:
        data = json.loads(body)
    except ValueError:
        return record.get("method", "") + " " + record.get("path", ""), "%d bytes" % record.get(
            "length", 0)
    events = []
    actions = data.get("actions", []) if isinstance(data, dict) else []
    for action in [actions] if isinstance(actions, dict) else actions:
        if not isinstance(action, dict):
            continue
        text = " / ".join(str(action.get(k, "")) for k in
                          ("event_category", "event_action", "event_label"))
        if "func_step" in action:
            text += " (step %s)" % action["func_step"]
        events.append(text)
    return service, "; ".join(events) or body[:200]


def status(state):
    rows = []
    counts = {}
    for service, path in sorted(state["logs"].items()):
        records = _records(path)
        counts[service] = len(records)
        if service in ("analytics", "ga4", "alert"):
            for record in records:
                what, details = describe(service, record)
                rows.append({"time": record.get("time", 0), "service": service, "what": what,
                             "details": details})
    rows.sort(key=lambda r: r["time"])
    return {"started": state["started"], "requests": counts, "telemetry": rows}


PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Demo services</title>
<style>body{font-family:sans-serif;margin:2em}td,th{padding:2px 10px;text-align:left}
tr:nth-child(even){background:#f2f4f8}</style></head><body>
<h1>Demo services</h1><p id="counts"></p><table><thead><tr><th>s</th><th>service</th>
<th>event</th><th>details</th></tr></thead><tbody id="rows">%s</tbody></table>
<script>
function esc(t){return String(t).replace(/[&<>]/g,c=>({'&':'&amp;','<':'&lt;','>':'&gt;'}[c]));}
async function refresh(){
  try{
    const s=await (await fetch('status.json')).json();
    document.getElementById('counts').textContent='Requests received: '+
      Object.entries(s.requests).map(e=>e[0]+' '+e[1]).join(', ');
    document.getElementById('rows').innerHTML=s.telemetry.map(r=>'<tr><td>'+
      (r.time-s.started).toFixed(1)+'</td><td>'+esc(r.service)+'</td><td>'+esc(r.what)+
      '</td><td>'+esc(r.details)+'</td></tr>').join('');
  }catch(e){}
  setTimeout(refresh,1000);
}
refresh();
</script></body></html>"""


def handle(req, state):
    with req.lock:
        snapshot = {"logs": dict(state["logs"]), "started": state["started"]}
    data = status(snapshot)
    if req.path == "/status.json":
        req.respond(200, json.dumps(data), {"Content-Type": "application/json"})
        return None
    rows = "".join("<tr><td>%.1f</td><td>%s</td><td>%s</td><td>%s</td></tr>" % (
        r["time"] - data["started"], html.escape(r["service"]), html.escape(r["what"]),
        html.escape(r["details"])) for r in data["telemetry"])
    req.respond(200, PAGE % rows, {"Content-Type": "text/html; charset=utf-8"})
    return None
