#pragma once

#include <base/image/UniformVolume.h>

#include <string>

namespace plix
{

/// The grid of a header with the layout of Analyze 7.5, which NIfTI-1 keeps: dim and pixdim arrays of eight
/// entries, the first three grid axes read.
class AnalyzeFamilyGrid
{
public:
  /// Whether a volume can be built from the grid; one line says what is wrong when not. A fourth dimension
  /// beyond a single volume is dropped after a warning.
  static bool Check( const short dims[8], const float pixdim[8], const std::string& path );

  /// The volume of the grid without data; spacings lose their sign, which only the matrices carry.
  static UniformVolume::SmartPtr MakeVolume( const short dims[8], const float pixdim[8] );
};

} // namespace plix
