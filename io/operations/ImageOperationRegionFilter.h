#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Replace every voxel by a statistic of the box of voxels around it (plix::DataGridFilter).
class ImageOperationRegionFilter : public ImageOperation
{
public:
  /// The statistic, by the filter of plix::DataGridFilter it selects. The underlying type is fixed so that a
  /// value outside the list is a valid value, which filters nothing.
  enum OperatorEnum : int
  {
    /// GetDataMedianFiltered
    MEDIAN = 0,
    /// RegionMeanFilter
    MEAN = 1,
    /// FastRegionMeanFilter
    FAST_MEAN = 2,
    /// RegionVarianceFilter
    VARIANCE = 3,
    /// FastRegionVarianceFilter
    FAST_VARIANCE = 4,
    /// RegionThirdMomentFilter
    THIRD_MOMENT = 5,
    /// RegionStandardDeviationFilter
    STANDARD_DEVIATION = 6,
    /// RegionSmoothnessFilter
    SMOOTHNESS = 7
  };

  /// The box reaches the radii from the voxel along x, y and z; any other operator value filters nothing.
  ImageOperationRegionFilter( const OperatorEnum op, const int radiusX, const int radiusY, const int radiusZ )
      : m_Operator( op ), m_RadiusX( radiusX ), m_RadiusY( radiusY ), m_RadiusZ( radiusZ )
  {}

  ~ImageOperationRegionFilter() override = default;

  /// The filtered values become the volume's voxel array.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator with the radii text: one integer for all three axes, or three as "x,y,z", each at least 0. Any
  /// other text ends the process with exit code 1 after an error line.
  static void NewGeneric( const OperatorEnum op, const char* radii );

private:
  OperatorEnum m_Operator;
  int m_RadiusX;
  int m_RadiusY;
  int m_RadiusZ;
};

} // namespace plix
