/*
 * Looks up and copies single meta information entries without ever inserting a key that was
 * absent.
 */
#include <base/image/MetaInformationObject.h>

namespace plix
{

const std::string&
MetaInformationObject::GetMetaInfo( const std::string& key, const std::string& defaultValue ) const
{
  const auto it = m_MetaInformation.find( key );
  // The reference points into the map or to the caller's default, and lasts no longer than that.
  return ( it != m_MetaInformation.end() ) ? it->second : defaultValue;
}

void
MetaInformationObject::CopyMetaInfo( const MetaInformationObject& other, const std::string& key )
{
  const auto it = other.m_MetaInformation.find( key );
  if ( it != other.m_MetaInformation.end() )
    m_MetaInformation[key] = it->second;
}

} // namespace plix
