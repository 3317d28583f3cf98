#!/bin/sh
# Pack and expand benchmark over ../shared/corpus, against gzip, xz and zstd.
#   bench/run.sh [BUILD_DIR] [bench.py options]
# BUILD_DIR defaults to build/ (a Release build with tools/csdkit).
set -e
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ $# -gt 0 ] && shift
exec python3 "$here/bench.py" --build "$build" "$@"
