/*
 * Decides which control points of the bound warp stay out of the optimisation, based on the
 * samples the last complete evaluation left in m_WarpedVolume. UpdateWarpFixedParameters wraps
 * those samples and the measure in a sampler, lets ControlPointFixing work through the control
 * points by the rule for the reference's data class, and then brings the step scales in line with
 * the parameters still active. A warp must be bound and evaluated completely beforehand.
 */
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>

#include <registration/framework/ControlPointFixing.h>

#include <base/numerics/JointHistogramBase.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>

#include <limits>

namespace plix
{

namespace
{

/// The samples of the last complete evaluation as the control-point fixing reads them: a warped sample of
/// infinity marks a voxel that was not counted.
class ImagePairAdaptiveFixSampler
{
public:
  ImagePairAdaptiveFixSampler( const std::vector<double>& warpedVolume, const long long dimsX, const long long dimsY,
                               const ImagePairSimilarityMeasure& metric, const std::function<Region<3, long long>( size_t )>& range )
      : m_WarpedVolume( warpedVolume ), m_DimsX( dimsX ), m_DimsY( dimsY ), m_Metric( metric ), m_Range( range )
  {}

  Region<3, long long> GetControlPointRange( const size_t controlPoint ) const { return m_Range( controlPoint ); }
  long long GetDimsX() const { return m_DimsX; }
  long long GetDimsY() const { return m_DimsY; }
  double GetReferenceSample( const size_t r ) const { return m_Metric.GetSampleX( r ); }
  // The value is assigned even when the result is false, so callers must test the result before
  // using it. A finite force-outside value counts as a sample.
  bool GetWarpedSample( const size_t r, double& value ) const
  {
    value = m_WarpedVolume[r];
    return value != std::numeric_limits<double>::infinity();
  }

private:
  // The volume, measure and range function are held by reference and must outlive the sampler.
  const std::vector<double>& m_WarpedVolume;
  long long m_DimsX, m_DimsY;
  const ImagePairSimilarityMeasure& m_Metric;
  const std::function<Region<3, long long>( size_t )>& m_Range;
};

} // namespace

void
ImagePairNonrigidRegistrationFunctional::UpdateWarpFixedParameters()
{
  // Before the first complete evaluation the sample volume is empty, and its size fails this
  // check.
  PLIX_INTERNAL_CHECK( m_Warp && ( m_WarpedVolume.size() == m_ReferenceGrid->GetNumberOfPixels() ) );

  // This needs to be a named variable: the sampler keeps a reference to it, and a lambda passed
  // directly would become a temporary destroyed at the end of that statement.
  const std::function<Region<3, long long>( size_t )> range
      = [this]( const size_t controlPoint ) { return this->GetControlPointRange( controlPoint ); };
  const ImagePairAdaptiveFixSampler sampler( m_WarpedVolume, m_DimsX, m_DimsY, *m_Metric, range );
  const ControlPointFixing fixing( *m_Warp, m_ActiveCoordinates ? m_ActiveCoordinates->c_str() : nullptr, m_NumberOfTasks );
  // Three consecutive parameters belong to one control point, so 1125 parameters make 375 control
  // points.
  const size_t numberOfControlPoints = m_ParamVectorDim / 3;

  size_t fixedControlPoints = 0;
  if ( m_ReferenceDataClass == DATACLASS_LABEL )
    {
      fixedControlPoints = fixing.FixEmptyLabelControlPoints( sampler, numberOfControlPoints );
    }
  else
    {
      // Later passes reuse the histogram with the bins and ranges taken from the measure at the
      // first one.
      if ( !m_ConsistencyHistogram )
        {
          const Types::Range<double> rangeX = m_Metric->GetDataRangeX();
          const Types::Range<double> rangeY = m_Metric->GetDataRangeY();
          m_ConsistencyHistogram = SmartPointer<JointHistogram<long long>>(
              new JointHistogram<long long>( JointHistogramBase::CalcNumBins( m_Metric->GetNumberOfSamplesX(), rangeX ),
                                             JointHistogramBase::CalcNumBins( m_Metric->GetNumberOfSamplesY(), rangeY ) ) );
          m_ConsistencyHistogram->SetRangeX( rangeX );
          m_ConsistencyHistogram->SetRangeY( rangeY );
        }
      fixedControlPoints
          = fixing.FixUninformativeControlPoints( sampler, numberOfControlPoints, *m_ConsistencyHistogram, m_AdaptiveFixThreshFactor );
    }

  // This has to follow the fixing, which settles the active flags. The flag is read per parameter,
  // so coordinates of one control point can differ, and a scale of 0 marks a parameter as fixed.
  for ( size_t idx = 0; idx < m_ParamVectorDim; ++idx )
    m_StepScaleVector[idx] = m_Warp->GetParameterActive( idx ) ? this->GetParamStep( idx, 1.0 ) : 0.0;

  DebugOutput( 1 ).GetStream().printf( "Deactivated %d out of %d parameters.\n", static_cast<int>( 3 * fixedControlPoints ),
                                       static_cast<int>( m_ParamVectorDim ) );

  m_WarpNeedsFixUpdate = false;
}

} // namespace plix
