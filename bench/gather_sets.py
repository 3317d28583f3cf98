#!/usr/bin/env python3
"""Gathers a training set and a test set of everyday files from this machine.

Both sets are drawn from what a Debian system holds: man pages, data files
under /usr/share, C headers, sources in several languages, shared libraries
and programs, fonts, time-zone and locale tables, message catalogues,
archives, CSV/JSON/XML, and a few table-like files made from the system's
own data (package lists as CSV, fixed-width listings, number columns). The
candidates of each kind are sorted by path and dealt out in turn, so the two
sets hold different files of the same kinds. Files that equal a file of the
shared benchmark corpus (by content) are left out, and so are the corpus's
own sources, so the sets stay disjoint from it.

The sets are written as plain files into OUT/train and OUT/test (OUT
defaults to /work/sets), named KIND-NAME; they are never part of the
repository. Run it again to rebuild them: the choice depends only on what
the machine holds.

usage: gather_sets.py [--out DIR] [--corpus DIR]
"""

from __future__ import annotations

import argparse
import glob
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# kind: (glob patterns, smallest and largest size in bytes, files per set)
KINDS: dict[str, tuple[list[str], int, int, int]] = {
    "man": (["/usr/share/man/man[1-8]/*.gz"], 2_000, 400_000, 4),
    "header": (["/usr/include/*.h", "/usr/include/*/*.h", "/usr/include/x86_64-linux-gnu/*/*.h"],
               4_000, 300_000, 4),
    "python": (["/usr/lib/python3/dist-packages/*/*.py", "/usr/lib/python3.*/*.py"],
               8_000, 300_000, 3),
    "perl": (["/usr/share/perl/*/*.pm", "/usr/share/perl5/*/*.pm", "/usr/share/perl/*/*/*.pm"],
             8_000, 300_000, 2),
    "elf": (["/usr/lib/x86_64-linux-gnu/*.so.*"], 200_000, 3_000_000, 3),
    "prog": (["/usr/bin/*"], 100_000, 2_000_000, 2),
    "static": (["/usr/lib/x86_64-linux-gnu/*.a"], 100_000, 2_000_000, 1),
    "font": (["/usr/share/fonts/truetype/*/*.ttf", "/usr/share/fonts/*/*/*.otf"],
             50_000, 1_500_000, 2),
    "zoneinfo": (["/usr/share/zoneinfo/*/*"], 1_000, 200_000, 4),
    "locale": (["/usr/share/i18n/locales/*"], 8_000, 400_000, 3),
    "catalog": (["/usr/share/locale/*/LC_MESSAGES/*.mo"], 20_000, 500_000, 2),
    "json": (["/usr/share/iso-codes/json/*.json", "/usr/share/*/*.json", "/usr/share/*/*/*.json"],
             8_000, 2_000_000, 3),
    "xml": (["/usr/share/*/*.xml", "/usr/share/*/*/*.xml", "/usr/share/xml/*/*/*.xml"],
            8_000, 2_000_000, 3),
    "jar": (["/usr/share/java/*.jar", "/usr/share/maven-repo/*/*/*/*.jar"], 50_000, 2_000_000, 1),
    "deb": (["/var/cache/apt/archives/*.deb"], 50_000, 1_500_000, 1),
    "png": (["/usr/share/icons/*/*/*/*.png", "/usr/share/pixmaps/*.png",
             "/usr/share/*/*/*.png"], 4_000, 500_000, 1),
    "pem": (["/usr/share/ca-certificates/*/*.crt"], 1_000, 20_000, 2),
    "data": (["/usr/share/misc/magic", "/usr/share/dict/*", "/usr/share/common-licenses/*",
              "/usr/share/publicsuffix/*.dat", "/usr/share/distro-info/*.csv",
              "/usr/share/postgresql/*/*.sql", "/usr/share/postgresql/*/*.txt"],
             4_000, 2_000_000, 4),
    "js": (["/usr/share/javascript/*/*.js", "/usr/share/*/*/*.js"], 8_000, 800_000, 2),
}

