#pragma once

#include <base/xform/AffineXform.h>

namespace plix
{

class UniformVolume;

/// The reverse of TransformChangeToSpaceAffine: re-expresses an affine transformation between physical
/// coordinates of an anatomical space as one between the image coordinates of two volumes (reference to
/// floating).
class TransformChangeFromSpaceAffine
{
public:
  /// With a space code both volumes are taken in that space; without one each in the space its file stored it in
  /// ("SPACE_ORIGINAL"). The volumes are only read. A singular image-to-physical matrix of the floating volume
  /// throws FixedSquareMatrix::SingularMatrixException, for the caller to report.
  TransformChangeFromSpaceAffine( const AffineXform& xform, const UniformVolume& reference, const UniformVolume& floating,
                                  const char* forceSpace = nullptr );

  const AffineXform& GetTransformation() const { return m_NewXform; }

  /// The transformation re-expressed in the standard space and marked so ("SPACE"), with both volumes taken in
  /// the space the transformation's own "SPACE" names: that is the frame its numbers count in (an ITK file's are
  /// "LPS" whatever the images were stored in). Without a space of its own each volume's stored space is used.
  /// Throws as the constructor does.
  static AffineXform InStandardSpace( const AffineXform& xform, const UniformVolume& reference, const UniformVolume& floating );

private:
  AffineXform m_NewXform;
};

} // namespace plix
