#pragma once

#include <base/image/UniformVolume.h>

#include <string>

namespace plix
{

/// Whether an image can take part in a registration at all. An image without two distinct finite values has no
/// structure for any similarity measure to follow, and a grid without a positive finite spacing and at least two
/// grid points along every axis gives the trilinear interpolation no cell and the B-spline warp an empty domain:
/// either way every level would run and end where it started. Never instantiated.
class RegistrationImageCheck
{
public:
  /// Why the grid cannot be registered, as a phrase about "it"; empty when it can.
  static std::string DescribeUnusableGrid( const UniformVolume& volume );

  /// Why the grid or the data inside the crop region cannot be registered; empty when they can.
  static std::string DescribeUnusable( const UniformVolume& volume );

  /// Ends the program (ExitException with code 1) after "ERROR: <image> cannot be registered: <why>" when the
  /// volume is not usable. The image is named by the caller, such as "reference image /data/ref.nii".
  static void RequireUsable( const UniformVolume& volume, const std::string& image );

  /// The same for a grid whose data are not registered, such as a template given without its data.
  static void RequireUsableGrid( const UniformVolume& volume, const std::string& image );
};

} // namespace plix
