#!/usr/bin/env python3
"""Expansion speed of the decoder on plain greedy streams.

Each corpus file is packed by bench/greedy_pack (longest hash-chain match or
a literal at every position, large set, plain) so the decoder is measured
independently of the real encoder's choices. Prints, per file and in total,
the output MB/s of `csdkit expand` next to gzip -d (on gzip -9 files) and
xz -d (on xz -6 files) of the same data: the median of N whole-process runs.

usage: expand_greedy.py [--build DIR] [--corpus DIR] [--runs N]
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import ROOT, run, timed  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    build = Path(args.build)
    csdkit, greedy = build / "tools" / "csdkit", build / "bench" / "greedy_pack"
    for p in (csdkit, greedy):
        if not p.exists():
            sys.exit(f"expand_greedy: {p} not found (build first)")
    files = sorted(p for p in Path(args.corpus).iterdir() if p.is_file())

    rows = []
    with tempfile.TemporaryDirectory(prefix="csdkit-greedy-") as tmp:
        tmp = Path(tmp)
        for f in files:
            stream, gz, xz, back = tmp / "s", tmp / "gz", tmp / "xz", tmp / "back"
            run([str(greedy), "--large", str(f), str(stream)])
            with open(f, "rb") as fin, open(gz, "wb") as fout:
                run(["gzip", "-9", "-c"], stdin=fin, stdout=fout)
            with open(f, "rb") as fin, open(xz, "wb") as fout:
                run(["xz", "-6", "-c", "-T1"], stdin=fin, stdout=fout)
            t_ours, rss = timed(([str(csdkit), "expand", "-f", "--seed", "0", str(stream), str(back)],
                                 "/dev/null", "/dev/null"), args.runs)
            if back.read_bytes() != f.read_bytes():
                sys.exit(f"expand_greedy: {f.name} did not round-trip")
            t_gz, _ = timed((["gzip", "-d", "-c"], gz, back), args.runs)
            t_xz, _ = timed((["xz", "-d", "-c"], xz, back), args.runs)
            rows.append((f.name, f.stat().st_size, stream.stat().st_size, t_ours, t_gz, t_xz, rss))
            print(f"expand_greedy: {f.name} done", file=sys.stderr)

    def mbs(n, t):
        return n / t / 1e6 if t > 0 else float("inf")

    print(f"## Expansion of greedy streams, output MB/s (median of {args.runs} runs)\n")
    print("| file | bytes | greedy stream | csdkit expand | gzip -d | xz -d | expand max RSS MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, size, packed, a, b, c, rss in rows:
        print(f"| {name} | {size:,} | {packed:,} | {mbs(size, a):.1f} | {mbs(size, b):.1f} | "
              f"{mbs(size, c):.1f} | {rss / 1024:.1f} |")
    total = sum(r[1] for r in rows)
    print(f"| **total** | {total:,} | {sum(r[2] for r in rows):,} | "
          f"**{mbs(total, sum(r[3] for r in rows)):.1f}** | **{mbs(total, sum(r[4] for r in rows)):.1f}** | "
          f"**{mbs(total, sum(r[5] for r in rows)):.1f}** | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
