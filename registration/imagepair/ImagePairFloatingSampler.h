#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolator.h>
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <type_traits>
#include <typeinfo>

namespace plix
{

/// Reads a floating interpolator of a known kernel class without a virtual call per sample, so that the
/// functionals' per-voxel loops can inline the interpolation. With the base class as TInterpolator it reads
/// through the virtual interface: the path for kernels where the call costs nothing next to the kernel's work.
template <class TInterpolator> class ImagePairFloatingSampler
{
public:
  explicit ImagePairFloatingSampler( const TInterpolator& interpolator ) : m_Interpolator( interpolator ) {}

  typedef TInterpolator InterpolatorType;

  /// The value in the cell with the given lower corner at the fractions inside it, as GetDataDirect gives it.
  double operator()( const long long* gridIndex, const double* cellFraction ) const
  {
    if constexpr ( std::is_same_v<TInterpolator, UniformVolumeInterpolatorBase> )
      return m_Interpolator.GetDataDirect( gridIndex, cellFraction );
    else
      return m_Interpolator.TInterpolator::GetDataDirect( gridIndex, cellFraction );
  }

  const TInterpolator& GetInterpolator() const { return m_Interpolator; }

private:
  const TInterpolator& m_Interpolator;
};

/// Samples through a sampler while keeping the neighbourhood of the last cell, for callers that sample several
/// places in one cell: the values are exactly the sampler's. One per thread.
template <class TSampler> class ImagePairFloatingCellCache
{
public:
  typedef typename TSampler::InterpolatorType InterpolatorType;

  explicit ImagePairFloatingCellCache( const TSampler& sampler ) : m_Sampler( sampler ) {}

  double operator()( const long long* gridIndex, const double* cellFraction )
  {
    if ( ( gridIndex[0] != m_Cell[0] ) || ( gridIndex[1] != m_Cell[1] ) || ( gridIndex[2] != m_Cell[2] ) )
      {
        for ( int axis = 0; axis < 3; ++axis )
          m_Cell[axis] = gridIndex[axis];
        m_Sampler.GetInterpolator().GetNeighbourhood( gridIndex, m_Samples );
      }
    double value = 0;
    return InterpolatorType::InterpolateNeighbourhood( m_Samples, cellFraction, value ) ? value : 0;
  }

private:
  const TSampler& m_Sampler;
  long long m_Cell[3] = { -1, -1, -1 };
  double m_Samples[InterpolatorType::NeighbourhoodSize];
};

/// Interpolators known only through the virtual interface are sampled as they are.
template <> class ImagePairFloatingCellCache<ImagePairFloatingSampler<UniformVolumeInterpolatorBase>>
{
public:
  typedef ImagePairFloatingSampler<UniformVolumeInterpolatorBase> SamplerType;

  explicit ImagePairFloatingCellCache( const SamplerType& sampler ) : m_Sampler( sampler ) {}

  double operator()( const long long* gridIndex, const double* cellFraction ) { return m_Sampler( gridIndex, cellFraction ); }

private:
  const SamplerType& m_Sampler;
};

/// Calls f with the sampler that fits the interpolator's class: the type is dispatched once per evaluation,
/// not per sample.
template <class TFunction>
void
VisitImagePairFloatingSampler( const UniformVolumeInterpolatorBase& interpolator, TFunction&& f )
{
  // Exact classes only: a class derived from a kernel may override its sampling.
  typedef UniformVolumeInterpolator<Interpolators::Linear> LinearType;
  typedef UniformVolumeInterpolator<Interpolators::NearestNeighbor> NearestNeighborType;
  typedef UniformVolumeInterpolator<Interpolators::Cubic> CubicType;
  const std::type_info& type = typeid( interpolator );
  if ( type == typeid( LinearType ) )
    f( ImagePairFloatingSampler<LinearType>( static_cast<const LinearType&>( interpolator ) ) );
  else if ( type == typeid( NearestNeighborType ) )
    f( ImagePairFloatingSampler<NearestNeighborType>( static_cast<const NearestNeighborType&>( interpolator ) ) );
  else if ( type == typeid( CubicType ) )
    f( ImagePairFloatingSampler<CubicType>( static_cast<const CubicType&>( interpolator ) ) );
  else
    f( ImagePairFloatingSampler<UniformVolumeInterpolatorBase>( interpolator ) );
}

} // namespace plix
