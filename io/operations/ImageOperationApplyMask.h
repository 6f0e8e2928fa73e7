#pragma once

#include <io/operations/ImageOperation.h>

#include <string>

namespace plix
{

/// Make padding every voxel where a mask image is 0 or padding.
class ImageOperationApplyMask : public ImageOperation
{
public:
  /// A mask from ReadMaskFile.
  explicit ImageOperationApplyMask( const UniformVolume::SmartPtr& maskVolume ) : m_MaskVolume( maskVolume ) {}

  ~ImageOperationApplyMask() override = default;

  /// Masks the volume in place. A mask in another orientation than the volume is first reoriented to the
  /// volume's (a volume without "IMAGE_ORIENTATION" counts as in the standard orientation), and the operation
  /// keeps the reoriented mask. A mask whose dimensions then differ from the volume's ends the process with
  /// exit code 1 after an error line.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// The mask image of a file, read in the standard orientation: 1 where the image is not 0 and not padding,
  /// else 0; with inversion the other way round. Unsigned 8-bit values without padding. A file that cannot be
  /// read ends the process with exit code 1 after an error line.
  static UniformVolume::SmartPtr ReadMaskFile( const char* path, const bool invert = false );

  /// Creators with the mask file path: masking by the image's non-zero voxels, or by its zero and padding voxels.
  static void New( const char* path ) { Append( new ImageOperationApplyMask( ReadMaskFile( path, false ) ) ); }
  static void NewInverse( const char* path ) { Append( new ImageOperationApplyMask( ReadMaskFile( path, true ) ) ); }

private:
  UniformVolume::SmartPtr m_MaskVolume;
};

} // namespace plix
