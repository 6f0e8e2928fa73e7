#pragma once

#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>
#include <registration/multichannel/MultiChannelRegistrationFunctionalBase.h>
#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

namespace plix
{

/// The multi-channel registration archive: a "registration" section with "reference_channel_count", one
/// "reference_channel" path per reference channel, "floating_channel_count", one "floating_channel" path per
/// floating channel, and the transformation section (read: "affine_xform"; written: "spline_warp", which holds its
/// initial affine transformation).
///
/// The counts come from a file and are not trusted: a side is read up to its first missing key, and a negative count
/// reads no channel. Paths are handed to the volume reader as stored, so a relative path is taken from the working
/// directory.
class MultiChannelRegistrationArchive
{
public:
  /// Reads the channels into the functional through its virtual add operations, so that the metric's preparation
  /// and channel limit apply, and the affine transformation into affineXform. A channel image that cannot be read
  /// ends the program in the volume reader; a missing or damaged transformation, a count that is not an integer and a
  /// channel path that is not quoted end it (ExitException with code 1) after an "ERROR: " line. A channel whose grid
  /// differs from its side's first channel throws the functional's plix::Exception.
  static void Read( ClassStreamInput& stream, MultiChannelRegistrationFunctionalBase& functional, AffineXform& affineXform );

  /// Writes the channel paths ("FILESYSTEM_PATH", empty for a channel without one) and the warp.
  static void Write( ClassStreamOutput& stream, const MultiChannelRegistrationFunctionalBase& functional, const SplineWarpXform& warp );
};

/// The archive of an affine multi-channel registration into an affine functional.
template <class TMetricFunctional>
ClassStreamInput&
operator>>( ClassStreamInput& stream, AffineMultiChannelRegistrationFunctional<TMetricFunctional>& functional )
{
  MultiChannelRegistrationArchive::Read( stream, functional, functional.GetTransformation() );
  return stream;
}

/// The result of a nonrigid multi-channel registration.
template <class TMetricFunctional>
ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>& functional )
{
  MultiChannelRegistrationArchive::Write( stream, functional, functional.GetTransformation() );
  return stream;
}

} // namespace plix
