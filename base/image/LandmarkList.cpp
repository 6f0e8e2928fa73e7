/*
 * Writes and reads landmark lists by repeating the single-landmark operators.
 */
#include <base/image/LandmarkList.h>

namespace plix
{

std::ostream&
operator<<( std::ostream& stream, const LandmarkList& list )
{
  for ( const Landmark& landmark : list )
    stream << landmark;
  return stream;
}

std::istream&
operator>>( std::istream& stream, LandmarkList& list )
{
  while ( !stream.eof() )
    {
      Landmark landmark;
      // Reading past the last line also ends here, so a fail state afterwards is normal.
      if ( !( stream >> landmark ) )
        break;
      list.push_back( landmark );
    }
  return stream;
}

} // namespace plix
