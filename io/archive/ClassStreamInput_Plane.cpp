#include <io/archive/ClassStreamInput.h>

namespace plix
{

ClassStreamInput&
operator>>( ClassStreamInput& stream, ParametricPlane*& plane )
{
  plane = nullptr;
  if ( !stream.Seek( "plane" ) )
    return stream;

  plane = new ParametricPlane;
  double origin[3];
  if ( stream.ReadCoordinateArray( "origin", origin, 3 ) )
    plane->SetOrigin( ParametricPlane::CoordinateVectorType::FromPointer( origin ) );
  plane->SetRho( stream.ReadCoordinate( "rho", 0 ) );
  plane->SetTheta( Units::Degrees( stream.ReadCoordinate( "theta", 0 ) ) );
  plane->SetPhi( Units::Degrees( stream.ReadCoordinate( "phi", 0 ) ) );
  // A value that is not a number has been refused; a plane with a default in its place is not the file's.
  if ( stream.HasRefusal() )
    {
      delete plane;
      plane = nullptr;
    }
  return stream;
}

} // namespace plix
