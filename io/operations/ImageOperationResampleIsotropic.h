#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Resample the volume to isotropic voxels over the same extent.
class ImageOperationResampleIsotropic : public ImageOperation
{
public:
  /// Without the exact flag the spacing is adjusted per axis so that whole steps fill the extent; with it the
  /// spacing is exactly the voxel size.
  ImageOperationResampleIsotropic( const double resolution, const bool exact = false ) : m_Resolution( resolution ), m_Exact( exact ) {}

  ~ImageOperationResampleIsotropic() override = default;

  /// A new, resampled volume.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creators with the voxel size, finite and larger than 0; any other value ends the process with exit code 1
  /// after an error line.
  static void New( const double resolution ) { Append( new ImageOperationResampleIsotropic( CheckedResolution( resolution ), false ) ); }
  static void NewExact( const double resolution )
  {
    Append( new ImageOperationResampleIsotropic( CheckedResolution( resolution ), true ) );
  }

private:
  double m_Resolution;
  bool m_Exact;

  static double CheckedResolution( const double resolution );
};

} // namespace plix
