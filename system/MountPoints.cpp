#include <system/MountPoints.h>

#include <system/StrUtility.h>

#include <cstdlib>

namespace plix
{

std::string
MountPoints::Translate( const std::string& path )
{
  const char* rules = getenv( "PLIX_MOUNTPOINTS" );
  if ( !rules )
    rules = getenv( "ZEV_MOUNTPOINTS" );
  if ( !rules )
    return path;

  std::string result = path;
  for ( const std::string& rule : StrSplit( rules, "," ) )
    {
      const size_t equals = rule.find( '=' );
      if ( equals == std::string::npos )
        continue;

      const std::string search = rule.substr( 0, equals );
      const std::string replace = rule.substr( equals + 1 );
      if ( search.empty() || search == "^" )
        continue;

      if ( search[0] == '^' )
        {
          // Anchored to the start of the path as given. Earlier rules may have changed the start of the result;
          // it is only rewritten while it still begins with the prefix, so no other text is cut away.
          const std::string prefix = search.substr( 1 );
          if ( path.starts_with( prefix ) && result.starts_with( prefix ) )
            result.replace( 0, prefix.size(), replace );
        }
      else
        {
          result = StrReplace( result, search, replace );
        }
    }
  return result;
}

} // namespace plix
