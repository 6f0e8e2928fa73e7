#pragma once

#include <base/numerics/FixedVector.h>

#include <cstddef>

namespace plix
{

class AffineXform;
class ParametricPlane;
class UniformVolume;

/// Where every grid index of a volume lands under an affine transformation (or the reflection on a plane), per
/// axis: grid point (i, j, k) lands at (*this)[0][i] + (*this)[1][j] + (*this)[2][k]. The affine functionals
/// visit a whole grid with three table reads and two additions per voxel instead of a matrix product.
///
/// The transformed grid origin sits in the z table, so the x and y tables start at zero. Every table is monotone
/// per component (each entry is the index times the spacing times a fixed step, rounded), which VolumeClipping's
/// index ranges rely on.
///
/// Built once per transformation and read-only afterwards, so any number of tasks may read it at once.
class TransformedVolumeAxes
{
public:
  typedef TransformedVolumeAxes Self;
  typedef FixedVector<3, double> SpaceVectorType;

  /// The grid-frame positions of the volume's grid points under the transformation (none: untransformed), minus
  /// the origin when given, divided component-wise by the deltas when given. With a second volume's offset and
  /// spacing as origin and deltas the entries are that volume's fractional grid indices.
  TransformedVolumeAxes( const UniformVolume& volume, const AffineXform* xform = nullptr, const double* deltas = nullptr,
                         const double* origin = nullptr );

  /// The same for the reflection on a plane; with deltas the entries are divided component-wise by them.
  TransformedVolumeAxes( const UniformVolume& volume, const ParametricPlane& mirrorPlane, const double* deltas = nullptr );

  ~TransformedVolumeAxes();

  TransformedVolumeAxes( const Self& ) = delete;
  Self& operator=( const Self& ) = delete;

  /// The table of one axis (0, 1 or 2), one entry per grid index along it.
  const SpaceVectorType* operator[]( const size_t axis ) const { return m_Hash[axis]; }

  /// Grid dimensions: the lengths of the three tables.
  const FixedVector<3, int>& GetDims() const { return m_Dims; }

protected:
  /// Allocates and fills the tables: entry i of axis a is (i * spacing a) times the span vector of that axis, and
  /// the z table adds the origin V.
  void MakeHash( const UniformVolume& volume, const SpaceVectorType& origin, const SpaceVectorType& deltaX, const SpaceVectorType& deltaY,
                 const SpaceVectorType& deltaZ );

private:
  SpaceVectorType* m_Hash[3] = { nullptr, nullptr, nullptr };
  FixedVector<3, int> m_Dims;

  void FreeHash();
};

} // namespace plix
