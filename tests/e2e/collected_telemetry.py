"""What the telemetry collectors received during one installer run, as text to compare with an
expected file: every analytics record, GA4 hit and alert report exactly as it arrived (the raw
query string with its percent-encoding, the JSON text with its layout and key order, the
Content-Type header), in arrival order. Only what truly differs from run to run is masked, and
each mask first checks the value it hides (its format, and what it must agree with).

The machine facts the reports carry are pinned by the test's sandbox (PINNED_ENV): the root
volume's UUID (so the machine id and the volume serial), the OS description and the time zone.
"""

import datetime
import hashlib
import re

ROOT_UUID = "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0"
# The characters of a real OS name that the GA4 encoding treats apart: "/" is encoded, the
# parentheses are not.
OS_PRETTY_NAME = "Debian GNU/Linux 12 (bookworm)"
# The variables for the installer; the OS description comes from a file with os_release_text(),
# named by VQ_OS_RELEASE.
PINNED_ENV = {"VQ_ROOT_UUID": ROOT_UUID, "TZ": "UTC"}

# The machine id (analytics "uid") and the volume serial (the start of GA4's "cid") follow from
# the pinned UUID.
MACHINE_ID = hashlib.md5(ROOT_UUID.encode()).hexdigest()
VOLUME_SERIAL = "%X" % int(ROOT_UUID.replace("-", "")[:8], 16)

# Events raised by the download-info query's own thread, at a moment of its own: listed apart
# from the ordered stream, sorted.
UNORDERED_EVENTS = {"AsyncGetCbsTime"}

# GA4 labels that measure the run: the event, the label's format, what the mask says.
DIGITS = r"\d+"
MEASURED_LABELS = {
    # Durations (milliseconds or seconds, as the event defines them) depend on the machine.
    "ClickToShowTime": (DIGITS, "<ms>"),
    "AsyncGetCbsTime": (DIGITS, "<ms>"),
    "MDownloadTime": (DIGITS, "<duration>"),
    "DownloadTime": (DIGITS, "<duration>"),
    "MMD5CheckTime": (DIGITS, "<duration>"),
    "MD5CheckTime": (DIGITS, "<duration>"),
    "MInstallTime": (DIGITS, "<duration>"),
    "InstallTime": (DIGITS, "<duration>"),
    # The speed follows the duration ("inf" when the download took no measurable time).
    "DownloadSpeed": (r"(?:\d+(?:\.\d+)?|inf)MB%2fs", "<speed>"),
    # The day and hour the download started, in China time (checked against the run's clock).
    "StartTimeDate": (r"\d{4}-\d{2}-\d{2}", "<date>"),
    "StartTimeHour": (r"\d{1,2}", "<hour>"),
}

# A session id: 32 hexadecimal digits of a random (version 4, RFC 4122 variant) UUID, the third
# group in lower case.
SESSION_ID = re.compile(r"[0-9A-F]{12}4[0-9a-f]{3}[89AB][0-9A-F]{15}")


def os_release_text():
    return 'PRETTY_NAME="%s"\nNAME="Debian GNU/Linux"\nID=debian\n' % OS_PRETTY_NAME


class Collected:
    """Turns the requests of one run into the comparison text. started: the wall-clock time
    (seconds) just before the installer started. Every check that fails is kept in .problems
    (the text keeps the raw value in that place, so the comparison fails too)."""

    def __init__(self, started):
        self.started = started
        self.problems = []
        self.session_ids = set()

    def _problem(self, text):
        self.problems.append(text)

    def _header(self, service, record):
        target = record["path"] + ("?" + record["query"] if record["query"] else "")
        headers = {k.lower(): v for k, v in record["headers"].items()}
        content_type = headers.get("content-type", "<none>")
        return "%s %s %s [Content-Type: %s]" % (service, record["method"], target, content_type)

    def _mask_analytics(self, record):
        body = record["body"]

        def session(m):
            value = m.group(1)
            self.session_ids.add(value)
            if not SESSION_ID.fullmatch(value):
                self._problem("session id %r is not a random UUID's 32 digits" % value)
                return m.group(0)
            # Random for each run (one value for all of the run's records: checked by the test).
            return '"session_id" : "<session>"'

        def ts(m):
            value = int(m.group(1))
            # The moment the record was made: after the installer started, before it arrived
            # (epoch milliseconds in the pinned zone, which has no daylight saving).
            if not int(self.started * 1000) <= value <= record["time"] * 1000:
                self._problem("ts %d is not between the start (%.3f s) and the arrival (%.3f s)"
                              % (value, self.started, record["time"]))
                return m.group(0)
            return '"ts" : <ts>'

        uids = re.findall(r'"uid" : "([^"]*)"', body)
        if uids != [MACHINE_ID]:
            self._problem("uid %r is not the pinned machine id %s" % (uids, MACHINE_ID))
        body = re.sub(r'"session_id" : "([^"]*)"', session, body)
        return re.sub(r'"ts" : (-?\d+)', ts, body)

    def _mask_ga4(self, record):
        query = record["query"]
        event = re.search(r"(?:^|&)en=([^&]*)", query)
        event = event.group(1) if event else ""

        def client(m):
            # The volume serial (pinned), then the MAC of the machine's default-route interface
            # (12 digits; none without a route), which is the machine's own.
            value = m.group(1)
            mac = value[len(VOLUME_SERIAL):]
            if not value.startswith(VOLUME_SERIAL) or not re.fullmatch(r"(?:[0-9A-F]{12})?", mac):
                self._problem("cid %r is not the volume serial %s and a MAC" % (value, VOLUME_SERIAL))
                return m.group(0)
            return "cid=%s<mac>" % VOLUME_SERIAL

        query = re.sub(r"(?<![^&])cid=([^&]*)", client, query)
        if event in MEASURED_LABELS:
            pattern, mask = MEASURED_LABELS[event]

            def label(m):
                value = m.group(1)
                if not re.fullmatch(pattern, value) or not self._agrees(event, value, record):
                    self._problem("%s label %r does not look like %s" % (event, value, mask))
                    return m.group(0)
                return "ep.vq_label=" + mask

            query = re.sub(r"(?<![^&])ep\.vq_label=([^&]*)", label, query)
        return query, event

    def _agrees(self, event, value, record):
        """The start's day and hour (China time, UTC+8, whatever the machine's zone) are those of
        the installer's start or of the hit's arrival."""
        if event not in ("StartTimeDate", "StartTimeHour"):
            return True
        china = datetime.timezone(datetime.timedelta(hours=8))
        ends = [datetime.datetime.fromtimestamp(t, china) for t in (self.started, record["time"])]
        if event == "StartTimeDate":
            return value in {e.strftime("%Y-%m-%d") for e in ends}
        return int(value) in {e.hour for e in ends}

    def text(self, analytics, ga4, alerts):
        lines = ["# analytics records, in arrival order"]
        for r in analytics:
            lines.append(self._header("analytics", r))
            lines.append(self._mask_analytics(dict(r, body=r.get("body", ""))))
        ordered, unordered = [], []
        for r in ga4:
            query, event = self._mask_ga4(r)
            line = self._header("ga4", dict(r, query=query))
            if r.get("body"):
                line += "\n" + r["body"]
            (unordered if event in UNORDERED_EVENTS else ordered).append(line)
        lines.append("# GA4 hits, in arrival order")
        lines += ordered
        lines.append("# GA4 hits of the download-info query's thread")
        lines += sorted(unordered)
        lines.append("# alert reports, in arrival order")
        for r in alerts:
            lines.append(self._header("alert", r))
            lines.append(r.get("body", ""))
        return "\n".join(lines) + "\n"
