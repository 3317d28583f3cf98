#!/usr/bin/env bash
# The csdinstall demo: makes a demo product image at service level LCP003
# and a tree of the product at level LCP007, makes the CSD from the two with
# `csdkit build --base`, looks into it with `csdkit list`, `csdkit test` and
# `csdkit check` (the dry run against the image), puts the stand-in MORVEX
# and QUILBEX programs on PATH, runs csdinstall from the CSD's directory
# with the image's directory typed at the prompt, and then shows that the
# image holds the new files with the new tree's time stamps.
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
for program in "$tools/MORVEX" "$tools/QUILBEX"; do
  if [ ! -x "$program" ]; then
    echo "run-demo: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

work="$build/demo-run"
rm -rf "$work"
image="$work/image"
csd="$work/csd"
new="$work/new"  # the product at the new level
mkdir -p "$image" "$new"

# A header of a few thousand generated lines, in an old and a new version.
header() {
  seq 1 "$1" | sed "s|.*|#define QOR_LIMIT_& (&L * $2)  /* generated limit & */|"
}

say "Making a demo product image at service level LCP003 in $image"
mkdir -p "$image/QORCPP/DLL" "$image/QORCPP/TRIVANOS" "$image/QORCPP/BIN" \
  "$image/QORCPP/INCLUDE" "$image/QORCPP/LIB" "$image/SAMPLES/PROJECTS"
echo "exit library" >"$image/QORCPP/DLL/EXIT.DLL"
"$csdkit" level --new LCP003 "$image/QORCPP/TRIVANOS/TRIVANOS.CT4" \
  --description "demo product, service level 3" >/dev/null
echo "old compiler" >"$image/QORCPP/BIN/QCC.EXE"
header 2000 3 >"$image/QORCPP/INCLUDE/LIMITS.H"
echo "old runtime" >"$image/QORCPP/LIB/RUNTIME.LIB"
echo "old manual" >"$image/QORCPP/BIN/README.TXT"
printf 'project hello\nsource hello.cpp\n' >"$image/SAMPLES/PROJECTS/HELLO.PRJ"
printf 'QCC.EXE=3.0.0\nRUNTIME.LIB=3.0.0\nLIMITS.H=3.0.0\n' >"$image/KELDO.PKG"
find "$image" -type f | sort | sed "s|^$image/|  |"

say "Making the tree at service level LCP007 in $new"
# The new tree starts as a copy of the image; two real binaries stand in for
# the new compiler and runtime, and one file of the old level is dropped.
cp -a "$image/." "$new/"
cp "$csdkit" "$new/QORCPP/BIN/QCC.EXE"
cp "$csdinstall" "$new/QORCPP/LIB/RUNTIME.LIB"
header 6000 7 >"$new/QORCPP/INCLUDE/LIMITS.H"
rm "$new/QORCPP/BIN/README.TXT"
printf 'project hello\nsource hello.cpp\nsource greeting.cpp\n' >"$new/SAMPLES/PROJECTS/HELLO.PRJ"
# The new level file: the image's own, copied at the new level text.
"$csdkit" level "$image/QORCPP/TRIVANOS/TRIVANOS.CT4" LCP007 "$new/QORCPP/TRIVANOS/TRIVANOS.CT4" |
  sed 's/^/  /'
# The new files carry the date the CSD was made.
for f in QORCPP/BIN/QCC.EXE QORCPP/LIB/RUNTIME.LIB QORCPP/INCLUDE/LIMITS.H \
  QORCPP/TRIVANOS/TRIVANOS.CT4 SAMPLES/PROJECTS/HELLO.PRJ; do
  touch -d '2001-09-21 10:30:00' "$new/$f"
done

say "csdkit build --base $image $new $csd"
"$csdkit" build --base "$image" "$new" "$csd"
printf 'QCC.EXE=3.0.7\nRUNTIME.LIB=3.0.7\nLIMITS.H=3.0.7\nGREETING.CPP=3.0.7\n' >"$csd/FULL.PKG"
echo "  service.lst:"
tr -d '\r' <"$csd/service.lst" | sed 's/^/    /'

say "csdkit list $csd"
"$csdkit" list "$csd"

say "csdkit test $csd"
PATH="$tools:$PATH" "$csdkit" test "$csd"

say "csdkit check $csd $image/"
PATH="$tools:$PATH" "$csdkit" check "$csd" "$image/"

# A second copy of the image at LCP003, for csdkit apply after the installer.
kept="$work/kept"
cp -a "$image" "$kept"

say "Running csdinstall in $csd, typing $image/ at the prompt"
status=0
(cd "$csd" && printf '%s/\n' "$image" | PATH="$tools:$PATH" "$csdinstall") || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-demo: csdinstall ended with status $status" >&2
  exit 1
fi

say "What the image holds now"
ok=1
printf '  %-30s %-21s %-21s %s\n' file "new tree's time" "image file's time" contents
stamp() { date -d "@$(stat -c %Y "$1")" '+%Y-%m-%d %H:%M:%S'; }
while IFS= read -r f; do
  f=${f%$'\r'}
  f=${f//\\//}
  if cmp -s "$new/$f" "$image/$f"; then contents="new"; else contents="NOT NEW"; ok=0; fi
  [ "$(stat -c %Y "$new/$f")" = "$(stat -c %Y "$image/$f")" ] || { contents="$contents, STAMP DIFFERS"; ok=0; }
  printf '  %-30s %-21s %-21s %s\n' "$f" "$(stamp "$new/$f")" "$(stamp "$image/$f")" "$contents"
done <"$csd/service.lst"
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
say "The demo CSD was applied: every file it lists is new and carries the new tree's time stamp"

say "csdkit apply $csd $kept (the same CSD, all or nothing, with a backup)"
PATH="$tools:$PATH" "$csdkit" apply -v --log "$work/apply.log" "$csd" "$kept"
for f in QORCPP/BIN/QCC.EXE QORCPP/INCLUDE/LIMITS.H KELDO.PKG; do
  cmp -s "$image/$f" "$kept/$f" || { echo "run-demo: apply and csdinstall differ in $f" >&2; exit 1; }
done
echo "  apply left the same files as csdinstall; its log:"
sed 's/^/    /' "$work/apply.log"

say "csdkit status $kept"
"$csdkit" status "$kept"

say "csdkit rollback $kept"
"$csdkit" rollback "$kept"
"$csdkit" status "$kept"
cmp -s "$kept/QORCPP/BIN/QCC.EXE" "$new/QORCPP/BIN/QCC.EXE" &&
  { echo "run-demo: rollback left the new compiler in place" >&2; exit 1; }
echo "  the image is back at LCP003"
