#pragma once

#include <base/numerics/Matrix4x4.h>
#include <base/numerics/Vector.h>

#include <cmath>

namespace plix
{

/// The affine matrix of the older parameter order, for archives written under it: the same 15 parameters, but a
/// point is scaled, rotated and then sheared, with the shears above the diagonal. With all shears zero it equals
/// Matrix4x4::Compose.
template <class T = double> class CompatibilityMatrix4x4 : public Matrix4x4<T>
{
public:
  typedef Matrix4x4<T> Superclass;

  CompatibilityMatrix4x4( const Vector<T>& params, const bool logScaleFactors )
  {
    Superclass& m = *this;
    m = Superclass::RotationFromAngles( params.GetElements() + 3 );
    for ( int i = 0; i < 3; ++i )
      {
        const T scale = logScaleFactors ? std::exp( params[6 + i] ) : params[6 + i];
        for ( int j = 0; j < 3; ++j )
          m[i][j] *= scale;
      }

    for ( int i = 2; i >= 0; --i )
      {
        typename Superclass::Superclass shear = Superclass::Identity();
        shear[i / 2][i % 2 + i / 2 + 1] = params[9 + i];
        m *= shear;
      }

    this->SetTranslationAboutCenter( params.GetElements() );
  }
};

} // namespace plix
