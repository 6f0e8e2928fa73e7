#pragma once

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace plix
{
namespace Testing
{

/// A brain made exactly symmetric, and the same brain turned and shifted, written once per test program by
/// nibabel and SciPy (independent of the library) as float NIfTI files of 4 mm voxels.
///
/// "symmetric.nii" is a brain template block-averaged to 4 mm, cropped to the brain with a margin and averaged
/// with its own x-flip: its mirror plane is the grid's middle plane along x, through its centre of mass.
/// "rotated.nii" is that volume turned by 4 degrees about z around its centre of mass and shifted by 3 mm along x
/// (cubic interpolation): its mirror plane has the normal (cos 4, sin 4, 0) and passes through the shifted centre.
class SymmetryPlaneTestImages
{
public:
  static const SymmetryPlaneTestImages& Get()
  {
    static const SymmetryPlaneTestImages images;
    return images;
  }

  std::string GetSymmetricPath() const { return m_Directory / "symmetric.nii"; }
  std::string GetRotatedPath() const { return m_Directory / "rotated.nii"; }

  /// A point on the mirror plane of the rotated volume, in mm.
  double m_RotatedPlanePoint[3] = { 0, 0, 0 };

  /// Grid dimensions of both volumes.
  long long m_Dims[3] = { 0, 0, 0 };

private:
  SymmetryPlaneTestImages()
  {
    const ChildResult result = RunChild( { "/usr/bin/python3", "-c", Script, m_Directory.GetPath() } );
    EXPECT_EQ( result.m_ExitCode, 0 ) << result.m_StdErr;
    std::istringstream values( result.m_StdOut );
    values >> m_RotatedPlanePoint[0] >> m_RotatedPlanePoint[1] >> m_RotatedPlanePoint[2] >> m_Dims[0] >> m_Dims[1] >> m_Dims[2];
  }

  TemporaryDirectory m_Directory;

  static constexpr const char* Script = R"(
import sys, numpy as np, nibabel as nib
from scipy import ndimage
d = sys.argv[1]
a = np.asarray(nib.load('/usr/share/mricron/templates/ch2bet.nii.gz').dataobj, dtype=float)
n = [s // 4 for s in a.shape]
b = a[:4 * n[0], :4 * n[1], :4 * n[2]].reshape(n[0], 4, n[1], 4, n[2], 4).mean(axis=(1, 3, 5))
lo = [np.nonzero(b.max(axis=tuple(j for j in range(3) if j != i)) > 0)[0][0] - 2 for i in range(3)]
hi = [np.nonzero(b.max(axis=tuple(j for j in range(3) if j != i)) > 0)[0][-1] + 3 for i in range(3)]
b = b[max(lo[0], 0):hi[0], max(lo[1], 0):hi[1], max(lo[2], 0):hi[2]]
s = 0.5 * (b + b[::-1])
c = np.array(ndimage.center_of_mass(s))
angle = np.radians(4.0)
rot = np.array([[np.cos(angle), -np.sin(angle), 0], [np.sin(angle), np.cos(angle), 0], [0, 0, 1]])
t = np.array([0.75, 0, 0])
inv = rot.T
r = ndimage.affine_transform(s, inv, offset=c - inv @ (c + t), order=3, mode='constant', cval=0.0)
r[r < 0] = 0
affine = np.diag([4.0, 4.0, 4.0, 1.0])
nib.save(nib.Nifti1Image(s.astype(np.float32), affine), f'{d}/symmetric.nii')
nib.save(nib.Nifti1Image(r.astype(np.float32), affine), f'{d}/rotated.nii')
print(*(4 * (c + t)), *s.shape)
)";
};

} // namespace Testing
} // namespace plix
