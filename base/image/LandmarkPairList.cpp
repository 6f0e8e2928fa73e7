/*
 * Builds landmark pairs by matching names across two lists, and writes them out.
 */
#include <base/image/LandmarkPairList.h>

namespace plix
{

void
LandmarkPairList::AddLandmarkLists( const LandmarkList& sourceList, const LandmarkList& targetList )
{
  for ( const Landmark& source : sourceList )
    {
      // Each lookup starts from the front, so source landmarks sharing a name all get the same
      // target.
      const auto target = targetList.FindByName( source.m_Name );
      if ( target != targetList.end() )
        this->push_back( LandmarkPair( source, target->m_Location, -1, true ) );
    }
}

std::ostream&
operator<<( std::ostream& stream, const LandmarkPairList& list )
{
  for ( const LandmarkPair& pair : list )
    stream << pair;
  return stream;
}

} // namespace plix
