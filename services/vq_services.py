#!/usr/bin/env python3
"""The demo services: everything the installer talks to, on loopback, in one process.

  vq_services.py --dir DIR [--package FILE] [--package-name NAME] [--product NAME]
                 [--process-name NAME] [--version V] [--process-key KEY] [--downloader-config N]
                 [--rate BYTES_PER_S] [--fail-first N]

Services (HTTPS with a throwaway CA made in DIR/certs, except the status page):
  config     the configuration service: "/queryDownloader" answers with the demo product's
             package (address, MD5, size)
  packages   the package host: "/pkg/NAME" with ranges; --rate limits each connection,
             --fail-first answers the next N package requests with 503
  alert      the alert (failure report) service
  analytics  the analytics collector
  ga4        the GA4 collection endpoint ("/g/collect")
  logs       the log-upload service; keeps each uploaded archive in DIR/logs/uploads
  product    the product page the installer opens at the end (plain HTTP, for any browser)
  status     plain-HTTP status page of what the telemetry services received (the funnel)

Everything received is kept as JSON lines in DIR/<service>/requests.jsonl. Each service takes
state changes at run time through "POST /__control" (see https_server.py), e.g.
{"fail_next": 2} or {"rate": 1000000} on the package host.

When all are up, DIR/services.json holds their addresses and the environment that points the
installer at them, DIR/services.env the same as shell exports, and the program prints
"READY <DIR/services.json>". It ends on SIGTERM, SIGINT or when its standard input closes
(unless --no-stdin).
"""

import argparse
import hashlib
import json
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import https_server  # noqa: E402

HANDLERS = {
    "config": "config_service_handler.py",
    "packages": "range_handler.py",
    "alert": "collector.py",
    "analytics": "collector.py",
    "ga4": "collector.py",
    "logs": "log_upload.py",
    "product": "product_page.py",
    "status": "status_page.py",
}


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def config_answer(args, package_url, md5, size):
    key = args.process_key
    return ("<Downloader><Downloader_id>%s</Downloader_id><Software_id>1</Software_id>"
            "<Site_id>%s</Site_id><Software_name>%s</Software_name>"
            "<Software_version>%s</Software_version><%s>%s</%s>"
            "<Download_url>%s</Download_url><Extra_download_url>%s</Extra_download_url>"
            "<Md5>%s</Md5><Filesize>%d</Filesize><Downloader_config>%d</Downloader_config>"
            "</Downloader>" % (args.downloader_id, args.site_id, args.product, args.version, key,
                               args.process_name, key, package_url, package_url, md5, size,
                               args.downloader_config))


def start_all(args):
    folder = os.path.abspath(args.dir)
    certs = os.path.join(folder, "certs")
    servers = {}

    def start(name, state, plain=False):
        servers[name] = https_server.start(os.path.join(folder, name),
                                           os.path.join(HERE, HANDLERS[name]), state, plain,
                                           certs)
        return servers[name].server_address[1]

    def url(name, plain=False):
        return "%s://127.0.0.1:%d" % ("http" if plain else "https",
                                      servers[name].server_address[1])

    files = {}
    md5, size = "", 0
    if args.package:
        package = os.path.abspath(args.package)
        files[args.package_name] = package
        md5, size = md5_of(package), os.path.getsize(package)
    start("packages", {"files": files, "rate": args.rate, "fail_next": args.fail_first})
    package_url = url("packages") + "/pkg/" + args.package_name
    start("config", {"answer": config_answer(args, package_url, md5, size)})
    for name in ("alert", "analytics", "ga4"):
        start(name, {})
    start("logs", {"uploads_dir": os.path.join(folder, "logs", "uploads")})
    start("product", {"product": args.product}, plain=True)
    logs = {name: server.shared.log_path for name, server in servers.items()}
    start("status", {"logs": logs, "started": time.time()}, plain=True)

    config_host = "127.0.0.1:%d" % servers["config"].server_address[1]
    env = {
        "VQ_CA_BUNDLE": os.path.join(certs, "ca.pem"),
        "VQ_CONFIG_HOST": config_host,
        "VQ_CONFIG_HOST_CN": config_host,
        "VQ_ALERT_URL": url("alert"),
        "VQ_ANALYTICS_URL": url("analytics"),
        "VQ_ANALYTICS_TEST_URL": url("analytics"),
        "VQ_GA4_URL": url("ga4") + "/g/collect",
        "VQ_LOG_UPLOAD_URL": url("logs") + "/upload",
    }
    description = {
        "urls": {name: url(name, name in ("status", "product")) for name in servers},
        "package_url": package_url,
        "product_page": url("product", True) + "/" + args.product.lower(),
        "status_page": url("status", True) + "/",
        "package": {"file": files.get(args.package_name, ""), "md5": md5, "size": size},
        "logs": logs,
        "uploads": os.path.join(folder, "logs", "uploads"),
        "env": env,
        "pid": os.getpid(),
    }
    write_atomically(os.path.join(folder, "services.json"), json.dumps(description, indent=2))
    write_atomically(os.path.join(folder, "services.env"),
                     "".join("export %s='%s'\n" % (k, v) for k, v in sorted(env.items())))
    return servers, description


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", required=True, help="folder for certificates, logs, uploads")
    parser.add_argument("--package", help="the package file the package host serves")
    parser.add_argument("--package-name", default="Quorbel_Setup.exe")
    parser.add_argument("--product", default="Quorbel")
    parser.add_argument("--process-name", default="quorbel")
    parser.add_argument("--version", default="1.0.0.1")
    parser.add_argument("--process-key", default="Process_name",
                        help="element name of the process name in the configuration answer")
    parser.add_argument("--downloader-id", default="127")
    parser.add_argument("--site-id", default="61")
    parser.add_argument("--downloader-config", type=int, default=0)
    parser.add_argument("--rate", type=int, default=0, help="bytes per second per connection")
    parser.add_argument("--fail-first", type=int, default=0,
                        help="the package host fails this many package requests first")
    parser.add_argument("--no-stdin", action="store_true",
                        help="do not end when standard input closes")
    args = parser.parse_args()

    done = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: done.set())
    if args.no_stdin:
        signal.signal(signal.SIGTERM, lambda *_: done.set())
    else:
        https_server.exit_with_stdin(done.set)
    servers, _ = start_all(args)
    print("READY %s" % os.path.join(os.path.abspath(args.dir), "services.json"), flush=True)
    while not done.wait(0.5):
        pass
    for server in servers.values():
        server.stop()


if __name__ == "__main__":
    main()
