#pragma once

namespace plix
{

/// How the values of an array are to be read.
enum DataClass
{
  DATACLASS_GREY = 0,
  DATACLASS_LABEL = 1,
  DATACLASS_UNKNOWN = 2
};

/// Names of the data classes in code order, terminated by a null entry.
extern const char* const DataClassString[4];

/// Data class of an exact, case-sensitive name; DATACLASS_UNKNOWN for null and for names not recognised.
DataClass StringToDataClass( const char* dataClassStr );

/// Name of a data class; the name of DATACLASS_UNKNOWN for any code outside the enumeration.
const char* DataClassToString( const DataClass dataClass );

} // namespace plix
