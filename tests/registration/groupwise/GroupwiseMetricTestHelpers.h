#pragma once

#include <registration/groupwise/CongealingFunctional.h>
#include <registration/groupwise/GroupwiseRegistrationRMIFunctional.h>
#include <registration/groupwise/SplineWarpCongealingFunctional.h>
#include <registration/groupwise/SplineWarpGroupwiseRegistrationRMIFunctional.h>

#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace plix
{
namespace Testing
{

/// The groupwise metrics with the state the tests look at opened up.
class GroupwiseCongealingAffine : public CongealingFunctional<AffineXform>
{
public:
  using CongealingFunctional<AffineXform>::m_Data;
  using CongealingFunctional<AffineXform>::m_HistogramBins;
  using CongealingFunctional<AffineXform>::m_HistogramKernel;
  using CongealingFunctional<AffineXform>::m_HistogramKernelRadius;
  using CongealingFunctional<AffineXform>::m_HistogramKernelRadiusMax;
  using CongealingFunctional<AffineXform>::m_ImageVector;
  using CongealingFunctional<AffineXform>::m_NeedsUpdateStandardDeviationByPixel;
  using CongealingFunctional<AffineXform>::m_ProbabilisticSamples;
  using CongealingFunctional<AffineXform>::m_StandardDeviationByPixel;
  using CongealingFunctional<AffineXform>::m_TemplateData;
  using CongealingFunctional<AffineXform>::m_ThreadHistograms;
  using CongealingFunctional<AffineXform>::m_UseTemplateData;
};

class GroupwiseCongealingSplineWarp : public SplineWarpCongealingFunctional
{
public:
  using SplineWarpCongealingFunctional::m_ActiveControlPointFlags;
  using SplineWarpCongealingFunctional::m_EntropyByPixel;
  using SplineWarpCongealingFunctional::m_ParamStepArray;
};

class GroupwiseRMIAffine : public GroupwiseRegistrationRMIFunctional<AffineXform>
{
public:
  using GroupwiseRegistrationRMIFunctional<AffineXform>::m_Data;
  using GroupwiseRegistrationRMIFunctional<AffineXform>::m_SumsVector;
  using GroupwiseRegistrationRMIFunctional<AffineXform>::m_TotalNumberOfSamples;
};

class GroupwiseRMISplineWarp : public SplineWarpGroupwiseRegistrationRMIFunctional
{
public:
  using SplineWarpGroupwiseRegistrationRMIFunctional::m_ControlPointSchedule;
  using SplineWarpGroupwiseRegistrationRMIFunctional::m_ControlPointScheduleOverlapFreeMaxLength;
  using SplineWarpGroupwiseRegistrationRMIFunctional::m_ControlPointSchedulePhaseStarts;
  using SplineWarpGroupwiseRegistrationRMIFunctional::m_Data;
  using SplineWarpGroupwiseRegistrationRMIFunctional::m_ParamStepArray;
};

/// An affine groupwise functional over `images` targets with storage for a template of `pixels` x 1 x 1, so that a
/// test can write the buffers itself.
template <class TFunctional>
void
GroupwiseSetUpBufferPopulation( TFunctional& functional, const size_t images, const long long pixels )
{
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  for ( size_t n = 0; n < images; ++n )
    targets.push_back( GroupwiseTestVolume( Dims( 5, 5, 5 ), GroupwiseTestPattern ) );
  functional.SetTargetImages( targets );
  functional.CreateTemplateGrid( Dims( pixels, 1, 1 ), V( static_cast<double>( pixels - 1 ), 0, 0 ) );
  functional.SetXforms( std::vector<AffineXform::SmartPtr>( images, AffineXform::SmartPtr( new AffineXform ) ) );
  functional.AllocateStorage();
}

/// A value of a target at index (i, j, k).
typedef std::function<double( long long, long long, long long )> GroupwiseMetricImageFunction;

/// A B-spline groupwise population: a template of the given dimensions with pixels of 1 mm, one target per image
/// function with a margin of 6 voxels all round (so that the template and small moves of it stay inside every
/// target), and warps with the given control-point spacing fitted to the template, from the given affines
/// (identities when none).
template <class TFunctional>
void
GroupwiseSetUpMetricPopulation( TFunctional& functional, const std::vector<GroupwiseMetricImageFunction>& images,
                                const DataGrid::IndexType& templateDims, const double gridSpacing,
                                std::vector<AffineXform::SmartPtr> affines = {} )
{
  if ( affines.empty() )
    for ( size_t n = 0; n < images.size(); ++n )
      affines.push_back( AffineXform::SmartPtr( new AffineXform ) );

  const long long margin = 6;
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  for ( const GroupwiseMetricImageFunction& image : images )
    {
      const UniformVolume::SmartPtr target
          = GroupwiseTestVolume( Dims( templateDims[0] + 2 * margin, templateDims[1] + 2 * margin, templateDims[2] + 2 * margin ),
                                 [&]( long long i, long long j, long long k ) { return image( i - margin, j - margin, k - margin ); } );
      target->SetOffset( V( -margin, -margin, -margin ) );
      targets.push_back( target );
    }
  functional.SetFreeAndRereadImages( false );
  functional.SetTargetImages( targets );
  functional.CreateTemplateGrid( templateDims, V( templateDims[0] - 1.0, templateDims[1] - 1.0, templateDims[2] - 1.0 ) );
  functional.InitializeXformsFromAffine( gridSpacing, affines, false );
  functional.AllocateStorage();
}

/// The same with a cubic template of templatePixels^3 pixels.
template <class TFunctional>
void
GroupwiseSetUpMetricPopulation( TFunctional& functional, const std::vector<GroupwiseMetricImageFunction>& images,
                                const long long templatePixels, const double gridSpacing, std::vector<AffineXform::SmartPtr> affines = {} )
{
  GroupwiseSetUpMetricPopulation( functional, images, Dims( templatePixels, templatePixels, templatePixels ), gridSpacing, affines );
}

/// The test pattern moved by shift voxels along x: image content at x + shift appears at x.
inline GroupwiseMetricImageFunction
GroupwiseShiftedPattern( const long long shift )
{
  return [shift]( long long i, long long j, long long k ) { return GroupwiseTestPattern( i + shift, j, k ); };
}

/// Three images of the pattern, the last one shifted by 2 mm along x.
inline std::vector<GroupwiseMetricImageFunction>
GroupwiseMisalignedPopulation()
{
  return { GroupwiseShiftedPattern( 0 ), GroupwiseShiftedPattern( 0 ), GroupwiseShiftedPattern( 2 ) };
}

/// The parameter vector of a functional.
inline Functional::ParameterVectorType
GroupwiseMetricParameters( Functional& functional )
{
  Functional::ParameterVectorType v;
  functional.GetParamVector( v );
  return v;
}

} // namespace Testing
} // namespace plix
