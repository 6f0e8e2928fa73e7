#pragma once

#include <base/image/UniformVolume.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/base/xform/SplineWarpTestHelpers.h>

namespace plix
{
namespace Testing
{

/// A smoothly deformed B-spline warp on top of an affine transformation, with control points every spacing
/// millimetres over the box from the origin to the far corner of the reference volume (whose offset lies in it).
inline SplineWarpXform::SmartPtr
MakeDeformedWarp( const UniformVolume& reference, const AffineXform& initial, const double spacing, const unsigned int seed,
                  const double amplitude )
{
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( reference.m_Offset + reference.m_Size, spacing, &initial ) );
  Perturb( *warp, seed, amplitude );
  return warp;
}

} // namespace Testing
} // namespace plix
