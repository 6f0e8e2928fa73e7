#pragma once

#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>

#include <string>

namespace plix
{

/// B-spline warps in ITK's plain-text transform file format, as a B-spline deformable transform (index 0) that
/// ITK reads with the affine transform of index 1 as its bulk transform: a point y of the reference image's
/// physical space maps to bulk( y ) plus the B-spline displacement at y, both in "LPS" space.
///
/// Written so that ITK maps every point of the warp's domain as the warp does between the two volumes' physical
/// spaces: the control-point grid is placed through the reference volume's image-to-physical matrix in "LPS"
/// (origin, spacing and direction), the coefficients are the control points' displacements from the warp's
/// initial affine transformation, expressed in the floating volume's "LPS" axes and stored as ITK stores them
/// (all x components, then all y, then all z), and the bulk transform is the initial affine transformation
/// carried into "LPS". The bulk block is left out only where it is the identity: the warp has no initial affine
/// transformation and both volumes have the same image-to-physical matrix. Never instantiated.
class SplineWarpXformITKIO
{
public:
  /// Writes the file, creating missing folders and replacing an existing file only once written whole. False after
  /// an "ERROR: " line when the file cannot be opened or written. A singular image-to-physical matrix of the
  /// reference ends the program with exit code 1, before anything is written.
  static bool Write( const std::string& path, const SplineWarpXform& splineWarp, const UniformVolume& reference,
                     const UniformVolume& floating );
};

} // namespace plix
