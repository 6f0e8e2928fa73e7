/*
 * Builds the combined label map on a target grid by sampling each map's signed distances through
 * its transformation. The base constructor flags the labels on the maps' own grids; this
 * constructor then switches the voxel count to the target's, which the inherited CreateResult and
 * MergeLabel work with. GetResult follows the base class's label loop but sums interpolated
 * distances, one target row per work item.
 */
#include <segmentation/labelcombination/LabelCombinationShapeBasedAveragingInterpolation.h>

#include <base/filter/Interpolators.h>
#include <base/filter/ThreadPoolLoop.h>
#include <base/filter/UniformVolumeInterpolator.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>

#include <algorithm>

namespace plix
{

LabelCombinationShapeBasedAveragingInterpolation::LabelCombinationShapeBasedAveragingInterpolation(
    const LabelImageList& labelImages, const XformList& xformsToLabelImages, const UniformVolume::SmartConstPtr& targetGrid,
    const unsigned short numberOfLabels )
    : LabelCombinationShapeBasedAveraging( labelImages, numberOfLabels, false ), m_TargetGrid( targetGrid ),
      m_Transformations( xformsToLabelImages )
{
  // GetResult uses one index for both lists, so their sizes must agree.
  if ( m_Transformations.size() != m_LabelImages.size() )
    {
      StdErr << "ERROR: number of transformations does not match number of input images\n";
      throw ExitException( 1 );
    }
  if ( !m_TargetGrid )
    throw Exception( "LabelCombinationShapeBasedAveragingInterpolation: null target grid" );
  for ( const XformUniformVolume::SmartConstPtr& xform : m_Transformations )
    if ( !xform )
      throw Exception( "LabelCombinationShapeBasedAveragingInterpolation: null transformation" );

  // Has to follow the base constructor, which sets the count from the first label map.
  m_NumberOfPixels = m_TargetGrid->GetNumberOfPixels();
}

// The base method is not virtual, so this one is chosen only when the call is made on this class.
TypedArray::SmartPtr
LabelCombinationShapeBasedAveragingInterpolation::GetResult() const
{
  typedef UniformVolumeInterpolator<Interpolators::Linear> InterpolatorType;

  TypedArray::SmartPtr result = this->CreateResult();
  std::vector<float> runningMinimum( m_NumberOfPixels, 0.0f );
  std::vector<float> sums( m_NumberOfPixels );

  const UniformVolume::IndexType& dims = m_TargetGrid->GetDims();
  const size_t numberOfRows = static_cast<size_t>( dims[1] * dims[2] );
  std::vector<std::vector<UniformVolume::CoordinateVectorType>> locations( ThreadPoolLoop::GetNumberOfWorkers(),
                                                                           std::vector<UniformVolume::CoordinateVectorType>( dims[0] ) );

  for ( int label = 0; label < m_NumberOfLabels; ++label )
    {
      if ( !m_LabelFlags[label] )
        continue;
      DebugOutput( 1 ) << "Processing label #" << label << "\r";

      std::fill( sums.begin(), sums.end(), 0.0f );
      for ( size_t k = 0; k < m_LabelImages.size(); ++k )
        {
          // Distances are interpolated, not labels, because values between two label numbers have
          // no meaning, while distances vary gradually across a boundary.
          const InterpolatorType interpolator( *GetDistanceMap( *m_LabelImages[k], label ) );
          const XformUniformVolume& xform = *m_Transformations[k];
          ThreadPoolLoop::ForEach( numberOfRows, [&]( const size_t row, const size_t worker ) {
            // With 10 x 4 x 3 points there are 12 rows; row 6 gives y = 2 and z = 1, and its sums
            // start at element 60.
            const int y = static_cast<int>( row % dims[1] );
            const int z = static_cast<int>( row / dims[1] );
            UniformVolume::CoordinateVectorType* const rowLocations = locations[worker].data();
            xform.GetTransformedGridRow( rowLocations, dims[0], 0, y, z );

            float* const rowSums = &sums[row * dims[0]];
            for ( long long x = 0; x < dims[0]; ++x )
              {
                // Set by a successful lookup and read only then. A point outside every map keeps a
                // sum of 0 for each label, so merging any label other than 0 marks it as a tie.
                double value;
                // Called on the concrete class, so that the per-point lookup is not a virtual call.
                if ( interpolator.InterpolatorType::GetDataAt( rowLocations[x], value ) )
                  rowSums[x] += static_cast<float>( value );
              }
          } );
        }
      this->MergeLabel( label, sums, runningMinimum, *result );
    }
  return result;
}

} // namespace plix