# Table-like files made from the machine's own data: (name, argv) pairs
# dealt out in turn like the files above.
MADE = [
    ("packages.csv", ["dpkg-query", "-W", "-f",
                      "${Package},${Version},${Architecture},${Installed-Size},${Priority}\n"]),
    ("packages-status.txt", ["dpkg-query", "-W", "-f",
                             "${db:Status-Abbrev} ${Package;-40} ${Version;-40} ${Installed-Size;8}\n"]),
    ("seq-200000.txt", ["seq", "1", "200000"]),
    ("seq-step7.txt", ["seq", "-w", "1000000", "7", "1300000"]),
    ("usr-bin-listing.txt", ["ls", "-l", "--time-style=full-iso", "/usr/bin"]),
    ("usr-lib-listing.txt", ["ls", "-lR", "--time-style=full-iso", "/usr/lib/python3"]),
    ("od-hex.txt", ["od", "-Ax", "-tx1z", "-N", "400000", "/usr/bin/gzip"]),
    ("od-dec.txt", ["od", "-Ad", "-tu2", "-N", "300000", "/usr/lib/x86_64-linux-gnu/libz.so.1"]),
]


def corpus_hashes(corpus: Path) -> set[str]:
    return {hashlib.sha256(p.read_bytes()).hexdigest() for p in corpus.iterdir() if p.is_file()}


def candidates(patterns: list[str], lo: int, hi: int) -> list[Path]:
    seen: set[Path] = set()
    out = []
    for pat in patterns:
        for name in sorted(glob.glob(pat)):
            p = Path(name)
            if p in seen or p.is_symlink() or not p.is_file():
                continue
            seen.add(p)
            try:
                size = p.stat().st_size
            except OSError:
                continue
            if lo <= size <= hi:
                out.append(p)
    return out


def content(p: Path) -> bytes:
    data = p.read_bytes()
    if p.suffix == ".gz" and "/man/" in str(p):
        data = gzip.decompress(data)
    return data


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default="/work/sets")
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    args = ap.parse_args()
    out = Path(args.out)
    corpus = Path(args.corpus)
    banned = corpus_hashes(corpus) if corpus.is_dir() else set()
    banned_names = {"stdio.h", "DejaVuSerif.ttf", "jquery.js", "libX11.a", "iso_3166-2.xml"}
    sets = {"train": out / "train", "test": out / "test"}
    for d in sets.values():
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)

    for kind, (patterns, lo, hi, per_set) in KINDS.items():
        if per_set == 0:
            continue
        pool = [p for p in candidates(patterns, lo, hi) if p.name not in banned_names
                and not p.name.startswith("libstdc++")]
        if not pool:
            print(f"gather: no {kind} files", file=sys.stderr)
            continue
        # Evenly spaced picks over the sorted pool, dealt to train and test.
        want = min(2 * per_set, len(pool))
        picks = [pool[(2 * i + 1) * len(pool) // (2 * want)] for i in range(want)]
        for i, p in enumerate(picks):
            data = content(p)
            if hashlib.sha256(data).hexdigest() in banned:
                continue
            dest = sets["train" if i % 2 == 0 else "test"]
            name = p.name[:-3] if p.suffix == ".gz" and kind == "man" else p.name
            (dest / f"{kind}-{name}").write_bytes(data)

    for i, (name, argv) in enumerate(MADE):
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if proc.returncode != 0 or not proc.stdout:
            print(f"gather: {argv[0]} gave nothing", file=sys.stderr)
            continue
        dest = sets["train" if i % 2 == 0 else "test"]
        (dest / f"made-{name}").write_bytes(proc.stdout)

    # Small and degenerate inputs, in both sets.
    for d in sets.values():
        (d / "tiny-6.txt").write_bytes(b"hello\n")
        (d / "run-ab.txt").write_bytes(b"ab" * 300_000)
        (d / "noise.bin").write_bytes(hashlib.shake_256(d.name.encode()).digest(200_000))

    for name, d in sets.items():
        files = sorted(d.iterdir())
        total = sum(f.stat().st_size for f in files)
        print(f"{name}: {len(files)} files, {total} bytes in {d}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
