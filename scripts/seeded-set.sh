#!/bin/bash
# Renders a fixed set of seeded pictures and swarm dumps with a built glimvex,
# so that two builds can be compared byte for byte:
#   scripts/seeded-set.sh BUILD_DIR OUT_DIR            writes the set
#   scripts/seeded-set.sh BUILD_DIR OUT_DIR REF_DIR    writes it and compares it with REF_DIR
# The set: every level of detail, the three sprites, four window shapes, both
# renderers (or any given in GLIMVEX_RENDERERS), a photograph and the test pattern.
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
ref=${3:-}
bin=$build/host/glimvex
photo=/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg
[[ -f $photo ]] || { echo "seeded-set: $photo is missing (package python-matplotlib-data)" >&2; exit 1; }
mkdir -p "$out"
# A private settings and runtime folder, so that nothing stored changes a picture.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run HOME=$home
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

render() {  # name, options...
  local name=$1
  shift
  "$bin" --headless --seed 7 --frames 60 "$@" --output "$out/$name.png" --dump-swarm "$out/$name.tsv" \
    >/dev/null 2>"$out/$name.log" || { echo "seeded-set: $name failed:" >&2; cat "$out/$name.log" >&2; exit 1; }
  rm -f "$out/$name.log"
}

for renderer in ${GLIMVEX_RENDERERS:-batched per-bug}; do
  r=(--renderer "$renderer")
  for level in 0 1 2 3 4; do
    render "$renderer-detail$level" "${r[@]}" --camera "$photo" --size 640x360 --detail "$level" --sprite bug
  done
  for sprite in bug circle square; do
    render "$renderer-$sprite" "${r[@]}" --camera "$photo" --size 480x480 --detail 2 --sprite "$sprite"
  done
  for size in 320x240 1280x720 200x600 901x333; do
    render "$renderer-shape$size" "${r[@]}" --camera "$photo" --size "$size" --detail 1
  done
  render "$renderer-keep-aspect" "${r[@]}" --camera "$photo" --size 901x333 --detail 1 --keep-aspect
  render "$renderer-test-pattern" "${r[@]}" --camera test --size 640x480 --detail 3 --sprite circle
done

if [[ -n $ref ]]; then
  status=0
  for f in "$ref"/*; do
    name=${f##*/}
    if ! cmp -s "$f" "$out/$name"; then
      echo "seeded-set: $name differs from $ref" >&2
      status=1
    fi
  done
  ((status == 0)) && echo "seeded-set: all $(ls "$ref" | wc -l) files identical to $ref"
  exit $status
fi
echo "seeded-set: $(ls "$out" | wc -l) files in $out"
