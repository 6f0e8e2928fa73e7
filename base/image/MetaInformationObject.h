#pragma once

#include <map>
#include <string>

namespace plix
{

/// Key-value strings carried by every grid, volume and transformation: the facts readers, writers and
/// reorientation pass along (orientation, coordinate space, the file an object came from).
///
/// An absent key and a key with an empty value are different states.
class MetaInformationObject
{
public:
  MetaInformationObject() = default;
  MetaInformationObject( const MetaInformationObject& ) = default;
  MetaInformationObject& operator=( const MetaInformationObject& ) = default;
  virtual ~MetaInformationObject() = default;

  /// The stored value, or defaultValue when the key is absent.
  const std::string& GetMetaInfo( const std::string& key, const std::string& defaultValue = "" ) const;

  /// Insert the key, or replace its value.
  void SetMetaInfo( const std::string& key, const std::string& value ) { m_MetaInformation[key] = value; }

  /// Whether the key is present, also with an empty value.
  bool MetaKeyExists( const std::string& key ) const { return m_MetaInformation.find( key ) != m_MetaInformation.end(); }

  /// Replace all entries by a copy of the other object's.
  void CopyMetaInfo( const MetaInformationObject& other ) { m_MetaInformation = other.m_MetaInformation; }

  /// Take one key's value from the other object when it has the key; otherwise keep this object's entry.
  void CopyMetaInfo( const MetaInformationObject& other, const std::string& key );

protected:
  std::map<std::string, std::string> m_MetaInformation;
};

} // namespace plix
