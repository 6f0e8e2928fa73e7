#pragma once

#include <io/operations/ImageOperation.h>

#include <base/image/Region.h>

namespace plix
{

/// Cut the volume to an index region.
class ImageOperationCropRegion : public ImageOperation
{
public:
  /// The region from its lower corner (inclusive) to its upper corner (exclusive); negative bounds count from
  /// the end of an axis, and bounds beyond the grid are clamped to it.
  explicit ImageOperationCropRegion( const Region<3, long long>& region ) : m_Region( region ) {}

  ~ImageOperationCropRegion() override = default;

  /// Sets the region as the given volume's crop region, which it keeps, and returns a new volume cut to it. A
  /// region that is empty within the volume's grid ends the program (plix::ExitException, code 1) after an
  /// error line.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator with the region text "x0,y0,z0,x1,y1,z1": lower corner, then upper corner. Any other text throws the
  /// message text itself (a plain character string), which a command-line callback reports as a command-line
  /// error.
  static void New( const char* region );

private:
  Region<3, long long> m_Region;
};

} // namespace plix
