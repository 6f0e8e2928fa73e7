/*
 * Turns a volume's grid and a transformation into three lookup tables, one per grid axis. Both
 * constructors map the grid origin and the points one unit along each axis, take differences to
 * get the axis steps, and convert origin and steps to target grid units on request. MakeHash then
 * multiplies the steps out over the grid, and the destructor releases the tables through FreeHash.
 */
#include <base/image/TransformedVolumeAxes.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/ParametricPlane.h>
#include <base/xform/AffineXform.h>

#include <system/InternalCheck.h>
#include <system/Memory.h>

#include <algorithm>

namespace plix
{

namespace
{

TransformedVolumeAxes::SpaceVectorType
TransformedVolumeAxesUnit( const int axis )
{
  TransformedVolumeAxes::SpaceVectorType unit( 0.0 );
  unit[axis] = 1;
  return unit;
}

/// The origin and axis steps in units of the target grid's spacings, when there is a target grid.
void
TransformedVolumeAxesToGridUnits( const double* deltas, TransformedVolumeAxes::SpaceVectorType& v,
                                  TransformedVolumeAxes::SpaceVectorType ( &steps )[3] )
{
  if ( !deltas )
    return;
  // Division is by component of the target frame, not by source axis: with deltas (2, 4, 1) a step
  // (1, 1, 0) becomes (0.5, 0.25, 0).
  const TransformedVolumeAxes::SpaceVectorType scale = TransformedVolumeAxes::SpaceVectorType::FromPointer( deltas );
  for ( int axis = 0; axis < 3; ++axis )
    steps[axis] /= scale;
  v /= scale;
}

} // namespace

TransformedVolumeAxes::TransformedVolumeAxes( const UniformVolume& volume, const AffineXform* xform, const double* deltas,
                                              const double* origin )
{
  SpaceVectorType v = volume.m_Offset;
  SpaceVectorType steps[3];
  for ( int axis = 0; axis < 3; ++axis )
    steps[axis] = volume.m_Offset + TransformedVolumeAxesUnit( axis );

  // The steps are still absolute points here, so they pass through the whole transformation like
  // the origin. Its translation cancels in the subtraction that follows.
  if ( xform )
    {
      v = xform->Apply( v );
      for ( int axis = 0; axis < 3; ++axis )
        steps[axis] = xform->Apply( steps[axis] );
    }

  // The images of the unit steps along the axes; an affine map sends every further step the same way.
  for ( int axis = 0; axis < 3; ++axis )
    steps[axis] -= v;

  // Only the position shifts, since the steps are already differences. This has to come before the
  // division by the deltas, because the origin is a location and not a count of cells.
  if ( origin )
    v -= SpaceVectorType::FromPointer( origin );

  TransformedVolumeAxesToGridUnits( deltas, v, steps );

  this->MakeHash( volume, v, steps[0], steps[1], steps[2] );
}

TransformedVolumeAxes::TransformedVolumeAxes( const UniformVolume& volume, const ParametricPlane& mirrorPlane, const double* deltas )
{
  SpaceVectorType v = volume.m_Offset;
  mirrorPlane.MirrorInPlace( v );

  SpaceVectorType steps[3];
  // Differences of mirrored points keep only the direction change. For the plane x = 5 and offset
  // 0, the origin lands at x = 10 and the unit point at x = 9, so the x step is -1 and that table
  // descends.
  for ( int axis = 0; axis < 3; ++axis )
    {
      steps[axis] = volume.m_Offset + TransformedVolumeAxesUnit( axis );
      mirrorPlane.MirrorInPlace( steps[axis] );
      steps[axis] -= v;
    }

  TransformedVolumeAxesToGridUnits( deltas, v, steps );

  this->MakeHash( volume, v, steps[0], steps[1], steps[2] );
}

TransformedVolumeAxes::~TransformedVolumeAxes() { this->FreeHash(); }

void
TransformedVolumeAxes::FreeHash()
{
  for ( int dim = 0; dim < 3; ++dim )
    {
      Memory::ArrayC::Delete( m_Hash[dim] );
      // A null pointer keeps a later call from releasing the same table twice.
      m_Hash[dim] = nullptr;
    }
}

void
TransformedVolumeAxes::MakeHash( const UniformVolume& volume, const SpaceVectorType& origin, const SpaceVectorType& deltaX,
                                 const SpaceVectorType& deltaY, const SpaceVectorType& deltaZ )
{
  this->FreeHash();

  for ( int dim = 0; dim < 3; ++dim )
    {
      m_Dims[dim] = static_cast<int>( volume.GetDims()[dim] );
      // At least one entry, so that an empty axis still gets a table and a failed allocation stays recognisable.
      m_Hash[dim] = Memory::ArrayC::Allocate<SpaceVectorType>( std::max<size_t>( 1, m_Dims[dim] ) );
      PLIX_INTERNAL_CHECK( this->m_Hash[dim] != nullptr );
    }

  const SpaceVectorType* const spans[3] = { &deltaX, &deltaY, &deltaZ };
  for ( int dim = 0; dim < 3; ++dim )
    {
      const double spacing = volume.m_Delta[dim];
      // Each entry is computed from its index instead of by adding up steps, so rounding errors do
      // not build up along the axis. With spacing 0.5 and step (2, 0, 0), entry 3 is (3, 0, 0).
      for ( int idx = 0; idx < m_Dims[dim]; ++idx )
        m_Hash[dim][idx] = ( idx * spacing ) * *spans[dim];
    }

  // The origin goes into one table only, because a lookup sums one entry from each and would
  // otherwise count it more than once.
  for ( int idx = 0; idx < m_Dims[2]; ++idx )
    m_Hash[2][idx] += origin;
}

} // namespace plix
