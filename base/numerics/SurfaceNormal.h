#pragma once

#include <base/numerics/FixedVector.h>

namespace plix
{

/// Normal of the plane spanned by two vectors: their cross product, not normalised.
class SurfaceNormal
{
public:
  typedef FixedVector<3, double> SpaceVectorType;

  SurfaceNormal( const SpaceVectorType& u, const SpaceVectorType& v )
  {
    m_Normal[0] = u[1] * v[2] - u[2] * v[1];
    m_Normal[1] = u[2] * v[0] - u[0] * v[2];
    m_Normal[2] = u[0] * v[1] - u[1] * v[0];
  }

  const SpaceVectorType& Get() const { return m_Normal; }

private:
  SpaceVectorType m_Normal;
};

} // namespace plix
