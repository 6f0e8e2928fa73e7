/*
 * Copies the control point positions and removes the initial affine transformation from them,
 * leaving m_Parameters untouched. The caller owns the returned array.
 */
#include <base/xform/SplineWarpXform.h>

#include <system/Memory.h>

#include <algorithm>
#include <new>

namespace plix
{

double*
SplineWarpXform::GetPureDeformation( const bool includeScale ) const
{
  const size_t numberOfParameters = this->ParamVectorDim();
  double* points = Memory::ArrayC::Allocate<double>( numberOfParameters );
  // A null pointer counts as failure only if there was something to allocate.
  if ( !points && numberOfParameters )
    throw std::bad_alloc();
  std::copy( m_Parameters, m_Parameters + numberOfParameters, points );

  if ( !m_InitialAffineXform )
    return points;

  AffineXform::SmartPtr inverse;
  try
    {
      inverse = AffineXform::SmartPtr( m_InitialAffineXform->MakeInverse() );
    }
  catch ( ... )
    {
      // The array is a raw pointer, so it must be released by hand before the exception goes on.
      Memory::ArrayC::Delete( points );
      throw;
    }

  if ( includeScale )
    {
      // Unit factors, whichever way the inverse stores its scales.
      const double unit = inverse->GetUseLogScaleFactors() ? 0.0 : 1.0;
      // With its scales neutralised the inverse no longer undoes the initial scaling, which
      // therefore stays in the result.
      inverse->SetScales( unit, unit, unit );
    }

  for ( size_t n = 0; n < m_NumberOfControlPoints; ++n )
    {
      const SpaceVectorType p = inverse->Apply( SpaceVectorType::FromPointer( points + 3 * n ) );
      std::copy( p.begin(), p.end(), points + 3 * n );
    }
  return points;
}

} // namespace plix
