#pragma once

#include <base/xform/XformList.h>

#include <string>
#include <vector>

namespace plix
{

/// Transformation chains from command-line words. Never instantiated.
class XformListIO
{
public:
  /// The accuracy (mm) to which the iterative inverses of lists made here are found. An exact zero would be
  /// reached almost nowhere, so that an inverted warp or polynomial would map almost no point.
  static constexpr double InversionAccuracy = XformList::DefaultInversionAccuracy;

  /// A list of the named transformation files in order, each read through XformIO; "-i" or "--inverse" marks
  /// the one following word (always taken as a path) as inverted. Every failure (a marker with nothing after it,
  /// a file that is missing, unsupported, holds no transformation, has a singular matrix or an unsupported
  /// polynomial degree) ends the program with exit code 1 after a message.
  static XformList MakeFromStringList( const std::vector<std::string>& words );
};

} // namespace plix
