#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <system/Console.h>

#include <algorithm>
#include <cmath>

namespace plix
{

/// Separable kernel interpolation. Samples outside the grid and samples without data are left out, and the
/// weights of the samples used are normalised to sum to one, so that values near the border and next to missing
/// data stay within the data's scale.
///
/// The kernel class gives the number of samples on each side of the cell (Radius), the weight of a sample at an
/// offset from the cell's lower corner for a fraction inside the cell (GetWeight), and whether it suits label
/// data (SuitsLabelData).
template <class TInterpolationFunction> class UniformVolumeInterpolator : public UniformVolumeInterpolatorBase
{
public:
  typedef UniformVolumeInterpolator<TInterpolationFunction> Self;
  typedef UniformVolumeInterpolatorBase Superclass;
  typedef SmartPointer<Self> SmartPtr;

  static constexpr int Radius = TInterpolationFunction::Radius;

  /// Warns, and goes on, when the kernel would blend label values into values that are no labels.
  explicit UniformVolumeInterpolator( const UniformVolume& volume ) : Superclass( volume )
  {
    if ( !TInterpolationFunction::SuitsLabelData && volume.GetData() && volume.GetData()->GetDataClass() == DATACLASS_LABEL )
      StdErr << "WARNING: using an unsuitable interpolator on label data\n";
  }

  ~UniformVolumeInterpolator() override = default;

  /// False, with the value unchanged, outside the interpolable range or when no sample with data contributes.
  bool GetDataAt( const UniformVolume::CoordinateVectorType& location, double& value ) const override
  {
    long long gridIndex[3];
    double cellFraction[3];
    return this->FindCell( location, gridIndex, cellFraction ) && this->Interpolate( gridIndex, cellFraction, value );
  }

  double GetDataDirect( const long long* gridIndex, const double* cellFraction ) const override
  {
    double value = 0;
    return this->Interpolate( gridIndex, cellFraction, value ) ? value : 0;
  }

private:
  /// The normalised weighted sum over the 2 Radius samples per axis that start Radius - 1 below the cell's
  /// lower corner; false, value unchanged, when the total weight of the samples used is zero.
  bool Interpolate( const long long* gridIndex, const double* cellFraction, double& value ) const
  {
    double weights[3][2 * Radius];
    int from[3], to[3];
    for ( int axis = 0; axis < 3; ++axis )
      {
        for ( int m = 0; m < 2 * Radius; ++m )
          weights[axis][m] = TInterpolationFunction::GetWeight( m + 1 - Radius, cellFraction[axis] );

        // Only positions m whose grid index gridIndex + m + 1 - Radius lies inside the grid are visited.
        const long long first = gridIndex[axis] + 1 - Radius;
        from[axis] = static_cast<int>( std::clamp<long long>( -first, 0, 2 * Radius ) );
        to[axis] = static_cast<int>( std::clamp<long long>( m_VolumeDims[axis] - first, 0, 2 * Radius ) );
      }

    const double* const data = m_VolumeDataArray.data();
    const long long corner = this->GetOffsetFromIndex( gridIndex[0] + 1 - Radius, gridIndex[1] + 1 - Radius, gridIndex[2] + 1 - Radius );

    double sum = 0, total = 0;
    for ( int k = from[2]; k < to[2]; ++k )
      for ( int j = from[1]; j < to[1]; ++j )
        {
          const double weightJK = weights[2][k] * weights[1][j];
          const long long row = corner + this->GetOffsetFromIndex( 0, j, k );
          for ( int i = from[0]; i < to[0]; ++i )
            {
              const double sample = data[row + i];
              if ( std::isfinite( sample ) )
                {
                  const double weight = weightJK * weights[0][i];
                  sum += weight * sample;
                  total += weight;
                }
            }
        }

    if ( total == 0 )
      return false;
    value = sum / total;
    return true;
  }
};

// The four kernels of the interpolation methods are instantiated once, in the library.
extern template class UniformVolumeInterpolator<Interpolators::NearestNeighbor>;
extern template class UniformVolumeInterpolator<Interpolators::Linear>;
extern template class UniformVolumeInterpolator<Interpolators::Cubic>;
extern template class UniformVolumeInterpolator<Interpolators::CosineSinc<5>>;

} // namespace plix
