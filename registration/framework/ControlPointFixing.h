#pragma once

#include <base/image/Region.h>
#include <base/numerics/JointHistogram.h>
#include <base/xform/SplineWarpXform.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace plix
{

/// Adaptive fixing of the control points of a B-spline warp whose regions carry no usable image information.
/// Shared by the nonrigid functionals of both registration stacks, which differ only in how they store the
/// reference samples and the warped floating samples of their last complete evaluation.
///
/// A sampler S gives access to those samples:
///   Region<3, long long> GetControlPointRange( size_t c ) const  -- the reference voxels of control point c
///   long long GetDimsX() const, GetDimsY() const                  -- the reference grid row and plane sizes
///   double GetReferenceSample( size_t r ) const
///   bool GetWarpedSample( size_t r, double& value ) const         -- false when voxel r was not counted
class ControlPointFixing
{
public:
  /// activeCoordinates: the axes (letters x, y, z) whose parameters the fixing starts from active, or null for
  /// all of them.
  ControlPointFixing( SplineWarpXform& warp, const char* activeCoordinates, const size_t numberOfTasks )
      : m_Warp( warp ), m_ActiveCoordinates( activeCoordinates ), m_NumberOfTasks( numberOfTasks )
  {}

  /// Label reference data: fixes every control point whose region holds only reference samples 0 and warped
  /// samples 0 or uncounted. Returns the number of control points fixed.
  template <class S> size_t FixEmptyLabelControlPoints( const S& sampler, const size_t numberOfControlPoints ) const;

  /// Other reference data: fixes every control point whose reference and warped marginal entropies both lie
  /// strictly below the threshold the factor sets in their ranges over all control points. The pattern gives
  /// the bins and value ranges. Returns the number of control points fixed.
  template <class S>
  size_t FixUninformativeControlPoints( const S& sampler, const size_t numberOfControlPoints, const JointHistogram<long long>& pattern,
                                        const double threshFactor ) const;

private:
  SplineWarpXform& m_Warp;
  const char* m_ActiveCoordinates;
  size_t m_NumberOfTasks;

  /// body( control point, worker index ) for every control point, on the global pool; the result of a control
  /// point does not depend on the task that computed it.
  void ForEachControlPoint( const size_t count, const std::function<void( size_t, size_t )>& body ) const;

  void ActivateParameters() const;

  /// Sets the parameters of the flagged control points inactive; returns their number.
  size_t FixFlagged( const std::vector<char>& flagged ) const;
};

template <class S>
size_t
ControlPointFixing::FixEmptyLabelControlPoints( const S& sampler, const size_t numberOfControlPoints ) const
{
  this->ActivateParameters();

  const long long dimsX = sampler.GetDimsX(), dimsY = sampler.GetDimsY();
  std::vector<char> empty( numberOfControlPoints, 1 );
  this->ForEachControlPoint( numberOfControlPoints, [&]( const size_t controlPoint, const size_t ) {
    const Region<3, long long> range = sampler.GetControlPointRange( controlPoint );
    bool isEmpty = true;
    double stored = 0;
    for ( long long z = range.From()[2]; isEmpty && ( z < range.To()[2] ); ++z )
      for ( long long y = range.From()[1]; isEmpty && ( y < range.To()[1] ); ++y )
        {
          size_t r = range.From()[0] + dimsX * ( y + dimsY * z );
          for ( long long x = range.From()[0]; isEmpty && ( x < range.To()[0] ); ++x, ++r )
            isEmpty = ( sampler.GetReferenceSample( r ) == 0 ) && ( !sampler.GetWarpedSample( r, stored ) || ( stored == 0 ) );
        }
    empty[controlPoint] = isEmpty;
  } );

  return this->FixFlagged( empty );
}

template <class S>
size_t
ControlPointFixing::FixUninformativeControlPoints( const S& sampler, const size_t numberOfControlPoints,
                                                   const JointHistogram<long long>& pattern, const double threshFactor ) const
{
  const long long dimsX = sampler.GetDimsX(), dimsY = sampler.GetDimsY();
  // One work histogram per worker of the pool that runs the tasks.
  std::vector<JointHistogram<long long>> histograms( ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads(), pattern );
  std::vector<double> entropyRef( numberOfControlPoints ), entropyFlt( numberOfControlPoints );
  this->ForEachControlPoint( numberOfControlPoints, [&]( const size_t controlPoint, const size_t threadIdx ) {
    JointHistogram<long long>& histogram = histograms[threadIdx];
    histogram.Reset();
    const Region<3, long long> range = sampler.GetControlPointRange( controlPoint );
    double stored = 0;
    for ( long long z = range.From()[2]; z < range.To()[2]; ++z )
      for ( long long y = range.From()[1]; y < range.To()[1]; ++y )
        {
          size_t r = range.From()[0] + dimsX * ( y + dimsY * z );
          for ( long long x = range.From()[0]; x < range.To()[0]; ++x, ++r )
            if ( sampler.GetWarpedSample( r, stored ) )
              histogram.Increment( histogram.ValueToBinX( sampler.GetReferenceSample( r ) ), histogram.ValueToBinY( stored ) );
        }
    histogram.GetMarginalEntropies( entropyRef[controlPoint], entropyFlt[controlPoint] );
  } );

  this->ActivateParameters();
  if ( !numberOfControlPoints )
    return 0;

  const auto [minRef, maxRef] = std::minmax_element( entropyRef.begin(), entropyRef.end() );
  const auto [minFlt, maxFlt] = std::minmax_element( entropyFlt.begin(), entropyFlt.end() );
  const double thresholdRef = *minRef + threshFactor * ( *maxRef - *minRef );
  const double thresholdFlt = *minFlt + threshFactor * ( *maxFlt - *minFlt );

  std::vector<char> uninformative( numberOfControlPoints );
  for ( size_t controlPoint = 0; controlPoint < numberOfControlPoints; ++controlPoint )
    uninformative[controlPoint] = ( entropyRef[controlPoint] < thresholdRef ) && ( entropyFlt[controlPoint] < thresholdFlt );
  return this->FixFlagged( uninformative );
}

} // namespace plix
