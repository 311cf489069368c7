#!/usr/bin/env python3
"""Times the installer's package digest (vqtool md5, the same code as checkMD5) against
md5sum on one file (1 GiB by default), page cache warm, best of several runs each.

  bench/download/bench_md5.py --vqtool build/normal/tools/vqtool [--size-mib 1024] [--repeat 3]

Exit status 0 when both digests agree.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1048576


def timed(argv):
    start = time.monotonic()
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    return time.monotonic() - start, out.split()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vqtool", required=True)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir", default=os.environ.get("TMPDIR", "/var/tmp"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vq-md5-bench-", dir=args.workdir)
    try:
        path = os.path.join(work, "package.bin")
        block = os.urandom(MIB)
        with open(path, "wb") as out:
            for i in range(args.size_mib):
                out.write(i.to_bytes(8, "little") + block[8:])
        subprocess.run(["cat", path], check=True, stdout=subprocess.DEVNULL)  # warm the page cache
        results = {"vqtool md5": [], "md5sum": []}
        digests = {}
        for _ in range(args.repeat):  # alternate, so both see the same machine state
            for name, argv in (("vqtool md5", [os.path.abspath(args.vqtool), "md5", path]),
                               ("md5sum", ["md5sum", path])):
                seconds, digest = timed(argv)
                results[name].append(seconds)
                digests[name] = digest
        size_mb = args.size_mib * MIB / 1e6
        best_md5sum = min(results["md5sum"])
        print(f"file {args.size_mib} MiB, best of {args.repeat}")
        print(f"{'tool':11} {'seconds':>8} {'MB/s':>8} {'vs md5sum':>10}  digest")
        for name, times in results.items():
            best = min(times)
            print(f"{name:11} {best:8.3f} {size_mb / best:8.1f} {best / best_md5sum:10.2f}  {digests[name]}")
        return 0 if digests["vqtool md5"] == digests["md5sum"] else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
