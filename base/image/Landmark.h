#pragma once

#include <base/numerics/FixedVector.h>

#include <istream>
#include <ostream>
#include <string>

namespace plix
{

/// A named point in the physical coordinates of one image.
class Landmark
{
public:
  typedef FixedVector<3, double> SpaceVectorType;

  /// Empty name; the location is left uninitialised, as for every fixed-size vector.
  Landmark() {}

  Landmark( const std::string& name, const SpaceVectorType& location ) : m_Name( name ), m_Location( location ) {}

  std::string m_Name;
  SpaceVectorType m_Location;
};

/// The three coordinates, each followed by a blank, then a blank, the name and a line end.
std::ostream& operator<<( std::ostream& stream, const Landmark& landmark );

/// Three numbers, then the rest of the line as the name. The blanks the writer puts between the coordinates and
/// the name are dropped, so that a written and re-read landmark keeps its name. A line that does not begin with
/// three numbers sets the stream's fail state.
std::istream& operator>>( std::istream& stream, Landmark& landmark );

} // namespace plix
