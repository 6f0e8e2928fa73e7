#pragma once

#include <registration/imagepair/ImagePairSimilarityMeasure.h>

#include <base/numerics/HistogramBase.h>
#include <base/numerics/JointHistogram.h>

#include <cstddef>

namespace plix
{

/// Base of the measures computed from a joint histogram of the two images (normalised and plain mutual
/// information).
///
/// Both volumes are replaced by prescaled copies whose voxel values are bin indices, so every sample the
/// functionals read, interpolate or store is in bin units and a sample needs only a truncation to find its bin.
/// Grey data are mapped linearly from the value range inside the crop region onto CalcNumBins bins; label data are
/// shifted so that the smallest label inside the crop region is bin 0, one bin per label value, at most 254.
class ImagePairSimilarityJointHistogram : public ImagePairSimilarityMeasure
{
public:
  typedef ImagePairSimilarityJointHistogram Self;
  typedef ImagePairSimilarityMeasure Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// The largest number of label values one image may span.
  static constexpr size_t MaximumNumberOfLabels = 254;

  /// Prescales both volumes and sizes the joint histogram. A label image that spans more than
  /// MaximumNumberOfLabels values ends the program: the message goes to the error console and
  /// plix::ExitException with exit code 1 is thrown.
  ImagePairSimilarityJointHistogram( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                     const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC );

  ~ImagePairSimilarityJointHistogram() override = default;

  /// Prescales the volume, stores the copy and resizes and zeroes the joint histogram.
  void SetReferenceVolume( const UniformVolume::SmartConstPtr& refVolume ) override;
  void SetFloatingVolume( const UniformVolume::SmartConstPtr& fltVolume ) override;

  void Reset() override { m_JointHistogram.Reset(); }

  /// The floating bin of an intensity, before clamping into the histogram.
  double GetFloatingValueScaled( const double value ) const override { return std::floor( m_ScaleFactorY * value + m_ScaleOffsetY ); }

  /// Bins are the samples truncated toward zero and clamped into the histogram, so interpolation overshoot and
  /// scaled outside values land in the first or the last bin.
  void Increment( const double a, const double b ) { m_JointHistogram.Increment( this->BinX( a ), this->BinY( b ) ); }
  void Decrement( const double a, const double b ) { m_JointHistogram.Decrement( this->BinX( a ), this->BinY( b ) ); }

  void Add( const Self& other ) { m_JointHistogram.AddJointHistogram( other.m_JointHistogram ); }

  size_t GetNumberOfBinsX() const { return m_NumberOfBinsX; }
  size_t GetNumberOfBinsY() const { return m_NumberOfBinsY; }

  const JointHistogram<unsigned int>& GetJointHistogram() const { return m_JointHistogram; }

  /// The prescaled copy of a volume: the same grid and geometry, double data holding bin indices (padding, and
  /// values that are not finite, become padding), and the number of bins, scale factor and offset of the map.
  static UniformVolume::SmartPtr PrescaleData( const UniformVolume& volume, size_t& numberOfBins, double& scaleFactor,
                                               double& scaleOffset );

protected:
  /// The marginal and joint entropies of the counts; all 0 when there are none.
  void GetEntropies( double& hX, double& hY, double& hXY ) const;

private:
  size_t BinX( const double a ) const { return HistogramBase::ClampedBin( a, m_NumberOfBinsX ); }
  size_t BinY( const double b ) const { return HistogramBase::ClampedBin( b, m_NumberOfBinsY ); }

  size_t m_NumberOfBinsX = 0;
  size_t m_NumberOfBinsY = 0;

  /// Reference bins along the first index, floating bins along the second.
  JointHistogram<unsigned int> m_JointHistogram;

  double m_ScaleOffsetX = 0;
  double m_ScaleFactorX = 1;
  double m_ScaleOffsetY = 0;
  double m_ScaleFactorY = 1;
};

} // namespace plix
