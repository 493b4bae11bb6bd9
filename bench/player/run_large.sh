#!/bin/sh
# objpreview against f3d on a large binary STL, whole processes in turn (objpreview, f3d,
# objpreview, ...): wall seconds and peak resident memory of each run as /usr/bin/time -v gives
# them, then the medians and their ratios.
#
#   bench/player/run_large.sh BUILD_DIR TRIANGLES [RUNS]
#   bench/player/run_large.sh build/release 5000000 7
#
# f3d (Debian's package) draws headless at 64 x 64 under xvfb-run with Mesa's software renderer.
set -eu
build=$1 triangles=$2 runs=${3:-5}
here=$(dirname "$0")
work=${TMPDIR:-/tmp}/updb-large-bench
mkdir -p "$work"
model="$work/torus-$triangles.stl"
[ -f "$model" ] || python3 "$here/make_torus_stl.py" "$triangles" "$model"
objpreview="$build/tools/objpreview/objpreview"

measure() {  # name command...: appends "wall_s peak_kib" to $work/name.txt
  name=$1
  shift
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt"
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$wall $peak" >>"$work/$name.txt"
}

rm -f "$work/objpreview.txt" "$work/f3d.txt"
i=0
while [ "$i" -lt "$runs" ]; do
  measure objpreview "$objpreview" "$model" "$work/preview.bmp"
  LIBGL_ALWAYS_SOFTWARE=1 measure f3d xvfb-run -a f3d --output="$work/f3d.png" --resolution=64,64 "$model"
  i=$((i + 1))
done

median() {  # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ow=$(median "$work/objpreview.txt" 1) op=$(median "$work/objpreview.txt" 2)
fw=$(median "$work/f3d.txt" 1) fp=$(median "$work/f3d.txt" 2)
echo "$triangles triangles, median of $runs runs each"
echo "objpreview: $ow s, $((op / 1024)) MiB peak"
echo "f3d:        $fw s, $((fp / 1024)) MiB peak"
awk -v a="$ow" -v b="$fw" -v c="$op" -v d="$fp" 'BEGIN { printf "ratio: wall %.2f, peak memory %.2f\n", a / b, c / d }'
