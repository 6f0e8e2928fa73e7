#include <io/archive/ClassStreamOutput.h>

#include <base/numerics/ParametricPlane.h>

namespace plix
{

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const ParametricPlane* plane )
{
  if ( !plane )
    return stream;

  // The symmetry-plane tools write the plane and close the archive, which ends the section.
  stream.Begin( "plane" );
  stream.WriteCoordinateArray( "origin", plane->GetOrigin().begin(), 3, 10 );
  stream.WriteDouble( "rho", plane->GetRho() );
  stream.WriteDouble( "theta", plane->GetTheta().Value() );
  stream.WriteDouble( "phi", plane->GetPhi().Value() );
  stream.WriteCoordinateArray( "normal", plane->GetNormal().begin(), 3, 10 );
  return stream;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const ParametricPlane& plane )
{
  return stream << &plane;
}

} // namespace plix
