/*
 * Writes a spline warp as one section, through PutWarp for both operators. The initial affine
 * transformation goes inside that section, where the reader searches for it among the children.
 */
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/SplineWarpXform.h>

namespace plix
{

ClassStreamOutput&
ClassStreamOutput::PutWarp( const WarpXform& warp )
{
  // Tested before Begin, so that an unsupported warp leaves no empty section behind.
  if ( !dynamic_cast<const SplineWarpXform*>( &warp ) )
    {
      this->Fail( STATUS_ARGUMENT );
      return *this;
    }

  this->Begin( "spline_warp" );
  if ( warp.GetInitialAffineXform() )
    *this << *warp.GetInitialAffineXform();

  Xform::ParameterVectorType coefficients;
  warp.GetParamVector( coefficients );
  const int numberOfParameters = static_cast<int>( warp.ParamVectorDim() );
  // Tells the reader that the coefficients are positions, to which it must not add the grid.
  this->WriteBool( "absolute", true );
  this->WriteIntArray( "dims", warp.m_Dims.begin(), 3, 10 );
  this->WriteCoordinateArray( "domain", warp.m_Domain.begin(), 3, 10 );
  this->WriteCoordinateArray( "origin", warp.m_Offset.begin(), 3, 10 );
  this->WriteCoordinateArray( "coefficients", coefficients.GetElements(), numberOfParameters, 3 );
  // The key is optional: without it the reader sets no flags.
  if ( warp.GetActiveFlags() )
    this->WriteBoolArray( "active", warp.GetActiveFlags()->GetBitVector(), numberOfParameters, 30 );
  this->End();
  return *this;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const WarpXform* warpXform )
{
  if ( warpXform )
    stream.PutWarp( *warpXform );
  return stream;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const SplineWarpXform& splineWarp )
{
  return stream.PutWarp( splineWarp );
}

} // namespace plix
