#!/usr/bin/env python3
"""How csdinstall's time grows with the size of the list and of its folders.

Makes its own CSDs: an image at service level LCP003 holding FILES small
files spread over FOLDERS folders, a new tree in which every one of them
differs, and the CSD `csdkit build --base` makes from the two (the new level
file last, a FULL.PKG for the package step). Then csdinstall applies each CSD
to a fresh copy of the image, with the demo's stand-in MORVEX and QUILBEX on
PATH, and the wall time of the install alone is reported, in all and per
entry. The files lie under --work, on the disk being measured: the
installer flushes every file it replaces, so a RAM disk would hide most of
the cost.

Usage:
  bench/install_scale.py [--build DIR] [--work DIR] [--installer PATH]
                         [CASE ...]
CASE is FILES/FOLDERS (default: 1000/10 100000/100 2000/20). --installer
measures another csdinstall binary (an older one, for a before-and-after
figure) with the same CSDs.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, **kw):
    result = subprocess.run(argv, **kw)
    if result.returncode != 0:
        sys.exit(f"install_scale: {' '.join(argv[:3])} ... ended with {result.returncode}")
    return result


def content(i, version):
    # Small, distinct, a little repetitive: what a CSD of headers carries.
    line = f"#define QOR_ITEM_{i} ({i}L * {version})  /* level {version} */\n"
    return (line * (1 + i % 5)).encode()


def make_trees(work, csdkit, files, folders):
    image = os.path.join(work, "image")
    new = os.path.join(work, "new")
    csd = os.path.join(work, "csd")
    for d in (image, new, csd):
        shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(image, "QORCPP", "DLL"))
    os.makedirs(os.path.join(image, "QORCPP", "TRIVANOS"))
    with open(os.path.join(image, "QORCPP", "DLL", "EXIT.DLL"), "w") as f:
        f.write("exit library\n")
    run([csdkit, "level", "--new", "LCP003",
         os.path.join(image, "QORCPP", "TRIVANOS", "TRIVANOS.CT4")], stdout=subprocess.DEVNULL)
    with open(os.path.join(image, "KELDO.PKG"), "w") as f:
        f.write("QCC.EXE=3.0.0\n")
    for k in range(folders):
        os.makedirs(os.path.join(image, "DATA", f"D{k:03d}"))
    for i in range(files):
        with open(os.path.join(image, "DATA", f"D{i % folders:03d}", f"F{i:06d}.H"), "wb") as f:
            f.write(content(i, 3))
    shutil.copytree(image, new, symlinks=True)
    for i in range(files):
        with open(os.path.join(new, "DATA", f"D{i % folders:03d}", f"F{i:06d}.H"), "wb") as f:
            f.write(content(i, 7))
    run([csdkit, "level", os.path.join(image, "QORCPP", "TRIVANOS", "TRIVANOS.CT4"), "LCP007",
         os.path.join(new, "QORCPP", "TRIVANOS", "TRIVANOS.CT4")], stdout=subprocess.DEVNULL)
    run([csdkit, "build", "-q", "--base", image, new, csd], stdout=subprocess.DEVNULL)
    with open(os.path.join(csd, "FULL.PKG"), "w") as f:
        f.write("QCC.EXE=3.0.7\n")
    return image, csd


def install(installer, tools, image, csd, scratch, wrap):
    target = scratch
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(image, target, symlinks=True)
    subprocess.run(["sync"])
    env = dict(os.environ, PATH=tools + ":/usr/bin:/bin")
    env.pop("ZANTOR", None)
    start = time.monotonic()
    result = subprocess.run(wrap.split() + [installer], cwd=csd, input=(target + "/\n").encode(), env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if result.returncode != 0 or b"installed successfully" not in result.stdout:
        sys.exit(f"install_scale: {installer} failed ({result.returncode}): "
                 f"{result.stderr.decode(errors='replace')[-500:]}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--installer", default=None)
    parser.add_argument("--wrap", default="",
                        help="a command to run the installer under (e.g. 'strace -c -f -o F')")
    parser.add_argument("cases", nargs="*", default=["1000/10", "100000/100", "2000/20"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    csdkit = os.path.join(build, "tools", "csdkit")
    installer = os.path.abspath(args.installer or os.path.join(build, "tools", "csdinstall"))
    tools = os.path.join(build, "demo")
    for program in (csdkit, installer, os.path.join(tools, "QUILBEX")):
        if not os.access(program, os.X_OK):
            sys.exit(f"install_scale: {program} is missing; build first")
    work = os.path.abspath(args.work or os.path.join(build, "install-scale"))
    os.makedirs(work, exist_ok=True)

    print(f"{'entries':>8} {'folders':>7} {'seconds':>9} {'ms/entry':>9}  {installer}")
    for case in args.cases:
        files, folders = (int(x) for x in case.split("/"))
        where = os.path.join(work, f"{files}-{folders}")
        os.makedirs(where, exist_ok=True)
        image, csd = make_trees(where, csdkit, files, folders)
        entries = files + 1  # the level file
        seconds = install(installer, tools, image, csd, os.path.join(where, "target"), args.wrap)
        print(f"{entries:>8} {folders:>7} {seconds:>9.2f} {1000 * seconds / entries:>9.3f}",
              flush=True)
        shutil.rmtree(where, ignore_errors=True)


if __name__ == "__main__":
    main()
