#!/usr/bin/env bash
# The csdinstall demo: makes a demo product image at service level LCP003
# and a demo CSD at level LCP007 (its files packed with `csdkit pack`, its
# level file, a list with copied TRIVANOS and PROJECTS entries), puts the
# stand-in MORVEX and QUILBEX programs on PATH, runs csdinstall from the
# CSD's directory with the image's directory typed at the prompt, and then
# shows that the image holds the new files with the CSD files' time stamps.
#
# Usage: demo/run-demo.sh [BUILD_DIR]   (default: build; `make demo` builds it)
# Everything it makes goes under BUILD_DIR/demo-run, remade on every run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
csdkit="$build/tools/csdkit"
csdinstall="$build/tools/csdinstall"
for program in "$csdkit" "$csdinstall"; do
  if [ ! -x "$program" ]; then
    echo "run-demo: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

say() { printf '\n== %s\n' "$*"; }

tools="$build/demo"
for program in "$tools/make-level" "$tools/MORVEX" "$tools/QUILBEX"; do
  if [ ! -x "$program" ]; then
    echo "run-demo: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

work="$build/demo-run"
rm -rf "$work"
image="$work/image"
csd="$work/csd"
new="$work/new"  # the CSD's files before packing
mkdir -p "$image" "$csd" "$new"

# A header of a few thousand generated lines, in an old and a new version.
header() {
  seq 1 "$1" | sed "s|.*|#define QOR_LIMIT_& (&L * $2)  /* generated limit & */|"
}

say "Making a demo product image at service level LCP003 in $image"
mkdir -p "$image/QORCPP/DLL" "$image/QORCPP/TRIVANOS" "$image/QORCPP/BIN" \
  "$image/QORCPP/INCLUDE" "$image/QORCPP/LIB" "$image/SAMPLES/PROJECTS"
echo "exit library" >"$image/QORCPP/DLL/EXIT.DLL"
"$tools/make-level" "$image/QORCPP/TRIVANOS/TRIVANOS.CT4" LCP003 "demo product, service level 3"
echo "old compiler" >"$image/QORCPP/BIN/QCC.EXE"
header 2000 3 >"$image/QORCPP/INCLUDE/LIMITS.H"
echo "old runtime" >"$image/QORCPP/LIB/RUNTIME.LIB"
printf 'project hello\nsource hello.cpp\n' >"$image/SAMPLES/PROJECTS/HELLO.PRJ"
printf 'QCC.EXE=3.0.0\nRUNTIME.LIB=3.0.0\nLIMITS.H=3.0.0\n' >"$image/KELDO.PKG"
find "$image" -type f | sort | sed "s|^$image/|  |"

say "Making a demo CSD at service level LCP007 in $csd"
# New versions: two real binaries stand in for the compiler and its runtime.
mkdir -p "$new/QORCPP/BIN" "$new/QORCPP/INCLUDE" "$new/QORCPP/LIB"
cp "$csdkit" "$new/QORCPP/BIN/QCC.EXE"
cp "$tools/make-level" "$new/QORCPP/LIB/RUNTIME.LIB"
header 6000 7 >"$new/QORCPP/INCLUDE/LIMITS.H"
packed=(QORCPP/BIN/QCC.EXE QORCPP/INCLUDE/LIMITS.H QORCPP/LIB/RUNTIME.LIB)
copied=(QORCPP/TRIVANOS/TRIVANOS.CT4 SAMPLES/PROJECTS/HELLO.PRJ)
for f in "${packed[@]}"; do
  mkdir -p "$csd/$(dirname "$f")"
  "$csdkit" pack "$new/$f" "$csd/$f"
  printf '  %-30s %9d bytes packed into %9d\n' "$f" "$(stat -c %s "$new/$f")" "$(stat -c %s "$csd/$f")"
done
mkdir -p "$csd/QORCPP/TRIVANOS" "$csd/SAMPLES/PROJECTS"
"$tools/make-level" "$csd/QORCPP/TRIVANOS/TRIVANOS.CT4" LCP007 "demo product, service level 7"
printf 'project hello\nsource hello.cpp\nsource greeting.cpp\n' >"$csd/SAMPLES/PROJECTS/HELLO.PRJ"
printf 'QCC.EXE=3.0.7\nRUNTIME.LIB=3.0.7\nLIMITS.H=3.0.7\nGREETING.CPP=3.0.7\n' >"$csd/FULL.PKG"
# The list as such lists come: CR LF line ends, backslash separators.
for f in QORCPP/BIN/QCC.EXE QORCPP/TRIVANOS/TRIVANOS.CT4 QORCPP/INCLUDE/LIMITS.H \
  SAMPLES/PROJECTS/HELLO.PRJ QORCPP/LIB/RUNTIME.LIB; do
  printf '%s\r\n' "${f//\//\\}"
done >"$csd/service.lst"
# The CSD's files carry the date the CSD was made.
for f in "${packed[@]}" "${copied[@]}"; do touch -d '2001-09-21 10:30:00' "$csd/$f"; done
echo "  service.lst:"
tr -d '\r' <"$csd/service.lst" | sed 's/^/    /'

say "Running csdinstall in $csd, typing $image/ at the prompt"
status=0
(cd "$csd" && printf '%s/\n' "$image" | PATH="$tools:$PATH" "$csdinstall") || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-demo: csdinstall ended with status $status" >&2
  exit 1
fi

say "What the image holds now"
ok=1
printf '  %-30s %-21s %-21s %s\n' file "CSD file's time" "image file's time" contents
stamp() { date -d "@$(stat -c %Y "$1")" '+%Y-%m-%d %H:%M:%S'; }
for f in "${packed[@]}" "${copied[@]}"; do
  if [[ " ${packed[*]} " == *" $f "* ]]; then expected="$new/$f"; else expected="$csd/$f"; fi
  if cmp -s "$expected" "$image/$f"; then contents="new"; else contents="NOT NEW"; ok=0; fi
  [ "$(stat -c %Y "$csd/$f")" = "$(stat -c %Y "$image/$f")" ] || { contents="$contents, STAMP DIFFERS"; ok=0; }
  printf '  %-30s %-21s %-21s %s\n' "$f" "$(stamp "$csd/$f")" "$(stamp "$image/$f")" "$contents"
done
echo "  KELDO.PKG:"
sed 's/^/    /' "$image/KELDO.PKG"
if [ -e "$image/KELDO.OUT" ]; then
  echo "  KELDO.OUT was left behind"
  ok=0
fi

if [ "$ok" -ne 1 ]; then
  echo "run-demo: the image does not hold what the CSD brought" >&2
  exit 1
fi
say "The demo CSD was applied: every file is new and carries the CSD file's time stamp"
