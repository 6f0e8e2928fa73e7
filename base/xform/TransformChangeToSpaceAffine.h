#pragma once

#include <base/xform/AffineXform.h>

namespace plix
{

class UniformVolume;

/// Re-expresses an affine transformation between the image coordinates of two volumes (grid index times spacing,
/// reference to floating) as one between physical coordinates of a named anatomical space, as foreign
/// transformation files store them.
class TransformChangeToSpaceAffine
{
public:
  /// With a space code both volumes are taken in that space; without one each in the space its file stored it in
  /// ("SPACE_ORIGINAL"). The volumes are only read. A singular image-to-physical matrix of the reference ends the
  /// program with exit code 1 after an error message.
  TransformChangeToSpaceAffine( const AffineXform& xform, const UniformVolume& reference, const UniformVolume& floating,
                                const char* forceSpace = nullptr );

  const AffineXform& GetTransformation() const { return m_NewXform; }

private:
  AffineXform m_NewXform;
};

} // namespace plix
