/*
 * Manages the bit per parameter that tells optimisers whether it may move. Flags are created on
 * first use, and the value they start with decides what an untouched parameter counts as: active
 * in most setters, inactive when axes are chosen by letter. Bits are numbered like the parameters,
 * so a coordinate's bits lie 3 apart.
 */
#include <base/xform/WarpXform.h>

#include <algorithm>

namespace plix
{

void
WarpXform::EnsureActiveFlags( const bool initial )
{
  // The initial value matters only on creation; existing flags keep their bits.
  if ( !m_ActiveFlags )
    m_ActiveFlags = BitVector::SmartPtr( new BitVector( this->ParamVectorDim(), initial ) );
}

void
WarpXform::SetParametersActive()
{
  this->EnsureActiveFlags( true );
  m_ActiveFlags->Set();
}

void
WarpXform::SetParameterActive( const size_t idx, const bool active )
{
  this->EnsureActiveFlags( true );
  m_ActiveFlags->Set( idx, active );
}

void
WarpXform::SetParameterInactive( const size_t idx )
{
  this->EnsureActiveFlags( true );
  m_ActiveFlags->Reset( idx );
}

void
WarpXform::SetParametersActive( const int axis, const bool active )
{
  this->EnsureActiveFlags( true );
  // Axis 1 visits parameters 1, 4, 7 and so on, the y coordinate of each control point.
  for ( size_t idx = axis; idx < this->ParamVectorDim(); idx += 3 )
    m_ActiveFlags->Set( idx, active );
}

void
WarpXform::SetParametersActive( const char* axes )
{
  // Created before the null test, so a null or empty string on a warp without flags fixes every
  // parameter. It also makes the creation inside the per-axis calls below a no-op, which keeps
  // unnamed axes inactive.
  this->EnsureActiveFlags( false );
  if ( !axes )
    return;

  const char lower[3] = { 'x', 'y', 'z' };
  const char upper[3] = { 'X', 'Y', 'Z' };
  for ( const char* letter = axes; *letter; ++letter )
    for ( int axis = 0; axis < 3; ++axis )
      if ( *letter == lower[axis] || *letter == upper[axis] )
        this->SetParametersActive( axis, true );
}

void
WarpXform::SetParametersActive( const ControlPointRegionType& region )
{
  this->EnsureActiveFlags( true );
  // The region is cut to the grid, so a part outside it is ignored: from -2 to 3 on an axis of 10
  // covers 0 to 2.
  for ( int z = std::max( 0, region.From()[2] ); z < std::min( m_Dims[2], region.To()[2] ); ++z )
    for ( int y = std::max( 0, region.From()[1] ); y < std::min( m_Dims[1], region.To()[1] ); ++y )
      for ( int x = std::max( 0, region.From()[0] ); x < std::min( m_Dims[0], region.To()[0] ); ++x )
        for ( int c = 0; c < 3; ++c )
          m_ActiveFlags->Set( this->GetOffsetFromIndex( x, y, z ) + c );
}

} // namespace plix
