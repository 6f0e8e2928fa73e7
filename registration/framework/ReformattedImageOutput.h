#pragma once

#include <base/image/UniformVolume.h>

#include <string>

namespace plix
{

/// Writes the reformatted floating image of a registration command line and tells whether it arrived, with a line
/// that names what was lost, so that a command line never reports a lost image as a success. Never instantiated.
class ReformattedImageOutput
{
public:
  /// Writes the image with VolumeIO (format from the path, an optional format word before a colon). False, after
  /// the writer's own message and an "ERROR: " line naming what was lost and the path, when it was not written.
  static bool Write( const UniformVolume& image, const std::string& path, const char* what = "reformatted floating image" );
};

} // namespace plix
