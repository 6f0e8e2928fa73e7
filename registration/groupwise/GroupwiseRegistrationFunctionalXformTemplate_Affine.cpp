/*
 * Installs one affine transformation per target and resamples targets onto the template grid in
 * parallel. InterpolateImage tabulates the transformed grid axes once per call and then splits the
 * work into tasks, over template rows for full images or over the drawn samples when sampling is
 * on. The tasks share read-only parameters and write disjoint stretches of the destination, so
 * they need no locking. Targets must be prepared before SetXforms, which reads their crop regions.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate_Affine.h>

#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

namespace plix
{

// The block length does not follow the degrees of freedom: a transformation limited to 9 of them
// still occupies 15 entries of the parameter vector.
GroupwiseRegistrationFunctionalXformTemplate<AffineXform>::GroupwiseRegistrationFunctionalXformTemplate() { m_ParametersPerXform = 15; }

void
GroupwiseRegistrationFunctionalXformTemplate<AffineXform>::SetXforms( const std::vector<AffineXform::SmartPtr>& xforms )
{
  // The comparison is with the prepared images, not the original targets, because the loop below
  // takes its centres from them.
  if ( xforms.size() != m_ImageVector.size() )
    throw Exception( "Groupwise registration needs one affine transformation per prepared target image", this );

  // Built aside and assigned at the end: when a later entry is null and throws, the
  // transformations already installed stay in place.
  std::vector<Xform::SmartPtr> installed( xforms.size() );
  for ( size_t i = 0; i < xforms.size(); ++i )
    {
      if ( !xforms[i] )
        throw Exception( "Affine transformation " + std::to_string( i ) + " of a groupwise registration is missing", this );
      AffineXform::SmartPtr xform( new AffineXform( *xforms[i] ) );
      xform->SetNumberDOFs( m_XformNumberDOFs );
      xform->SetUseLogScaleFactors( true );
      xform->ChangeCenter( m_ImageVector[i]->GetCenterCropRegion() );
      installed[i] = xform;
    }
  m_XformVector = installed;
}

void
GroupwiseRegistrationFunctionalXformTemplate<AffineXform>::InterpolateImage( const size_t idx, ByteType* const destination )
{
  const AffineXform* xform = this->GetXformByIndex( idx );
  PLIX_INTERNAL_CHECK( xform != nullptr );
  // The tasks read these tables through raw pointers, so axes must live until the run has
  // finished.
  const TransformedVolumeAxes axes( *m_TemplateGrid, xform );

  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  // More tasks than workers: rows that miss the target are cheap, so blocks differ in cost.
  std::vector<InterpolateImageThreadParameters> params( 4 * threadPool.GetNumberOfThreads() );
  for ( InterpolateImageThreadParameters& param : params )
    {
      // The records are identical; a task finds its own share from the task index and count it is
      // called with.
      param.m_ThisObject = this;
      param.m_Idx = idx;
      param.m_Xform = xform;
      param.m_Destination = destination;
      param.m_HashX = axes[0];
      param.m_HashY = axes[1];
      param.m_HashZ = axes[2];
    }

  // The two workers fill destinations of different length: one byte per sample here, one byte per
  // template pixel below.
  if ( this->IsSampling() )
    threadPool.Run( InterpolateImageProbabilisticThread, params );
  else
    threadPool.Run( InterpolateImageThread, params );
}

void
GroupwiseRegistrationFunctionalXformTemplate<AffineXform>::InterpolateImageThread( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                                   const size_t, const size_t )
{
  const InterpolateImageThreadParameters& param = *static_cast<const InterpolateImageThreadParameters*>( args );
  const Self& self = *param.m_ThisObject;

  const UniformVolume& target = *self.m_ImageVector[param.m_Idx];
  const ByteType* const data = static_cast<const ByteType*>( target.GetData()->GetDataPtr() );
  const ByteType outside = self.GetOutsideValue();

  const DataGrid::IndexType& dims = self.m_TemplateGrid->GetDims();
  const size_t dimsX = dims[0];
  const size_t dimsY = dims[1];
  const auto [rowFrom, rowTo] = GetTaskBlock( dimsY * dims[2], taskIdx, taskCnt );

  // Each task starts at the first pixel of its own block, so out and the row counter advance in
  // step without further index arithmetic.
  ByteType* out = param.m_Destination + rowFrom * dimsX;
  for ( size_t row = rowFrom; row < rowTo; ++row )
    {
      // An affine map splits into one contribution per axis, so a position is a sum of three table
      // entries instead of a matrix product. With dimsY = 10, row 23 is y = 3 in plane z = 2; the
      // y and z parts are added once for the row and just the x part changes per pixel.
      const TransformedVolumeAxes::SpaceVectorType rowStart = param.m_HashZ[row / dimsY] + param.m_HashY[row % dimsY];
      for ( size_t x = 0; x < dimsX; ++x, ++out )
        {
          ByteType value;
          *out = target.ProbeData( value, data, rowStart + param.m_HashX[x] ) ? value : outside;
        }
    }
}

void
GroupwiseRegistrationFunctionalXformTemplate<AffineXform>::InterpolateImageProbabilisticThread( void* args, const size_t taskIdx,
                                                                                                const size_t taskCnt, const size_t,
                                                                                                const size_t )
{
  const InterpolateImageThreadParameters& param = *static_cast<const InterpolateImageThreadParameters*>( args );
  const Self& self = *param.m_ThisObject;

  const UniformVolume& target = *self.m_ImageVector[param.m_Idx];
  const ByteType* const data = static_cast<const ByteType*>( target.GetData()->GetDataPtr() );
  const ByteType outside = self.GetOutsideValue();
  const UniformVolume& grid = *self.m_TemplateGrid;
  const AffineXform& xform = *param.m_Xform;

  const auto [sampleFrom, sampleTo] = GetTaskBlock( self.m_TemplateNumberOfSamples, taskIdx, taskCnt );
  // The result goes to the sample's position i, not to its pixel index, so entry i of every image
  // buffer belongs to the same template pixel. The axis tables are not used, since scattered
  // pixels share no row.
  for ( size_t i = sampleFrom; i < sampleTo; ++i )
    {
      // Qualified calls: the same arithmetic as the virtual ones, without a dispatch per sample.
      const UniformVolume::CoordinateVectorType location
          = xform.AffineXform::Apply( grid.UniformVolume::GetGridLocation( self.m_ProbabilisticSamples[i] ) );
      ByteType value;
      param.m_Destination[i] = target.ProbeData( value, data, location ) ? value : outside;
    }
}

} // namespace plix
