#!/usr/bin/env python3
"""Pack and expand benchmark over the shared corpus.

For every file of the corpus, and in total: compressed bytes and MB/s of
`csdkit pack` at levels 1, 6 and 9 next to gzip -9, xz -6 and zstd -19, all
measured in this run; expansion MB/s of `csdkit expand` next to gzip -d,
xz -d and zstd -d (the median of several whole-process runs); and the peak
memory (maximum resident set) of each pack and expand.

MB/s counts uncompressed bytes (10^6) over wall-clock seconds of the whole
process, start-up included. Peak memory is GNU time's maximum resident set
of the program itself (the rusage of a child forked from this interpreter
would start from the interpreter's own size).

usage: bench.py [--build DIR] [--corpus DIR] [--runs N] [--pack-runs N]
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


GNU_TIME = "/usr/bin/time"


def run(argv: list[str], stdin=None, stdout=None) -> tuple[float, int]:
    """Runs argv; returns (wall seconds, peak RSS in KiB). Fails loudly."""
    with tempfile.NamedTemporaryFile("r", prefix="csdkit-rss-") as rss_file:
        full = [GNU_TIME, "-f", "%M", "-o", rss_file.name] + argv
        start = time.perf_counter()
        proc = subprocess.run(full, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            err = proc.stderr.decode(errors="replace").strip()
            sys.exit(f"bench: {' '.join(argv)} failed ({proc.returncode}): {err}")
        rss = int(rss_file.read().split()[-1])
    return elapsed, rss


def timed(argv_in_out, runs: int) -> tuple[float, int]:
    """Median wall time and max RSS over `runs` runs of a (argv, in, out) job."""
    times, peak = [], 0
    for _ in range(runs):
        argv, src, dst = argv_in_out
        with open(src, "rb") as fin, open(dst, "wb") as fout:
            t, rss = run(argv, stdin=fin, stdout=fout)
        times.append(t)
        peak = max(peak, rss)
    return statistics.median(times), peak


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"), help="build directory holding tools/csdkit")
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    ap.add_argument("--runs", type=int, default=5, help="runs per expansion (median)")
    ap.add_argument("--pack-runs", type=int, default=3, help="runs per compression (median)")
    args = ap.parse_args()

    csdkit = Path(args.build) / "tools" / "csdkit"
    if not csdkit.exists():
        sys.exit(f"bench: {csdkit} not found (build first)")
    for tool in ("gzip", "xz", "zstd", GNU_TIME):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} not found")
    files = sorted(p for p in Path(args.corpus).iterdir() if p.is_file())
    if not files:
        sys.exit(f"bench: no files in {args.corpus}")

    # name: (pack argv with SRC DST placeholders or stdin/stdout, expand argv)
    packers = {
        "csdkit -1": lambda s, d: ([str(csdkit), "pack", "-f", "-1", str(s), str(d)], None),
        "csdkit -6": lambda s, d: ([str(csdkit), "pack", "-f", "-6", str(s), str(d)], None),
        "csdkit -9": lambda s, d: ([str(csdkit), "pack", "-f", "-9", str(s), str(d)], None),
        "gzip -9": lambda s, d: (["gzip", "-9", "-c"], "pipe"),
        "xz -6": lambda s, d: (["xz", "-6", "-c", "-T1"], "pipe"),
        "zstd -19": lambda s, d: (["zstd", "-19", "-c", "-q", "--single-thread"], "pipe"),
    }
    expanders = {
        "csdkit -6": lambda c, d: ([str(csdkit), "expand", "-f", str(c), str(d)], None),
        "gzip -9": lambda c, d: (["gzip", "-d", "-c"], "pipe"),
        "xz -6": lambda c, d: (["xz", "-d", "-c"], "pipe"),
        "zstd -19": lambda c, d: (["zstd", "-d", "-c", "-q"], "pipe"),
    }

    size = {}
    pack_time = {}
    pack_rss = {}
    expand_time = {}
    expand_rss = {}
    with tempfile.TemporaryDirectory(prefix="csdkit-bench-") as tmp:
        tmp = Path(tmp)
        for f in files:
            for name, make in packers.items():
                out = tmp / "packed"
                argv, mode = make(f, out)
                if mode == "pipe":
                    t, rss = timed((argv, f, out), args.pack_runs)
                else:
                    t, rss = timed((argv, os.devnull, os.devnull), args.pack_runs)
                size[f.name, name] = out.stat().st_size
                pack_time[f.name, name] = t
                pack_rss[f.name, name] = rss
                if name in expanders:
                    back = tmp / "back"
                    argv, mode = expanders[name](out, back)
                    if mode == "pipe":
                        t, rss = timed((argv, out, back), args.runs)
                    else:
                        t, rss = timed((argv, os.devnull, os.devnull), args.runs)
                    if back.read_bytes() != f.read_bytes():
                        sys.exit(f"bench: {name} did not round-trip {f.name}")
                    expand_time[f.name, name] = t
                    expand_rss[f.name, name] = rss
            print(f"bench: {f.name} done", file=sys.stderr)

    names = [f.name for f in files]
    orig = {f.name: f.stat().st_size for f in files}
    total = sum(orig.values())

    def mbs(nbytes, secs):
        return nbytes / secs / 1e6 if secs > 0 else float("inf")

    cols = list(packers)
    print("## Compressed bytes (MB/s of packing)\n")
    print("| file | bytes | " + " | ".join(cols) + " |")
    print("|---|---:|" + "---:|" * len(cols))
    for n in names:
        cells = [f"{size[n, c]:,} ({mbs(orig[n], pack_time[n, c]):.1f})" for c in cols]
        print(f"| {n} | {orig[n]:,} | " + " | ".join(cells) + " |")
    cells = []
    for c in cols:
        s = sum(size[n, c] for n in names)
        t = sum(pack_time[n, c] for n in names)
        cells.append(f"**{s:,}** ({mbs(total, t):.1f})")
    print(f"| **total** | {total:,} | " + " | ".join(cells) + " |")
    gz = sum(size[n, "gzip -9"] for n in names)
    for c in cols:
        s = sum(size[n, c] for n in names)
        print(f"\n{c}: {100.0 * (s - gz) / gz:+.2f}% vs gzip -9", end="")
    print("\n")

    ecols = list(expanders)
    print(f"## Expansion MB/s (median of {args.runs} runs)\n")
    print("| file | " + " | ".join(ecols) + " |")
    print("|---|" + "---:|" * len(ecols))
    for n in names:
        print(f"| {n} | " + " | ".join(f"{mbs(orig[n], expand_time[n, c]):.1f}" for c in ecols) + " |")
    print("| **total** | " + " | ".join(
        f"**{mbs(total, sum(expand_time[n, c] for n in names)):.1f}**" for c in ecols) + " |")

    print("\n## Peak memory (max RSS, MiB, largest over the corpus)\n")
    print("| program | pack | expand |")
    print("|---|---:|---:|")
    for c in cols:
        p = max(pack_rss[n, c] for n in names) / 1024
        e = f"{max(expand_rss[n, c] for n in names) / 1024:.1f}" if c in expanders else ""
        print(f"| {c} | {p:.1f} | {e} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
