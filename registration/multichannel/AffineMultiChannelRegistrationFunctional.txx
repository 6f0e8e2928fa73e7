#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>

#include <base/filter/ThreadPoolLoop.h>

namespace plix
{

template <class TMetricFunctional>
AffineMultiChannelRegistrationFunctional<TMetricFunctional>::AffineMultiChannelRegistrationFunctional()
    : m_NumberOfThreads( static_cast<int>( ThreadPoolLoop::GetNumberOfWorkers() ) )
{}

template <class TMetricFunctional>
typename AffineMultiChannelRegistrationFunctional<TMetricFunctional>::ReturnType
AffineMultiChannelRegistrationFunctional<TMetricFunctional>::Evaluate()
{
  this->m_MetricData.Init( this );
  if ( this->m_ReferenceChannels.empty() )
    return this->GetMetric( this->m_MetricData );

  const TransformedVolumeAxes axes( *this->m_ReferenceChannels[0], &this->m_Transformation );
  m_VolumeClipping.SetClippingBoundaries( this->m_FloatingCropRegion );

  long long zStart, zEnd;
  if ( this->ClipZ( m_VolumeClipping, axes, zStart, zEnd ) )
    {
      const size_t numberOfBlocks = this->GetNumberOfPlaneBlocks( zEnd - zStart );
      m_BlockMetricData.resize( numberOfBlocks );
      for ( MetricData& data : m_BlockMetricData )
        data.Init( this );
      m_WorkerSamples.assign( m_NumberOfThreads, std::vector<double>( this->m_NumberOfChannels ) );

      ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
        long long from, to;
        this->GetPlaneBlock( block, numberOfBlocks, zStart, zEnd, from, to );
        this->EvaluatePlanes( axes, from, to, m_BlockMetricData[block], m_WorkerSamples[worker].data() );
      } );

      for ( const MetricData& data : m_BlockMetricData )
        this->m_MetricData += data;
    }

  return this->GetMetric( this->m_MetricData );
}

template <class TMetricFunctional>
void
AffineMultiChannelRegistrationFunctional<TMetricFunctional>::EvaluatePlanes( const TransformedVolumeAxes& axes, const long long zFrom,
                                                                             const long long zTo, MetricData& data,
                                                                             double* const sample ) const
{
  const long long dimX = this->m_ReferenceDims[0];
  const long long dimY = this->m_ReferenceDims[1];

  for ( long long z = zFrom; z < zTo; ++z )
    {
      const Vector3D planeStart = axes[2][z];
      long long yStart, yEnd;
      if ( !this->ClipY( m_VolumeClipping, axes, planeStart, yStart, yEnd ) )
        continue;

      for ( long long y = yStart; y < yEnd; ++y )
        {
          const Vector3D rowStart = planeStart + axes[1][y];
          long long xStart, xEnd;
          if ( !this->ClipX( m_VolumeClipping, axes, rowStart, xStart, xEnd ) )
            continue;

          const size_t rowOffset = static_cast<size_t>( dimX * ( y + dimY * z ) );
          for ( long long x = xStart; x < xEnd; ++x )
            {
              if ( this->GetSample( sample, rowOffset + x, rowStart + axes[0][x] ) )
                data.Add( sample );
            }
        }
    }
}

template <class TMetricFunctional>
bool
AffineMultiChannelRegistrationFunctional<TMetricFunctional>::ClipZ( const VolumeClipping& clipping, const TransformedVolumeAxes& axes,
                                                                    long long& start, long long& end ) const
{
  return clipping.ClipPlanes( start, end, axes, this->m_ReferenceCropRegion );
}

template <class TMetricFunctional>
bool
AffineMultiChannelRegistrationFunctional<TMetricFunctional>::ClipY( const VolumeClipping& clipping, const TransformedVolumeAxes& axes,
                                                                    const Vector3D& planeStart, long long& start, long long& end ) const
{
  return clipping.ClipRows( start, end, axes, planeStart, this->m_ReferenceCropRegion );
}

template <class TMetricFunctional>
bool
AffineMultiChannelRegistrationFunctional<TMetricFunctional>::ClipX( const VolumeClipping& clipping, const TransformedVolumeAxes& axes,
                                                                    const Vector3D& rowStart, long long& start, long long& end ) const
{
  // Both faces closed: the interpolators themselves leave out what lies on a grid's last plane.
  return clipping.ClipRun( start, end, axes, rowStart, false, false, this->m_ReferenceCropRegion );
}

} // namespace plix
