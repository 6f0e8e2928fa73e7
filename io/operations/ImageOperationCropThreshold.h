#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Cut the volume to the bounding box of the voxels whose value is at least a threshold, optionally printing
/// the box and the transformation that places the cut volume back into the uncut one.
class ImageOperationCropThreshold : public ImageOperation
{
public:
  /// With writeRegion the box is printed as "AutoCrop x0,y0,z0,x1,y1,z1" (lower corner inclusive, upper corner
  /// exclusive); with writeXform the translation by the box's lower corner in physical coordinates is printed as
  /// a typed-stream archive of an affine transformation. Both go to the standard output stream.
  explicit ImageOperationCropThreshold( const double threshold, const bool writeRegion = false, const bool writeXform = false )
      : m_Threshold( threshold ), m_WriteRegion( writeRegion ), m_WriteXform( writeXform )
  {}

  ~ImageOperationCropThreshold() override = default;

  /// Sets the box, searched within the volume's crop region, as the given volume's crop region, which it keeps,
  /// and returns a new volume cut to it. When no voxel reaches the threshold the program ends
  /// (plix::ExitException, code 1) after an error line.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// \name Creators with the threshold.
  /// @{
  static void New( const double threshold ) { Append( new ImageOperationCropThreshold( threshold, false, false ) ); }
  static void NewWriteRegion( const double threshold ) { Append( new ImageOperationCropThreshold( threshold, true, false ) ); }
  static void NewWriteXform( const double threshold ) { Append( new ImageOperationCropThreshold( threshold, false, true ) ); }
  /// @}

private:
  double m_Threshold;
  bool m_WriteRegion;
  bool m_WriteXform;
};

} // namespace plix
