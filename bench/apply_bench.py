#!/usr/bin/env python3
"""apply against csdinstall: the time each takes to apply one CSD to one image.

Two CSDs are made with `csdkit build --base`: one from the shared corpus
(the image holds each corpus file cut to half its length; the new tree holds
the whole file), and one of 2,000 generated entries in 20 folders (small
text files of a few KiB, the usual shape of a header or sample tree). For
each, a fresh copy of the image is made before every run (not timed); then
`csdinstall` runs in the CSD's folder with the image's folder typed at its
prompt, and `csdkit apply` runs on another fresh copy (backup by hard link,
beside the image). Both use the demo's QUILBEX stand-in. The figure is the
median wall-clock time of several runs of each, interleaved, and the ratio
apply / csdinstall.

usage: apply_bench.py [--build DIR] [--corpus DIR] [--runs N] [--work DIR]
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


def level_file(csdkit: Path, level: str, out: Path) -> None:
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(csdkit), "level", "--new", level, str(out)], check=True,
                   stdout=subprocess.DEVNULL)


def base_image(csdkit: Path, root: Path) -> None:
    (root / "QORCPP/DLL").mkdir(parents=True, exist_ok=True)
    (root / "QORCPP/DLL/EXIT.DLL").write_bytes(b"exit library\n")
    level_file(csdkit, "LCP003", root / "QORCPP/TRIVANOS/TRIVANOS.CT4")
    (root / "KELDO.PKG").write_text("QCC.EXE=3.0.0\n")


def make_csd(csdkit: Path, work: Path, name: str, files: dict[str, tuple[bytes, bytes]]) -> tuple[Path, Path]:
    """files: relative path -> (old bytes, new bytes). Returns (image, csd)."""
    image = work / f"{name}-image"
    new = work / f"{name}-new"
    csd = work / f"{name}-csd"
    for d in (image, new, csd):
        shutil.rmtree(d, ignore_errors=True)
    base_image(csdkit, image)
    for rel, (old, _) in files.items():
        p = image / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(old)
    shutil.copytree(image, new, symlinks=True)
    for rel, (_, data) in files.items():
        (new / rel).write_bytes(data)
    subprocess.run([str(csdkit), "level", str(image / "QORCPP/TRIVANOS/TRIVANOS.CT4"), "LCP005",
                    str(new / "QORCPP/TRIVANOS/TRIVANOS.CT4")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([str(csdkit), "build", "-q", "--base", str(image), str(new), str(csd)], check=True,
                   stdout=subprocess.DEVNULL)
    (csd / "FULL.PKG").write_text("QCC.EXE=3.0.5\n")
    return image, csd


def timed(argv: list[str], cwd: Path, env: dict, stdin: bytes | None = None) -> float:
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, input=stdin, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def measure(build: Path, image: Path, csd: Path, runs: int, work: Path) -> tuple[float, float]:
    csdkit = build / "tools/csdkit"
    csdinstall = build / "tools/csdinstall"
    env = dict(os.environ, PATH=f"{build / 'demo'}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    installer_times = []
    apply_times = []
    for _ in range(runs):
        for which in ("csdinstall", "apply"):
            target = work / "target"
            for p in (target, work / "target.csd-backup", work / "target.csd-journal"):
                shutil.rmtree(p, ignore_errors=True) if p.is_dir() else p.unlink(missing_ok=True)
            shutil.copytree(image, target, symlinks=True)
            subprocess.run(["sync"], check=True)
            if which == "csdinstall":
                installer_times.append(timed([str(csdinstall)], csd, env, f"{target}/\n".encode()))
            else:
                apply_times.append(timed([str(csdkit), "apply", "-q", str(csd), str(target)], csd, env))
    return statistics.median(installer_times), statistics.median(apply_times)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--corpus", default=str(ROOT.parent / "shared/corpus"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    csdkit = build / "tools/csdkit"
    for program in (csdkit, build / "tools/csdinstall", build / "demo/QUILBEX"):
        if not program.exists():
            print(f"apply_bench: {program} is missing; build first", file=sys.stderr)
            return 1
    work = Path(args.work or tempfile.mkdtemp(prefix="csdkit-apply-bench-")).resolve()
    work.mkdir(parents=True, exist_ok=True)

    sets: list[tuple[str, dict[str, tuple[bytes, bytes]]]] = []
    corpus = Path(args.corpus)
    if corpus.is_dir():
        files = {}
        for f in sorted(corpus.iterdir()):
            if f.is_file():
                data = f.read_bytes()
                files[f"QORCPP/CORPUS/{f.name.upper()}"] = (data[: len(data) // 2], data)
        sets.append(("corpus", files))
    else:
        print(f"apply_bench: no corpus at {corpus}; only the generated CSD is measured",
              file=sys.stderr)
    generated = {}
    for i in range(2000):
        rel = f"QORCPP/INCLUDE/SUB{i % 20:02d}/FILE{i:04d}.H"
        text = "".join(f"#define GENERATED_{i}_{k} ({k} * {i}L)  /* line {k} */\n" for k in range(60))
        generated[rel] = (text.encode()[: len(text) // 2], text.encode())
    sets.append(("generated-2000", generated))

    print(f"{'CSD':<16} {'entries':>7} {'csdinstall s':>13} {'apply s':>9} {'ratio':>6}")
    for name, files in sets:
        image, csd = make_csd(csdkit, work, name, files)
        installer, applied = measure(build, image, csd, args.runs, work)
        print(f"{name:<16} {len(files) + 1:>7} {installer:>13.3f} {applied:>9.3f} {applied / installer:>6.2f}")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
