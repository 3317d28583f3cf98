#!/usr/bin/env python3
"""Whole-process expansion speed: csdkit expand on one and on two threads next to xz -d.

Two sets are measured: the shared benchmark corpus (../shared/corpus), and a
set gathered from this machine by bench/gather_sets.py (its test half, into
a temporary folder) that no tuning of the decoder has ever looked at. Every
file is packed once with `csdkit pack -6` and `xz -6` (and, with --others,
`gzip -9` and `zstd -19`). Then each round runs, file by file, one expansion
of each program in turn (interleaved, so a slow moment of the machine hits
all of them alike): `csdkit expand -f -T 1 SRC DST`, `csdkit expand -f -T 2 SRC
DST` and `xz -d` (the others from standard input to standard output). Every
output is checked against the original once.

Side by side, per file and for the total of each set (sums of the per-file
medians):
  - output MB/s of each program (10^6 uncompressed bytes over the median
    wall-clock seconds of the whole process, start-up included);
  - -T 1 CPU: xz -d's CPU time over csdkit expand -T 1's (user + system of
    the child; the steadier figure on a shared machine, and what one thread
    costs);
  - -T 2 wall: xz -d's wall time over csdkit expand -T 2's (what a user
    waits for; meaningful only on a machine whose second core is free, see
    below), and -T 2 CPU likewise;
and per set the file with the lowest -T 1 CPU ratio and the peak resident
memory of csdkit expand (/usr/bin/time's figure, the largest over the files
and both thread counts).
A ratio above 1 means csdkit is faster.

--sink file (default) writes every output to a file in a temporary folder,
as a user would (csdkit expand then also pays its temporary file, flush to
disk and rename); --sink null writes to /dev/null, which leaves decoding.
On a machine shared with other work, `chrt -f 10 python3 bench/...` runs
the measurement ahead of it (as root), which is what makes the wall-clock
figures of a two-thread decode meaningful there.

usage: expand_speed.py [--build DIR] [--corpus DIR] [--set corpus|machine|both]
                       [--runs N] [--sink file|null] [--others] [--only NAME ...]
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


def run_once(argv: list[str], stdin_path: str | None,
             stdout_path: str) -> tuple[float, float, int]:
    """Runs argv once; returns (wall seconds, CPU seconds, peak RSS in KiB) of the child."""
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
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def gather_machine_set(tmp: Path, corpus: Path) -> Path:
    """The test half of bench/gather_sets.py's sets, gathered into tmp."""
    out = tmp / "machine-sets"
    subprocess.run([sys.executable, str(ROOT / "bench" / "gather_sets.py"), "--out", str(out),
                    "--corpus", str(corpus)], check=True, stdout=subprocess.DEVNULL)
    return out / "test"


def measure(files: list[Path], programs: dict, runs: int, sink: str, tmp: Path):
    """Packs, checks and times every file; returns per-(file, program) medians and peak RSS."""
    wall = {(f.name, p): [] for f in files for p in programs}
    cpu = {(f.name, p): [] for f in files for p in programs}
    peak = 0
    packed = {}
    packers = {}
    for p, (pack, _) in programs.items():
        packers.setdefault(tuple(pack), []).append(p)
    for f in files:
        for pack, users in packers.items():
            dst = tmp / f"{f.name}.{users[0]}"
            if "{src}" in pack:
                argv = [a.replace("{src}", str(f)).replace("{dst}", str(dst)) for a in pack]
                run_once(argv, None, os.devnull)
            else:
                run_once(list(pack), str(f), str(dst))
            for p in users:
                packed[f.name, p] = str(dst)
        # One checked expansion each (also warms the page cache).
        for p, (_, expand) in programs.items():
            out = str(tmp / "check")
            argv, stdin = expand(packed[f.name, p], out)
            run_once(argv, stdin, out if stdin else os.devnull)
            if Path(out).read_bytes() != f.read_bytes():
                sys.exit(f"expand_speed: {p} did not give {f.name} back")
    print(f"expand_speed: packed and checked {len(files)} files", file=sys.stderr)

    for i in range(runs):
        for f in files:
            for p, (_, expand) in programs.items():
                out = str(tmp / "out") if sink == "file" else os.devnull
                argv, stdin = expand(packed[f.name, p], out)
                w, c, _ = run_once(argv, stdin, out if stdin else os.devnull)
                wall[f.name, p].append(w)
                cpu[f.name, p].append(c)
        print(f"expand_speed: round {i + 1}/{runs}", file=sys.stderr)
    # Peak memory, once per file and thread count, through /usr/bin/time: a
    # child's own peak counts the image it was forked from, here Python's.
    if Path("/usr/bin/time").exists():
        for f in files:
            for p, (_, expand) in programs.items():
                if p.startswith("csdkit"):
                    argv, stdin = expand(packed[f.name, p], str(tmp / "out"))
                    run_once(["/usr/bin/time", "-f", "%M", "-o", str(tmp / "rss")] + argv, stdin,
                             os.devnull)
                    peak = max(peak, int((tmp / "rss").read_text().split()[-1]))
    med_wall = {k: statistics.median(v) for k, v in wall.items()}
    med_cpu = {k: statistics.median(v) for k, v in cpu.items()}
    return med_wall, med_cpu, peak


