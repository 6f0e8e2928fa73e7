#pragma once

#include <io/image/Study.h>
#include <io/image/StudyImageSet.h>
#include <io/image/VolumeFromSlices.h>

namespace plix
{

/// The volume of a study: the slice files of a study image set read as DICOM images and assembled, any other
/// study read through the volume reader.
class VolumeFromStudy : private VolumeFromSlices
{
public:
  /// Relative tolerance of the slice spacing.
  explicit VolumeFromStudy( const double tolerance = 0 ) : VolumeFromSlices( tolerance ) {}

  ~VolumeFromStudy() override = default;

  /// Null for no study, and after an "ERROR: volume assembly failed in directory" line when the slices of a
  /// study image set cannot be assembled.
  static UniformVolume::SmartPtr Read( const Study* study, const double tolerance = 0 );

  /// The slices of the set assembled in list order; null when a file cannot be read as a DICOM image or a check
  /// fails (after an "ERROR: " line naming the file and the check).
  UniformVolume::SmartPtr AssembleVolume( const StudyImageSet* study );
};

} // namespace plix
