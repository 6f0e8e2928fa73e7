#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <system/Console.h>

#include <cmath>
#include <limits>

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

  /// Samples of the kernel's support along each axis, and in all.
  static constexpr int Width = 2 * Radius;
  static constexpr int NeighbourhoodSize = Width * Width * Width;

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

  /// The samples of the kernel's support around the cell with the given lower corner: Width per axis starting
  /// Radius - 1 below the corner, x fastest. Positions outside the grid read as missing, like samples without data.
  /// Callers that interpolate at several places in one cell load it once.
  void GetNeighbourhood( const long long* gridIndex, double* samples ) const
  {
    long long first[3];
    if ( this->GetSupportInside( gridIndex, first ) )
      {
        const double* const data = m_VolumeDataArray.data() + this->GetOffsetFromIndex( first[0], first[1], first[2] );
        for ( int k = 0; k < Width; ++k )
          for ( int j = 0; j < Width; ++j )
            for ( int i = 0; i < Width; ++i )
              samples[i + Width * ( j + Width * k )] = data[this->GetOffsetFromIndex( i, j, k )];
        return;
      }

    for ( int k = 0; k < Width; ++k )
      for ( int j = 0; j < Width; ++j )
        for ( int i = 0; i < Width; ++i )
          {
            const bool inGrid = ( first[0] + i >= 0 ) && ( first[0] + i < m_VolumeDims[0] ) && ( first[1] + j >= 0 )
                                && ( first[1] + j < m_VolumeDims[1] ) && ( first[2] + k >= 0 ) && ( first[2] + k < m_VolumeDims[2] );
            samples[i + Width * ( j + Width * k )]
                = inGrid ? m_VolumeDataArray[this->GetOffsetFromIndex( first[0] + i, first[1] + j, first[2] + k )]
                         : std::numeric_limits<double>::infinity();
          }
  }

  /// The normalised weighted sum of a cell's neighbourhood (as GetNeighbourhood gives it) at the fractions, each in
  /// [0, 1), inside the cell: the value GetDataDirect gives there. False, value unchanged, when no sample with data
  /// contributes.
  static bool InterpolateNeighbourhood( const double* samples, const double* cellFraction, double& value )
  {
    return InterpolateSamples( samples, Width, Width * Width, cellFraction, value );
  }

private:
  /// Whether the support of the cell lies inside the grid; first receives its lowest grid index.
  bool GetSupportInside( const long long* gridIndex, long long ( &first )[3] ) const
  {
    bool inside = true;
    for ( int axis = 0; axis < 3; ++axis )
      {
        first[axis] = gridIndex[axis] + 1 - Radius;
        inside = inside && ( first[axis] >= 0 ) && ( first[axis] + Width <= m_VolumeDims[axis] );
      }
    return inside;
  }

  /// Samples in the grid read in place; a support that reaches beyond the grid is copied first, with the
  /// positions outside it missing.
  bool Interpolate( const long long* gridIndex, const double* cellFraction, double& value ) const
  {
    long long first[3];
    if ( this->GetSupportInside( gridIndex, first ) )
      return InterpolateSamples( m_VolumeDataArray.data() + this->GetOffsetFromIndex( first[0], first[1], first[2] ), m_NextJ, m_NextK,
                                 cellFraction, value );

    double samples[NeighbourhoodSize];
    this->GetNeighbourhood( gridIndex, samples );
    return InterpolateNeighbourhood( samples, cellFraction, value );
  }

  /// The weighted sum of the samples and the sum of their weights, z outermost, x innermost; with SKIPMISSING the
  /// samples without data are left out.
  template <bool SKIPMISSING>
  static void WeightedSums( const double* samples, const long long nextJ, const long long nextK, const double ( &weights )[3][Width],
                            double& sum, double& total )
  {
    for ( int k = 0; k < Width; ++k )
      for ( int j = 0; j < Width; ++j )
        {
          const double weightJK = weights[2][k] * weights[1][j];
          const double* const row = samples + j * nextJ + k * nextK;
          for ( int i = 0; i < Width; ++i )
            {
              if ( !SKIPMISSING || std::isfinite( row[i] ) )
                {
                  const double weight = weightJK * weights[0][i];
                  sum += weight * row[i];
                  total += weight;
                }
            }
        }
  }

  /// The normalised weighted sum over Width^3 samples, x fastest, with the given steps between rows and planes;
  /// samples without data are left out. False, value unchanged, when the total weight of the samples used is zero.
  static bool InterpolateSamples( const double* samples, const long long nextJ, const long long nextK, const double* cellFraction,
                                  double& value )
  {
    double weights[3][Width];
    for ( int axis = 0; axis < 3; ++axis )
      for ( int m = 0; m < Width; ++m )
        weights[axis][m] = TInterpolationFunction::GetWeight( m + 1 - Radius, cellFraction[axis] );

    // Without missing samples the same sums are formed without a test per sample.
    bool allFinite = true;
    for ( int k = 0; k < Width; ++k )
      for ( int j = 0; j < Width; ++j )
        for ( int i = 0; i < Width; ++i )
          allFinite &= std::isfinite( samples[i + j * nextJ + k * nextK] );

    double sum = 0, total = 0;
    if ( allFinite )
      WeightedSums<false>( samples, nextJ, nextK, weights, sum, total );
    else
      WeightedSums<true>( samples, nextJ, nextK, weights, sum, total );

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
