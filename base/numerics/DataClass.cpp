/*
 * Translates between data class codes and names through one table, whose order must match the
 * enumeration values.
 */
#include <base/numerics/DataClass.h>

#include <cstring>

namespace plix
{

const char* const DataClassString[4] = { "grey", "label", "unknown", nullptr };

DataClass
StringToDataClass( const char* dataClassStr )
{
  if ( !dataClassStr )
    return DATACLASS_UNKNOWN;

  for ( int idx = 0; DataClassString[idx]; ++idx )
    {
      // The position found is the code itself: "label" matches at index 1, which is
      // DATACLASS_LABEL.
      if ( !strcmp( dataClassStr, DataClassString[idx] ) )
        return static_cast<DataClass>( idx );
    }

  return DATACLASS_UNKNOWN;
}

const char*
DataClassToString( const DataClass dataClass )
{
  switch ( dataClass )
    {
    case DATACLASS_GREY:
    case DATACLASS_LABEL:
      return DataClassString[dataClass];
    // Keeps a code such as 7 from indexing past the table.
    default:
      return DataClassString[DATACLASS_UNKNOWN];
    }
}

} // namespace plix