def report(title: str, files: list[Path], names: list[str], med_wall, med_cpu, peak: int,
           runs: int, sink: str) -> str:
    size = {f.name: f.stat().st_size for f in files}

    def mbs(n, s):
        return n / s / 1e6 if s > 0 else float("inf")

    def ratio(a, b):
        return a / b if b > 0 else float("inf")

    lines = [f"## {title}: whole-process expansion (median of {runs} interleaved runs, "
             f"sink: {sink})", "",
             "| file | bytes | " + " | ".join(f"{p} MB/s" for p in names)
             + " | -T 1 CPU vs xz | -T 2 wall vs xz | -T 2 CPU vs xz |",
             "|---|---:|" + "---:|" * len(names) + "---:|---:|---:|"]
    rows = [(f.name, [f.name]) for f in files] + [("**total**", [f.name for f in files])]
    worst = None
    for label, members in rows:
        n = sum(size[m] for m in members)
        w = {p: sum(med_wall[m, p] for m in members) for p in names}
        c = {p: sum(med_cpu[m, p] for m in members) for p in names}
        t1_cpu = ratio(c["xz -d"], c["csdkit -T 1"])
        t2_wall = ratio(w["xz -d"], w["csdkit -T 2"])
        t2_cpu = ratio(c["xz -d"], c["csdkit -T 2"])
        cells = " | ".join(f"{mbs(n, w[p]):.1f}" for p in names)
        lines.append(f"| {label} | {n:,} | {cells} | {t1_cpu:.2f} | {t2_wall:.2f} | {t2_cpu:.2f} |")
        if len(members) == 1 and (worst is None or t1_cpu < worst[1]):
            worst = (label, t1_cpu)
        if len(members) > 1:
            total = (t1_cpu, t2_wall)
    lines += ["", f"{title}: -T 1 CPU ratio {total[0]:.2f}, -T 2 wall ratio {total[1]:.2f} "
              f"(xz -d time over csdkit's, total of {len(files)} files); lowest -T 1 CPU ratio "
              f"{worst[1]:.2f} ({worst[0]}); peak memory of csdkit expand "
              + (f"{peak:,} KiB" if peak else "not measured (no /usr/bin/time)"), ""]
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"), help="build directory holding tools/csdkit")
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    ap.add_argument("--set", choices=("corpus", "machine", "both"), default="both",
                    help="the shared corpus, the set gathered from this machine, or both")
    ap.add_argument("--runs", type=int, default=7, help="interleaved rounds (median)")
    ap.add_argument("--sink", choices=("file", "null"), default="file")
    ap.add_argument("--others", action="store_true", help="also gzip -d (-9) and zstd -d (-19)")
    ap.add_argument("--only", nargs="*", help="file names to measure (default: all)")
    args = ap.parse_args()

    csdkit = Path(args.build) / "tools" / "csdkit"
    if not csdkit.exists():
        sys.exit(f"expand_speed: {csdkit} not found (build first)")
    tools = ("xz", "gzip", "zstd") if args.others else ("xz",)
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"expand_speed: {tool} not found")

    # name: (pack argv, expand argv builder(packed, out) -> (argv, stdin path))
    pack = [str(csdkit), "pack", "-f", "-6", "{src}", "{dst}"]
    programs = {
        "csdkit -T 1": (pack, lambda c, o: ([str(csdkit), "expand", "-f", "-T", "1", c, o], None)),
        "csdkit -T 2": (pack, lambda c, o: ([str(csdkit), "expand", "-f", "-T", "2", c, o], None)),
        "xz -d": (["xz", "-6", "-c", "-T1"], lambda c, o: (["xz", "-d", "-c"], c)),
    }
    if args.others:
        programs["gzip -d"] = (["gzip", "-9", "-c"], lambda c, o: (["gzip", "-d", "-c"], c))
        programs["zstd -d"] = (["zstd", "-19", "-c", "-q", "--single-thread"],
                               lambda c, o: (["zstd", "-d", "-c", "-q"], c))
    names = list(programs)

    corpus = Path(args.corpus)
    with tempfile.TemporaryDirectory(prefix="csdkit-expand-speed-") as tmp:
        tmp = Path(tmp)
        sets = []
        if args.set in ("corpus", "both"):
            sets.append(("shared corpus", corpus))
        if args.set in ("machine", "both"):
            sets.append(("machine set", gather_machine_set(tmp, corpus)))
        out = []
        for title, folder in sets:
            files = sorted(p for p in folder.iterdir() if p.is_file())
            if args.only:
                files = [f for f in files if f.name in args.only]
            if not files:
                print(f"expand_speed: no files to measure in {folder}", file=sys.stderr)
                continue
            work = tmp / title.replace(" ", "-")
            work.mkdir()
            med_wall, med_cpu, peak = measure(files, programs, args.runs, args.sink, work)
            out.append(report(title, files, names, med_wall, med_cpu, peak, args.runs, args.sink))
        print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
