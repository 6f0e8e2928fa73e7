/*
 * Writes landmark pairs as tab-separated text and reads them back by formatted extraction, which
 * skips the tabs as white space.
 */
#include <base/image/LandmarkPair.h>

namespace plix
{

std::ostream&
operator<<( std::ostream& stream, const LandmarkPair& pair )
{
  return stream << pair.m_Location << "\t" << pair.m_TargetLocation << "\t" << pair.m_Name << std::endl;
}

std::istream&
operator>>( std::istream& stream, LandmarkPair& pair )
{
  return stream >> pair.m_Location >> pair.m_TargetLocation >> pair.m_Name;
}

} // namespace plix
