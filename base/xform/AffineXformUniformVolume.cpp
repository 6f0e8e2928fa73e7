/*
 * Tabulates an affine mapping per grid axis at construction, so that mapping a grid point later
 * only sums three table entries.
 */
#include <base/xform/AffineXformUniformVolume.h>

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>

namespace plix
{

AffineXformUniformVolume::AffineXformUniformVolume( const UniformVolume& volume, const AffineXform& xform )
{
  const SpaceVectorType origin = xform.Apply( SpaceVectorType( 0.0 ) );

  std::vector<SpaceVectorType>* const tables[3] = { &m_AxisX, &m_AxisY, &m_AxisZ };
  for ( int axis = 0; axis < 3; ++axis )
    {
      SpaceVectorType unit( 0.0 );
      unit[axis] = 1.0;
      // The difference drops the translation: if the origin maps to (5, 0, 0) and the x unit to
      // (7, 0, 0), the direction is (2, 0, 0).
      const SpaceVectorType direction = xform.Apply( unit ) - origin;

      std::vector<SpaceVectorType>& table = *tables[axis];
      table.resize( volume.GetDims()[axis] );
      for ( size_t i = 0; i < table.size(); ++i )
        table[i] = ( volume.Deltas()[axis] * i ) * direction;
    }

  // Added to one table only, so that a sum of one entry per axis contains the translation once.
  for ( SpaceVectorType& z : m_AxisZ )
    z += origin;
}

void
AffineXformUniformVolume::GetTransformedGrid( SpaceVectorType& v, const int idxX, const int idxY, const int idxZ ) const
{
  // Grouped as in the rows, so that a point and the same point of a row agree bit for bit.
  v = m_AxisX[idxX] + ( m_AxisY[idxY] + m_AxisZ[idxZ] );
}

void
AffineXformUniformVolume::GetTransformedGridRow( SpaceVectorType* const v, const size_t numPoints, const int idxX, const int idxY,
                                                 const int idxZ ) const
{
  const SpaceVectorType yz = m_AxisY[idxY] + m_AxisZ[idxZ];
  // Indices are not checked: idxX + numPoints must not exceed the x dimension.
  for ( size_t n = 0; n < numPoints; ++n )
    v[n] = yz + m_AxisX[idxX + n];
}

} // namespace plix
