#!/usr/bin/env python3
"""Whole-process expansion speed: csdkit expand next to xz, gzip and zstd.

Every corpus file is packed once with `csdkit pack -6`, `xz -6`, `gzip -9`
and `zstd -19`. Then each round runs, file by file, one expansion of each
program in turn (interleaved, so a slow moment of the machine hits all of
them alike): `csdkit expand SRC DST`, `xz -d`, `gzip -d` and `zstd -d` (the
last three from standard input to standard output). Every output is checked
against the original once.

Printed per file and in total: output MB/s (10^6 uncompressed bytes over
the median wall-clock seconds of the whole process, start-up included), and
csdkit's speed as a fraction of xz -d's, both by wall clock and by CPU time
(user + system of the child, the steadier figure on a shared machine). The
total sums the median times of the files.

--sink file (default) writes every output to a file in a temporary folder,
as a user would (csdkit expand then also pays its temporary file, flush to
disk and rename); --sink null writes to /dev/null, which leaves decoding.

--threads 1 or 2 fixes the threads csdkit expand decodes on; by default it
chooses (two for streams over 16 KiB on a machine of two cores or more).
On a machine shared with other work, `chrt -f 10 python3 bench/...` runs
the measurement ahead of it (as root), which is what makes the wall-clock
figures of a two-thread decode meaningful there.

usage: expand_speed.py [--build DIR] [--corpus DIR] [--runs N] [--sink file|null]
                       [--threads 1|2] [--only NAME ...]
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def run_once(argv: list[str], stdin_path: str | None, stdout_path: str) -> tuple[float, float]:
    """Runs argv once; returns (wall seconds, CPU seconds of the child)."""
    fin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        with open(stdout_path, "wb") as fout:
            start = time.perf_counter()
            proc = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=subprocess.PIPE)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
            proc.returncode = os.waitstatus_to_exitcode(status)
            err = proc.stderr.read().decode(errors="replace").strip()
            proc.stderr.close()
    finally:
        if stdin_path:
            fin.close()
    if proc.returncode != 0:
        sys.exit(f"expand_speed: {' '.join(argv)} failed ({proc.returncode}): {err}")
    return wall, usage.ru_utime + usage.ru_stime


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"), help="build directory holding tools/csdkit")
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    ap.add_argument("--runs", type=int, default=7, help="interleaved rounds (median)")
    ap.add_argument("--sink", choices=("file", "null"), default="file")
    ap.add_argument("--threads", choices=("1", "2"),
                    help="csdkit expand -T N (default: csdkit's own choice: two threads "
                         "for streams over 16 KiB on two cores or more)")
    ap.add_argument("--only", nargs="*", help="corpus file names to measure (default: all)")
    args = ap.parse_args()

    csdkit = Path(args.build) / "tools" / "csdkit"
    threads = ["-T", args.threads] if args.threads else []
    if not csdkit.exists():
        sys.exit(f"expand_speed: {csdkit} not found (build first)")
    for tool in ("gzip", "xz", "zstd"):
        if not shutil.which(tool):
            sys.exit(f"expand_speed: {tool} not found")
    files = sorted(p for p in Path(args.corpus).iterdir() if p.is_file())
    if args.only:
        files = [f for f in files if f.name in args.only]
    if not files:
        sys.exit(f"expand_speed: no files in {args.corpus}")

    # name: (pack argv, stdin-fed?, expand argv builder(packed, out) -> (argv, stdin path))
    programs = {
        "csdkit": ([str(csdkit), "pack", "-f", "-6", "{src}", "{dst}"],
                   lambda c, o: ([str(csdkit), "expand", "-f"] + threads + [c, o], None)),
        "xz": (["xz", "-6", "-c", "-T1"], lambda c, o: (["xz", "-d", "-c"], c)),
        "gzip": (["gzip", "-9", "-c"], lambda c, o: (["gzip", "-d", "-c"], c)),
        "zstd": (["zstd", "-19", "-c", "-q", "--single-thread"],
                 lambda c, o: (["zstd", "-d", "-c", "-q"], c)),
    }
    names = list(programs)

    wall = {(f.name, p): [] for f in files for p in names}
    cpu = {(f.name, p): [] for f in files for p in names}
    with tempfile.TemporaryDirectory(prefix="csdkit-expand-speed-") as tmp:
        tmp = Path(tmp)
        packed = {}
        for f in files:
            for p, (pack, _) in programs.items():
                dst = tmp / f"{f.name}.{p}"
                if "{src}" in pack:
                    argv = [a.replace("{src}", str(f)).replace("{dst}", str(dst)) for a in pack]
                    run_once(argv, None, os.devnull)
                else:
                    run_once(pack, str(f), str(dst))
                packed[f.name, p] = str(dst)
            # One checked expansion each (also warms the page cache).
            for p, (_, expand) in programs.items():
                out = str(tmp / "check")
                argv, stdin = expand(packed[f.name, p], out)
                run_once(argv, stdin, out if stdin else os.devnull)
                if Path(out).read_bytes() != f.read_bytes():
                    sys.exit(f"expand_speed: {p} did not give {f.name} back")
        print(f"expand_speed: packed and checked {len(files)} files", file=sys.stderr)

        for i in range(args.runs):
            for f in files:
                for p, (_, expand) in programs.items():
                    out = str(tmp / "out") if args.sink == "file" else os.devnull
                    argv, stdin = expand(packed[f.name, p], out)
                    w, c = run_once(argv, stdin, out if stdin else os.devnull)
                    wall[f.name, p].append(w)
                    cpu[f.name, p].append(c)
            print(f"expand_speed: round {i + 1}/{args.runs}", file=sys.stderr)

    med_wall = {k: statistics.median(v) for k, v in wall.items()}
    med_cpu = {k: statistics.median(v) for k, v in cpu.items()}
    size = {f.name: f.stat().st_size for f in files}

    def mbs(n, s):
        return n / s / 1e6 if s > 0 else float("inf")

    print(f"## Whole-process expansion, output MB/s (median of {args.runs} interleaved runs, "
          f"sink: {args.sink})\n")
    print("| file | bytes | csdkit expand (-6) | xz -d (-6) | gzip -d (-9) | zstd -d (-19) "
          "| csdkit/xz wall | csdkit/xz CPU |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    rows = [(f.name, [f.name]) for f in files] + [("**total**", [f.name for f in files])]
    for label, members in rows:
        n = sum(size[m] for m in members)
        w = {p: sum(med_wall[m, p] for m in members) for p in names}
        c = {p: sum(med_cpu[m, p] for m in members) for p in names}
        cells = " | ".join(f"{mbs(n, w[p]):.1f}" for p in names)
        print(f"| {label} | {n:,} | {cells} | {w['xz'] / w['csdkit']:.2f} "
              f"| {c['xz'] / c['csdkit']:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
