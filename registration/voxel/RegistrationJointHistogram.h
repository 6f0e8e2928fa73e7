#pragma once

#include <registration/voxel/VoxelMatchingMetric.h>

#include <base/numerics/JointHistogram.h>

#include <cstddef>

namespace plix
{

/// Joint histogram of the bin indices of a reference and a floating volume: the base of the histogram metrics.
/// Counts are 64-bit, so no image size overflows them.
template <Interpolators::InterpolationEnum I = Interpolators::LINEAR>
class RegistrationJointHistogram : public JointHistogram<long long>, public VoxelMatchingMetric<unsigned char, TYPE_BYTE, I>
{
public:
  typedef VoxelMatchingMetric<unsigned char, TYPE_BYTE, I> MetricBase;

  /// Bins both volumes (bins 0: automatic, see VoxelMatchingMetric_Type::ImageData::Init) and sizes the
  /// histogram to their bin counts, all counts 0.
  RegistrationJointHistogram( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                              const size_t numBinsX, const size_t numBinsY, const Types::Range<double>& boundsX,
                              const Types::Range<double>& boundsY )
      : MetricBase( refVolume, fltVolume, false )
  {
    const size_t binsX = this->DataX.Init( *refVolume, numBinsX, boundsX );
    const size_t binsY = this->DataY.Init( *fltVolume, numBinsY, boundsY );
    this->Resize( binsX, binsY );
  }

  /// Counts the reference bin at refIndex against the floating bin interpolated in the cell at fltBaseIndex.
  void Proceed( const size_t refIndex, const size_t fltBaseIndex, const double* frac )
  {
    this->Increment( this->GetSampleX( refIndex ), this->GetSampleY( fltBaseIndex, frac ) );
  }

  void AddMetric( const RegistrationJointHistogram& other ) { this->AddJointHistogram( other ); }

  void RemoveMetric( const RegistrationJointHistogram& other ) { this->RemoveJointHistogram( other ); }

protected:
  /// Marginal and joint entropies of the counts.
  void GetEntropies( double& hX, double& hY, double& hXY ) const
  {
    this->GetMarginalEntropies( hX, hY );
    hXY = this->GetJointEntropy();
  }
};

} // namespace plix
