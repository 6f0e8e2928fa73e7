#!/usr/bin/env bash
# Runs the main job of the toolkit, a nonrigid registration, on a real image pair: the 1 mm brain template of
# Debian's mricron-data as reference, and a copy of it moved by a known smooth deformation and a small affine
# transformation as floating image. Prints how far the floating image is from the reference before and after the
# registration, as the error of the mapping against the known deformation inside the brain.
set -euo pipefail
build_dir=${1:-build}
reference=/usr/share/mricron/templates/ch2bet.nii.gz

for program in "$build_dir/apps/bendreg" "$build_dir/bench/plix_brainpair"; do
  if [ ! -x "$program" ]; then
    echo "ERROR: $program is not built; run 'make build' first." >&2
    exit 1
  fi
done
if [ ! -r "$reference" ]; then
  echo "ERROR: the brain template $reference is missing; install the Debian package mricron-data." >&2
  exit 1
fi

out=$build_dir/demo
rm -rf "$out"
mkdir -p "$out"

echo "INFO: making the floating image: the brain template deformed by a known smooth warp (up to about 6 mm) and a small affine"
"$build_dir/bench/plix_brainpair" make "$reference" "$out"

# Options for a quick run on a 1 mm brain: a 40 mm control-point grid refined once to 20 mm, images resampled to
# 8 and 4 mm, steps from 8 mm down to 0.25 mm.
echo "INFO: registering with bendreg (under a minute on two cores)"
start=$(date +%s)
"$build_dir/apps/bendreg" --grid-spacing 40 --grid-refine 1 --sampling 4 --coarsest 8 --max-stepsize 8 --min-stepsize 0.25 \
  --omit-original-data -o "$out/result.list" --write-reformatted "$out/reformatted.nii" --write-itk-xform "$out/result.tfm" \
  "$reference" "$out/floating.nii"
end=$(date +%s)

echo
echo "Outputs in $out: result.list (result archive), reformatted.nii.gz (floating image in reference space), result.tfm (ITK)"
echo "Registration took $((end - start)) s."
echo "Error of the mapping against the known deformation, inside the brain:"
echo -n "  before registration: "
"$build_dir/bench/plix_brainpair" error "$reference" "$out"
echo -n "  after registration:  "
"$build_dir/bench/plix_brainpair" error "$reference" "$out" "$out/result.list"
