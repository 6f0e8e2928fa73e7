/*
 * Segments an image by evolving a function on its grid, held as the data of one volume that the
 * three methods share. InitializeCenteredSphere creates that volume, Evolve smooths it and moves
 * each voxel towards the region whose mean intensity it resembles more, and GetLevelset hands it
 * out, as it is or as labels. Evolve keeps no other state between calls, so a second call carries
 * on from the function the first one left.
 */
#include <segmentation/levelset/SimpleLevelset.h>

#include <base/filter/UniformVolumeGaussianFilter.h>
#include <base/image/UniformVolumePainter.h>
#include <base/numerics/TemplateArray.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plix
{

namespace
{

/// Closes the progress range of an evolution however it ends.
class SimpleLevelsetProgressRange
{
public:
  SimpleLevelsetProgressRange( const int numberOfIterations ) { Progress::Begin( 0, numberOfIterations, 1, "Levelset Evolution" ); }
  ~SimpleLevelsetProgressRange() { Progress::Done(); }

  // A copy would close the same progress range a second time.
  SimpleLevelsetProgressRange( const SimpleLevelsetProgressRange& ) = delete;
  SimpleLevelsetProgressRange& operator=( const SimpleLevelsetProgressRange& ) = delete;
};

} // namespace

void
SimpleLevelset::InitializeCenteredSphere()
{
  m_Levelset = m_Volume->CloneGrid();
  m_Levelset->CreateDataArray( TYPE_FLOAT );
  m_Levelset->GetData()->Fill( -1.0 );

  const DataGrid::IndexType& dims = m_Volume->GetDims();
  UniformVolume::CoordinateVectorType center;
  for ( int axis = 0; axis < 3; ++axis )
    center[axis] = static_cast<double>( dims[axis] / 2 );
  // For a 100 x 100 x 50 grid the centre is (50, 50, 25) and the unscaled radius is 250 / 6 = 41,
  // so the ball reaches past the grid along the short axis.
  const double radius = static_cast<double>( ( dims[0] + dims[1] + dims[2] ) / 6 ) * m_ScaleInitialSphere;

  UniformVolumePainter( m_Levelset, UniformVolumePainter::MODE_INDEX ).DrawSphere( center, radius, 1.0 );
}

void
SimpleLevelset::Evolve( const int numberOfIterations, const bool forceIterations )
{
  // Callers initialise the level set first.
  PLIX_INTERNAL_CHECK( m_Levelset );

  const size_t numberOfPixels = m_Volume->GetNumberOfPixels();
  const SimpleLevelsetProgressRange progressRange( numberOfIterations );

  // The image values with padding read as 0, once for all iterations.
  std::vector<double> image( numberOfPixels );
  m_Volume->GetData()->GetSubArray( image.data(), 0, numberOfPixels, 0 );

  // The count before the first iteration is taken as 1, so the first iteration always runs.
  size_t nInsideOld = 0, nInside = 1;
  // Only the counts are compared, so an iteration in which as many voxels enter as leave also ends
  // the loop.
  for ( int it = 0; ( it < numberOfIterations ) && ( ( nInside != nInsideOld ) || forceIterations ); ++it )
    {
      Progress::SetProgress( it );

      nInsideOld = nInside;
      nInside = 0;
      double insideSum = 0, outsideSum = 0;

      // The smoothed array replaces the stored one before the visit, so the counts, the means and
      // the update all refer to the smoothed function.
      m_Levelset->SetData( UniformVolumeGaussianFilter( m_Levelset ).GetFiltered3D( m_FilterSigma, 0.01 ) );
      VisitTemplateArray( *m_Levelset->GetData(), [&]( auto& levelset ) {
        auto* const u = levelset.GetDataPtrConcrete();
        for ( size_t k = 0; k < numberOfPixels; ++k )
          {
            if ( u[k] > 0 )
              {
                insideSum += image[k];
                ++nInside;
              }
            else
              {
                outsideSum += image[k];
              }
          }

        // Both counts are divisors below, so an empty region has to be caught before the ratio and
        // the means are formed.
        const size_t nOutside = numberOfPixels - nInside;
        if ( !nInside || !nOutside )
          throw DegenerateLevelsetException();

        const double ratio = static_cast<double>( nInside ) / nOutside;
        const double insideMean = insideSum / nInside;
        const double outsideMean = outsideSum / nOutside;
        DebugOutput( 1 ) << it << " IN: " << nInside << "  " << insideMean << "  OUT: " << nOutside << "  " << outsideMean << "\r";

        // A voxel that looks like the outside sinks in proportion to the inside fraction, one that looks like the
        // inside (ties included) rises in proportion to the outside fraction.
        const double sink = m_TimeDelta * ratio;
        // With time delta 0.1, 1000 voxels inside and 4000 outside, the ratio is 0.25: sink is
        // 0.025 and rise is 0.4, so the smaller region gains voxels by the larger step.
        const double rise = m_TimeDelta / ratio;
        for ( size_t k = 0; k < numberOfPixels; ++k )
          {
            const double v = image[k];
            double value = static_cast<double>( u[k] );
            if ( std::abs( insideMean - v ) > std::abs( outsideMean - v ) )
              value -= sink;
            else
              value += rise;
            // The clamp bounds how long a voxel needs to change sides: with threshold 1 and rise
            // 0.4, one at -1 turns positive after three updates, smoothing aside.
            u[k] = levelset.ConvertItem( std::max( -m_LevelsetThreshold, std::min( m_LevelsetThreshold, value ) ) );
          }
      } );
    }
}

UniformVolume::SmartPtr&
SimpleLevelset::GetLevelset( const bool binarize, const float threshold )
{
  if ( binarize )
    {
      // This overwrites the evolved function, so a caller that needs its values must take them
      // before asking for labels.
      TypedArray& levelset = *m_Levelset->GetData();
      levelset.Binarize( threshold );
      const TypedArray::SmartPtr labels = levelset.Convert( TYPE_BYTE );
      labels->SetDataClass( DATACLASS_LABEL );
      m_Levelset->SetData( labels );
    }
  return m_Levelset;
}

} // namespace plix
