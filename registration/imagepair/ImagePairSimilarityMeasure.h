#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>
#include <base/numerics/Types.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace plix
{

/// Accumulator of a similarity measure between a reference image and a floating image sampled at the transformed
/// locations of the reference voxels. Larger values mean a better match: distances are returned negated.
///
/// Callers reset it, feed it (reference value, floating value) pairs with Increment, may take pairs out with
/// Decrement, add up copies that worker tasks filled separately, and read Get. Increment, Decrement and Add belong
/// to each concrete measure and are not virtual: the functionals are templates over the measure class and call
/// them directly in their per-voxel loops.
///
/// The measure also owns what is needed to produce the samples: both volumes, their data and the floating
/// interpolator. A copy shares these (they are only read) and copies the accumulators by value, so it is an
/// independent accumulator over the same images.
class ImagePairSimilarityMeasure
{
public:
  typedef ImagePairSimilarityMeasure Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// Stores the method, then sets both volumes.
  ImagePairSimilarityMeasure( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                              const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC );

  /// Stores the method only; a derived class sets the volumes.
  explicit ImagePairSimilarityMeasure( const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC );

  virtual ~ImagePairSimilarityMeasure() = default;

  /// Stores the volume and its data. Reference values that are padding or not finite read as missing.
  virtual void SetReferenceVolume( const UniformVolume::SmartConstPtr& refVolume );

  /// Stores the volume and its data and builds the floating interpolator. The automatic method becomes nearest
  /// neighbour for label data and linear for other data.
  virtual void SetFloatingVolume( const UniformVolume::SmartConstPtr& fltVolume );

  /// Back to no samples.
  virtual void Reset() {}

  /// An intensity of the floating image in the unit in which this measure receives floating samples.
  virtual double GetFloatingValueScaled( const double value ) const { return value; }

  virtual double Get() const = 0;

  /// The reference value at a voxel; false, with value 0, when it is missing.
  bool GetSampleX( double& value, const size_t index ) const
  {
    value = m_ReferenceSamples[index];
    if ( std::isnan( value ) )
      {
        value = 0;
        return false;
      }
    return true;
  }

  /// The reference value at a voxel, 0 when it is missing.
  double GetSampleX( const long long index ) const
  {
    double value;
    this->GetSampleX( value, static_cast<size_t>( index ) );
    return value;
  }

  /// The interpolated floating value in a grid cell at fractions inside it; 0 when no neighbour has data.
  double GetSampleY( const long long* gridIndex, const double* cellFraction ) const
  {
    return m_FloatingImageInterpolator->GetDataDirect( gridIndex, cellFraction );
  }

  size_t GetNumberOfSamplesX() const { return m_ReferenceData->GetDataSize(); }
  size_t GetNumberOfSamplesY() const { return m_FloatingData->GetDataSize(); }

  Types::Range<double> GetDataRangeX() const { return m_ReferenceData->GetRange(); }
  Types::Range<double> GetDataRangeY() const { return m_FloatingData->GetRange(); }

  /// The method in use: after an automatic choice, the one chosen.
  Interpolators::InterpolationEnum GetInterpolation() const { return m_InterpolationMethod; }

  const UniformVolumeInterpolatorBase& GetFloatingInterpolator() const { return *m_FloatingImageInterpolator; }

  /// The volumes as this measure samples them (for the histogram measures, their prescaled copies).
  const UniformVolume::SmartConstPtr& GetReferenceVolume() const { return m_ReferenceVolume; }
  const UniformVolume::SmartConstPtr& GetFloatingVolume() const { return m_FloatingVolume; }

protected:
  UniformVolume::SmartConstPtr m_ReferenceVolume;
  TypedArray::SmartConstPtr m_ReferenceData;

  UniformVolume::SmartConstPtr m_FloatingVolume;
  TypedArray::SmartConstPtr m_FloatingData;

  Interpolators::InterpolationEnum m_InterpolationMethod;

  UniformVolumeInterpolatorBase::SmartConstPtr m_FloatingImageInterpolator;

private:
  /// The reference values as doubles, NaN where missing, read once per voxel by every evaluation: the typed
  /// array's virtual element access would cost more than the measure's own arithmetic.
  SmartConstPointer<std::vector<double>> m_ReferenceSamplesArray;

  /// The elements of that array, so that a sample is one load.
  const double* m_ReferenceSamples = nullptr;
};

} // namespace plix
