#!/usr/bin/env python3
"""CPU and wall time of `csdkit pack` next to gzip -9 over a set, interleaved runs.

For each round, every file is packed by csdkit at the level asked and then
by gzip -9, alternately, so that both meet the same load on a shared
machine; the CPU time (user + system of the children) and the wall time of
each tool are summed over the set. Prints each round and the median ratios.
The wall time counts what csdkit runs on a second thread only once, the CPU
time counts it in full.

usage: cpu_ratio.py [--build DIR] [--level N] [--rounds N] DIR
"""

from __future__ import annotations

import argparse
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--level", type=int, default=6)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    csdkit = str(Path(args.build) / "tools" / "csdkit")
    files = sorted(p for p in Path(args.dir).iterdir() if p.is_file())
    ratios, walls = [], []
    with tempfile.TemporaryDirectory() as t:
        out = Path(t) / "out"
        for r in range(args.rounds):
            ours = theirs = ours_wall = theirs_wall = 0.0
            for f in files:
                before, start = cpu(), time.perf_counter()
                subprocess.run([csdkit, "pack", "-f", "--seed", "0", f"-{args.level}", str(f), str(out)],
                               check=True)
                ours += cpu() - before
                ours_wall += time.perf_counter() - start
                before, start = cpu(), time.perf_counter()
                with open(f, "rb") as src, open(out, "wb") as dst:
                    subprocess.run(["gzip", "-9c"], stdin=src, stdout=dst, check=True)
                theirs += cpu() - before
                theirs_wall += time.perf_counter() - start
            ratios.append(ours / theirs)
            walls.append(ours_wall / theirs_wall)
            print(f"round {r + 1}: csdkit -{args.level} {ours:.2f} s CPU {ours_wall:.2f} s wall, "
                  f"gzip -9 {theirs:.2f} s CPU {theirs_wall:.2f} s wall, "
                  f"ratio CPU {ours / theirs:.3f} wall {ours_wall / theirs_wall:.3f}")
    print(f"median CPU ratio csdkit -{args.level} / gzip -9: {statistics.median(ratios):.3f}")
    print(f"median wall ratio csdkit -{args.level} / gzip -9: {statistics.median(walls):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
