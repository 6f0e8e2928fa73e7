#pragma once

#include <io/operations/ImageOperation.h>

#include <base/numerics/TypedArray.h>

#include <string>

namespace plix
{

/// Match the intensities of the volume to those of a reference image: by their cumulative histograms, or by
/// their mean and standard deviation.
class ImageOperationMatchIntensities : public ImageOperation
{
public:
  typedef ImageOperationMatchIntensities Self;

  enum Mode
  {
    /// Cumulative histogram matching with 1024 bins.
    MATCH_HISTOGRAMS = 0,
    /// A linear map that gives the volume the reference's mean and standard deviation.
    MATCH_MEAN_SDEV = 1
  };

  /// Reads the reference image; one that cannot be read ends the program (plix::ExitException, code 1).
  ImageOperationMatchIntensities( const Mode mode, const std::string& referencePath );

  ~ImageOperationMatchIntensities() override = default;

  /// Maps the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creators with the reference image path.
  static void NewMatchHistograms( const char* referencePath ) { Append( new Self( MATCH_HISTOGRAMS, referencePath ) ); }
  static void NewMatchMeanSDev( const char* referencePath ) { Append( new Self( MATCH_MEAN_SDEV, referencePath ) ); }

private:
  Mode m_Mode;

  /// The reference image's voxels.
  TypedArray::SmartPtr m_ReferenceData;
};

} // namespace plix
