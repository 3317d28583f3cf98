#!/bin/sh
# Pack and expand benchmark over ../shared/corpus, against gzip, xz and zstd.
#   bench/run.sh [BUILD_DIR] [bench.py options]
# BUILD_DIR defaults to build/ (a Release build with tools/csdkit).
#
# Sizes on other data: bench/gather_sets.py gathers a training and a test set
# of everyday files from this machine (outside the repository, /work/sets by
# default); bench/compare.py DIR... gives the per-file sizes at levels 1, 6, 9
# next to gzip -9, xz -6 and zstd -19, each stream checked by expanding it;
# bench/cpu_ratio.py DIR gives the CPU time of -6 next to gzip -9 over
# interleaved rounds.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ $# -gt 0 ] && shift
exec python3 "$here/bench.py" --build "$build" "$@"
