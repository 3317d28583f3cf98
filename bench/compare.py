#!/usr/bin/env python3
"""Packed sizes of every file of a set next to gzip -9, xz -6 and zstd -19.

For each file of DIR: the size packed by `csdkit pack` at the levels asked
(each stream expanded again and compared with the file), and the sizes of
gzip -9, xz -6 and zstd -19 (kept in a cache beside the set, since they
never change). Prints the per-file table, the totals, the ratio of each
level's total to gzip -9's, the ordinary files (that gzip -9 shrinks by more
than 5%, to 4 KB or more) where a level is more than 2% larger than gzip -9,
and every file where a higher level gave a larger stream than a lower one.
Pack CPU time of each level and of gzip -9 is summed over the set (user +
system of the child processes).

usage: compare.py [--build DIR] [--levels 1,6,9] [--jobs N] [--no-verify] DIR...
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OTHERS = {"gzip-9": ["gzip", "-9c"], "xz-6": ["xz", "-6c"], "zstd-19": ["zstd", "-19", "-c", "-q"]}


def child_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def other_size(argv: list[str], path: Path) -> int:
    with open(path, "rb") as f:
        return len(subprocess.run(argv, stdin=f, stdout=subprocess.PIPE, check=True).stdout)


def pack(csdkit: Path, level: int, path: Path, tmp: Path) -> int:
    out = tmp / f"{path.name}.{level}.pk"
    subprocess.run([str(csdkit), "pack", "-f", "--seed", "0", f"-{level}", str(path), str(out)],
                   check=True)
    return out.stat().st_size


def verify(csdkit: Path, level: int, path: Path, tmp: Path) -> None:
    out = tmp / f"{path.name}.{level}.pk"
    back = tmp / f"{path.name}.{level}.out"
    subprocess.run([str(csdkit), "expand", "-f", "--seed", "0", str(out), str(back)], check=True)
    if back.read_bytes() != path.read_bytes():
        sys.exit(f"compare: {path} at -{level} does not expand to itself")
    back.unlink()
    out.unlink()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--levels", default="1,6,9")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--no-verify", action="store_true")
    ap.add_argument("--quiet", action="store_true", help="totals only")
    args = ap.parse_args()
    csdkit = Path(args.build) / "tools" / "csdkit"
    levels = [int(x) for x in args.levels.split(",")]

    for d in map(Path, args.dirs):
        files = sorted(p for p in d.iterdir() if p.is_file() and not p.name.startswith("."))
        cache_path = d.parent / f".{d.name}-others.json"
        cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
        for f in files:
            for name, argv in OTHERS.items():
                key = f"{f.name}:{name}"
                if key not in cache:
                    cache[key] = other_size(argv, f)
        cache_path.write_text(json.dumps(cache))

        sizes: dict[int, dict[str, int]] = {}
        cpu: dict[int, float] = {}
        with tempfile.TemporaryDirectory(prefix="csdkit-cmp-") as t:
            tmp = Path(t)
            for lv in levels:
                before = child_cpu()
                with ThreadPoolExecutor(args.jobs) as pool:
                    got = pool.map(lambda f: pack(csdkit, lv, f, tmp), files)
                    sizes[lv] = dict(zip((f.name for f in files), got))
                cpu[lv] = child_cpu() - before
                if not args.no_verify:
                    with ThreadPoolExecutor(args.jobs) as pool:
                        list(pool.map(lambda f: verify(csdkit, lv, f, tmp), files))
        before = child_cpu()
        for f in files:
            other_size(OTHERS["gzip-9"], f)
        gz_cpu = child_cpu() - before

        cols = [f"-{lv}" for lv in levels] + list(OTHERS)
        if not args.quiet:
            print(f"{'file':44} {'bytes':>9} " + " ".join(f"{c:>9}" for c in cols) + "  -6/gz")
        tot = {c: 0 for c in ["bytes"] + cols}
        worse, disorder = [], []
        for f in files:
            n = f.stat().st_size
            row = [sizes[lv][f.name] for lv in levels] + [cache[f"{f.name}:{o}"] for o in OTHERS]
            tot["bytes"] += n
            for c, v in zip(cols, row):
                tot[c] += v
            gz = cache[f"{f.name}:gzip-9"]
            mid = sizes[6][f.name] if 6 in sizes else row[0]
            if not args.quiet:
                print(f"{f.name[:44]:44} {n:9} " + " ".join(f"{v:9}" for v in row) +
                      f"  {mid / gz:6.3f}")
            if gz < 0.95 * n and n >= 4096:
                for lv in levels:
                    if sizes[lv][f.name] > 1.02 * gz:
                        worse.append(f"{f.name} -{lv} {sizes[lv][f.name] / gz:.3f}")
            for a, b in zip(levels, levels[1:]):
                if sizes[b][f.name] > sizes[a][f.name]:
                    disorder.append(f"{f.name} -{b} {sizes[b][f.name]} > -{a} {sizes[a][f.name]}")
        print(f"{'TOTAL ' + d.name:44} {tot['bytes']:9} " + " ".join(f"{tot[c]:9}" for c in cols))
        gz = tot["gzip-9"]
        print("ratio to gzip -9: " + "  ".join(f"{c} {tot[c] / gz:.4f}" for c in cols))
        print("pack CPU s: " + "  ".join(f"-{lv} {cpu[lv]:.2f}" for lv in levels) +
              f"  gzip-9 {gz_cpu:.2f}")
        print(f"ordinary files >2% above gzip -9: {len(worse)}" +
              ("".join(f"\n  {w}" for w in worse)))
        print(f"level order broken: {len(disorder)}" + ("".join(f"\n  {w}" for w in disorder)))
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
