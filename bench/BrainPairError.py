#!/usr/bin/python3
"""Error of a recovered transformation against the known deformation of the brain pair, computed independently of
plix: the B-spline warps are evaluated here from their archives with numpy, the images read with nibabel.

  BrainPairError.py REFERENCE OUTDIR check
      checks that OUTDIR/floating.nii.gz is the reference pulled through OUTDIR/truth.xform (cubic interpolation,
      background outside the reference); exit code 1 when it is not.
  BrainPairError.py REFERENCE OUTDIR plix RESULT_DIRECTORY
      error of the B-spline warp in RESULT_DIRECTORY/registration.gz (a bendreg result archive).
  BrainPairError.py REFERENCE OUTDIR field DEFORMATION_FIELD
      error of a displacement field on the reference grid whose vectors are in LPS physical space (as transformix
      writes them), interpolated linearly.

Prints "mean M mm, 95th percentile P mm over N brain voxels", as plix_brainpair error does, over the same voxels:
every second voxel y of the floating image along each axis whose known position U(y) in the reference is brain.
"""

import gzip
import re
import sys

import nibabel
import numpy
from scipy import ndimage


def read_text(path):
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rt') as stream:
        return stream.read()


def read_spline_warp(path):
    """Grid dimensions, domain and absolute control-point positions (z, y, x, coordinate) of the first
    "spline_warp" section of a typed-stream archive."""
    text = read_text(path)
    body = text[text.index('spline_warp {'):]
    dims = numpy.array([int(v) for v in re.search(r'\n\s*dims ([-\d. ]+)', body).group(1).split()])
    domain = numpy.array([float(v) for v in re.search(r'\n\s*domain ([-\d.e ]+)', body).group(1).split()])
    if re.search(r'\n\s*absolute (\w+)', body).group(1) != 'yes':
        sys.exit('ERROR: %s holds relative control-point coefficients, which this check does not read' % path)
    values = re.search(r'coefficients ([-\d.e+\s]+)', body).group(1).split()
    coefficients = numpy.array([float(v) for v in values])
    if coefficients.size != 3 * numpy.prod(dims):
        sys.exit('ERROR: %s holds %d coefficients for a %s grid' % (path, coefficients.size, dims))
    return dims, domain, coefficients.reshape(dims[2], dims[1], dims[0], 3)


def cubic_bspline_weights(t):
    return numpy.stack([(1 - t) ** 3 / 6, (3 * t ** 3 - 6 * t ** 2 + 4) / 6, (-3 * t ** 3 + 3 * t ** 2 + 3 * t + 1) / 6,
                        t ** 3 / 6], axis=-1)


def apply_spline_warp(warp, points):
    """Uniform cubic B-spline with control point k at (k - 1) spacings from the domain origin; the cells are clamped
    to the grid, so the outermost pieces extrapolate."""
    dims, domain, coefficients = warp
    u = points / (domain / (dims - 3))
    cell = numpy.clip(numpy.floor(u), 0, dims - 4).astype(int)
    weights = [cubic_bspline_weights(u[:, axis] - cell[:, axis]) for axis in range(3)]
    result = numpy.zeros_like(points)
    for k in range(4):
        for j in range(4):
            for i in range(4):
                w = weights[0][:, i] * weights[1][:, j] * weights[2][:, k]
                result += w[:, None] * coefficients[cell[:, 2] + k, cell[:, 1] + j, cell[:, 0] + i]
    return result


def main():
    if len(sys.argv) < 4 or sys.argv[3] not in ('check', 'plix', 'field') or (sys.argv[3] != 'check' and len(sys.argv) < 5):
        sys.exit(__doc__)
    reference_image = nibabel.load(sys.argv[1])
    reference = numpy.asarray(reference_image.dataobj, dtype=float)
    spacing = numpy.array(reference_image.header.get_zooms()[:3], dtype=float)
    if not numpy.allclose(reference_image.affine[:3, :3], numpy.diag(spacing)):
        sys.exit('ERROR: the reference must be stored in RAS order without rotation')
    truth = read_spline_warp(sys.argv[2] + '/truth.xform')
    dims = numpy.array(reference.shape)

    if sys.argv[3] == 'check':
        floating = numpy.asarray(nibabel.load(sys.argv[2] + '/floating.nii.gz').dataobj, dtype=float)
        index = numpy.stack(numpy.meshgrid(*[numpy.arange(0, n, 3) for n in dims], indexing='ij'), -1).reshape(-1, 3)
        pulled = ndimage.map_coordinates(reference, (apply_spline_warp(truth, index * spacing) / spacing).T, order=3,
                                         mode='constant', cval=0.0)
        difference = numpy.abs(numpy.clip(numpy.rint(pulled), 0, None) - floating[tuple(index.T)])
        print('floating image against the reference pulled through the known deformation: mean difference %.3f, '
              'largest %.1f (intensities up to %.0f)' % (difference.mean(), difference.max(), reference.max()))
        return 0 if difference.mean() < 0.01 * reference.max() else 1

    # The floating voxels y (every second one) whose known reference position x = U(y) holds brain.
    index = numpy.stack(numpy.meshgrid(*[numpy.arange(0, n, 2) for n in dims], indexing='ij'), -1).reshape(-1, 3)
    y = index * spacing
    x = apply_spline_warp(truth, y)
    nearest = numpy.rint(x / spacing).astype(int)
    inside = numpy.all((nearest >= 0) & (nearest < dims), axis=1)
    value = numpy.zeros(len(x))
    value[inside] = reference[tuple(nearest[inside].T)]
    brain = value > 0
    x, y = x[brain], y[brain]

    if sys.argv[3] == 'plix':
        mapped = apply_spline_warp(read_spline_warp(sys.argv[4] + '/registration.gz'), x)
    else:
        # A vector image: grid axes first, then the three components.
        field = numpy.asarray(nibabel.load(sys.argv[4]).dataobj, dtype=float).reshape(tuple(dims) + (3,))
        lps = numpy.stack([ndimage.map_coordinates(field[..., c], (x / spacing).T, order=1, mode='nearest') for c in range(3)], -1)
        # Both images share one image-to-physical matrix, so a physical displacement is one in grid coordinates;
        # LPS and RAS differ in the sign of the first two axes.
        mapped = x + lps * numpy.array([-1.0, -1.0, 1.0])

    errors = numpy.sort(numpy.linalg.norm(mapped - y, axis=1))
    print('mean %.3f mm, 95th percentile %.3f mm over %d brain voxels' % (errors.mean(), errors[len(errors) * 95 // 100],
                                                                          len(errors)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
