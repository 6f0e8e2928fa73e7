/*
 * Scores a candidate plane by comparing a volume with its own mirror image. The metric holds the
 * same volume as reference and floating image; Evaluate reflects each voxel through the current
 * plane, samples the volume there and accumulates the pair, so the plane must be set beforehand.
 */
#include <registration/symmetry/ImageSymmetryPlaneFunctional.h>

#include <registration/imagepair/ImagePairFloatingSampler.h>

#include <base/image/TransformedVolumeAxes.h>

namespace plix
{

ImageSymmetryPlaneFunctional::ImageSymmetryPlaneFunctional( const UniformVolume::SmartConstPtr& volume )
    : Superclass( volume ), m_Metric( new ImagePairSimilarityMeasureMSD( m_Volume, m_Volume, Interpolators::AUTOMATIC ) )
{}

// The base class is initialised first, so the metric is built on the m_Volume it prepared from the
// range.
ImageSymmetryPlaneFunctional::ImageSymmetryPlaneFunctional( const UniformVolume::SmartConstPtr& volume,
                                                            const Types::Range<double>& valueRange )
    : Superclass( volume, valueRange ), m_Metric( new ImagePairSimilarityMeasureMSD( m_Volume, m_Volume, Interpolators::AUTOMATIC ) )
{}

ImageSymmetryPlaneFunctional::ReturnType
ImageSymmetryPlaneFunctional::Evaluate()
{
  const UniformVolume& volume = *m_Volume;
  // Mirror images in fractional grid indices of the volume itself.
  const TransformedVolumeAxes axes( volume, m_ParametricPlane, volume.Deltas().begin() );
  const long long* dims = volume.GetDims().begin();

  // Without this, the sums of the previous plane would enter the new score.
  m_Metric->Reset();
  ImagePairSimilarityMeasureMSD& metric = *m_Metric;
  // The floating samples are those of the measure's GetSampleY, read without a virtual call per voxel.
  VisitImagePairFloatingSampler( metric.GetFloatingInterpolator(), [&]( const auto& sampler ) {
    long long index[3];
    double fraction[3];
    long long r = 0;
    for ( long long z = 0; z < dims[2]; ++z )
      for ( long long y = 0; y < dims[1]; ++y )
        {
          // The part of the position that is constant along a row is added once. Voxels whose
          // mirror position lies outside the volume contribute nothing, yet r still advances.
          const FixedVector<3, double> yz = axes[2][z] + axes[1][y];
          for ( long long x = 0; x < dims[0]; ++x, ++r )
            if ( volume.FindVoxelByIndex( yz + axes[0][x], index, fraction ) )
              metric.Increment( metric.GetSampleX( r ), sampler( index, fraction ) );
        }
  } );
  return m_Metric->Get();
}

} // namespace plix
