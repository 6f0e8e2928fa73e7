/*
 * Writes and reads a landmark as one line of text, with the name last so that it may contain
 * blanks.
 */
#include <base/image/Landmark.h>

namespace plix
{

std::ostream&
operator<<( std::ostream& stream, const Landmark& landmark )
{
  return stream << landmark.m_Location << " " << landmark.m_Name << "\n";
}

std::istream&
operator>>( std::istream& stream, Landmark& landmark )
{
  if ( !( stream >> landmark.m_Location ) )
    return stream;

  std::string name;
  std::getline( stream, name );
  const size_t first = name.find_first_not_of( " \t" );
  // A line with only blanks after the coordinates gives an empty name.
  landmark.m_Name = ( first == std::string::npos ) ? std::string() : name.substr( first );
  return stream;
}

} // namespace plix
