#pragma once

#include <base/image/UniformVolume.h>

#include <cmath>
#include <cstddef>
#include <numbers>

namespace plix
{

/// Step of one symmetry-plane parameter (rho, theta, phi, origin) for a step of mmStep millimetres. An angle step
/// turns the plane about the origin so that the far corners of the volume, at distance R from its centre, move by
/// about mmStep / 2: mmStep * 90 / (pi R) degrees.
inline double
SymmetryPlaneParamStep( const UniformVolume& volume, const size_t index, const double mmStep )
{
  if ( index == 1 || index == 2 )
    {
      const double radius
          = 0.5
            * std::sqrt( volume.m_Size[0] * volume.m_Size[0] + volume.m_Size[1] * volume.m_Size[1] + volume.m_Size[2] * volume.m_Size[2] );
      return mmStep * 90 / ( std::numbers::pi * radius );
    }
  return mmStep;
}

} // namespace plix
