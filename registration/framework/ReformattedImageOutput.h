#pragma once

#include <base/image/UniformVolume.h>

#include <string>

namespace plix
{

/// Writes the reformatted floating image of a registration command line and tells whether it arrived.
///
/// The image writers report their errors without returning them, so a command line that must not report a lost
/// image as a success checks for a fresh file at the path instead. Never instantiated.
class ReformattedImageOutput
{
public:
  /// Writes the image with VolumeIO (format from the path, an optional format word before a colon). False, after
  /// an "ERROR: " line naming what was lost and the path, when no file written since the call began is found
  /// there (with or without ".gz").
  static bool Write( const UniformVolume& image, const std::string& path, const char* what = "reformatted floating image" );
};

} // namespace plix
