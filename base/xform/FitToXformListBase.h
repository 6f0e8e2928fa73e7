#pragma once

#include <base/image/ImageTemplate.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVector.h>
#include <base/xform/XformList.h>

#include <vector>

namespace plix
{

/// The common start of the fits that replace a chain of transformations by a simpler one: the chain sampled once
/// at every grid point of a reference volume, as target positions or displacements, with a mask of the grid points
/// at which the chain could be evaluated. Derived fits read the field and the mask.
class FitToXformListBase
{
public:
  typedef FixedVector<3, double> SpaceVectorType;
  typedef ImageTemplate<SpaceVectorType> FieldType;

  /// Maps the grid location of every grid point of the volume (only its geometry is used) through the chain.
  /// Absolute keeps the images, otherwise each image minus its grid location is kept. Grid points the chain cannot
  /// map (outside the domain of a forward entry, or without an inverse for an inverted one) are marked invalid.
  FitToXformListBase( const UniformVolume& volume, const XformList& xformList, const bool absolute );

  /// The sampled field on the reference volume's geometry, x fastest, then y, then z. Elements whose mask entry is
  /// false hold no defined value.
  const FieldType& GetXformField() const { return *m_XformField; }

  /// True where the field element holds a sampled value.
  const std::vector<bool>& GetXformValidAt() const { return m_XformValidAt; }

protected:
  FieldType::SmartPtr m_XformField;
  std::vector<bool> m_XformValidAt;
};

} // namespace plix
