/*
 * Scores a mirror plane by walking the grid once, finding each voxel's mirror position and feeding
 * the pairs that land inside the grid to a metric that SetVolume builds together with the volume.
 */
#include <registration/symmetry/SymmetryPlaneFunctional.h>

#include <registration/symmetry/SymmetryPlaneParamStep.h>

#include <base/image/TransformedVolumeAxes.h>

#include <limits>

namespace plix
{

SymmetryPlaneFunctional::SymmetryPlaneFunctional( const UniformVolume::SmartPtr& volume )
    : m_ValueRange( -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity() )
{
  this->SetVolume( volume );
}

SymmetryPlaneFunctional::SymmetryPlaneFunctional( const UniformVolume::SmartPtr& volume, const Types::Range<double>& valueRange )
    : m_ValueRange( valueRange )
{
  this->SetVolume( volume );
}

void
SymmetryPlaneFunctional::SetVolume( const UniformVolume::SmartPtr& volume )
{
  m_Volume = volume;
  // The metric holds the binned samples of the volume it was built on: a new volume needs a new metric.
  m_Metric = std::make_unique<MetricType>( m_Volume, m_Volume, m_ValueRange, m_ValueRange );
}

SymmetryPlaneFunctional::ReturnType
SymmetryPlaneFunctional::Evaluate()
{
  const UniformVolume& volume = *m_Volume;
  // Mirror images in fractional grid indices of the volume itself.
  const TransformedVolumeAxes axes( volume, m_ParametricPlane, volume.Deltas().begin() );
  const long long* dims = volume.GetDims().begin();

  // Without this, the pairs counted for the previous plane would add to those of this one.
  m_Metric->Reset();
  long long index[3];
  double fraction[3];
  size_t r = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      {
        // The y and z part of the mirror position is constant along a row, so the inner loop adds
        // only the x term.
        const FixedVector<3, double> yz = axes[2][z] + axes[1][y];
        // r advances even for a voxel that is skipped, which keeps it equal to the voxel's own
        // offset with x fastest.
        for ( long long x = 0; x < dims[0]; ++x, ++r )
          if ( volume.FindVoxelByIndex( yz + axes[0][x], index, fraction ) )
            m_Metric->Proceed( r, index[0] + dims[0] * ( index[1] + dims[1] * index[2] ), fraction );
      }
  return m_Metric->Get();
}

double
SymmetryPlaneFunctional::GetParamStep( const size_t index, const double mmStep ) const
{
  return SymmetryPlaneParamStep( *m_Volume, index, mmStep );
}

} // namespace plix
