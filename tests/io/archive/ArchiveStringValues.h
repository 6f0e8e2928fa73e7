#pragma once

#include <io/archive/TypedStreamInput.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// Every value of a repeated string key in a section of an archive (the top level when the section is empty), in
/// file order; a named section that the archive lacks is a test failure.
inline std::vector<std::string>
ArchiveStringValues( const std::string& path, const std::string& section, const std::string& key )
{
  TypedStreamInput stream( path );
  std::vector<std::string> values;
  EXPECT_TRUE( stream.IsValid() ) << path;
  if ( !section.empty() && !stream.Seek( section ) )
    {
      ADD_FAILURE() << "no section " << section << " in " << path;
      return values;
    }
  for ( std::optional<std::string> value = stream.ReadString( key ); value; value = stream.ReadString( key, std::nullopt, true ) )
    values.push_back( *value );
  return values;
}

} // namespace Testing
} // namespace plix
