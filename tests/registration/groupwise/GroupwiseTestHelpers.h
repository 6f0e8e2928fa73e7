#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/TestVectors.h>

#include <cmath>
#include <functional>
#include <vector>

namespace plix
{
namespace Testing
{

/// A stand-in metric over any groupwise functional class, until the real metrics exist: its value is a closed form
/// of the byte buffers, minus the mean squared distance of every active buffer entry from 32 (255, no data, counts
/// as 32). It also opens the functional's state to the tests.
template <class TFunctional> class GroupwiseStubMetric : public TFunctional
{
public:
  double Evaluate() override
  {
    ++m_Evaluations;
    double sum = 0;
    size_t count = 0;
    for ( size_t i = this->m_ActiveImagesFrom; i < this->m_ActiveImagesTo; ++i )
      for ( const unsigned char value : this->m_Data[i] )
        {
          const double d = ( value == 255 ) ? 0 : value - 32.0;
          sum += d * d;
          ++count;
        }
    return count ? -sum / count : 0;
  }

  int m_Evaluations = 0;

  using TFunctional::m_Data;
  using TFunctional::m_FreeAndRereadImages;
  using TFunctional::m_ImageVector;
  using TFunctional::m_ParametersPerXform;
  using TFunctional::m_ProbabilisticSamples;
  using TFunctional::m_TemplateData;
  using TFunctional::m_TemplateNumberOfPixels;
  using TFunctional::m_TemplateNumberOfSamples;
  using TFunctional::m_XformVector;
};

/// The affine template with its state open to the tests.
class GroupwiseAffineStub : public GroupwiseStubMetric<GroupwiseRegistrationFunctionalXformTemplate<AffineXform>>
{
public:
  using GroupwiseRegistrationFunctionalXformTemplate<AffineXform>::GetOutsideValue;
};

/// The B-spline template with its per-control-point state open to the tests.
class GroupwiseSplineWarpStub : public GroupwiseStubMetric<GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>>
{
public:
  using GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::m_ActiveControlPointFlags;
  using GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::m_InitialRotationsVector;
  using GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::m_MaximumNumberOfPixelsPerLineVOI;
  using GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::m_MaximumNumberOfPixelsVOI;
  using GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::m_ParamStepArray;
  using GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::m_VolumeOfInfluenceArray;
};

/// A volume of floats at 1 mm spacing with value f(i, j, k), in the standard orientation and space.
inline UniformVolume::SmartPtr
GroupwiseTestVolume( const DataGrid::IndexType& dims, const std::function<double( long long, long long, long long )>& f,
                     const ScalarDataType type = TYPE_FLOAT )
{
  const UniformVolume::SmartPtr volume = MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), type, f );
  volume->SetMetaInfo( "SPACE", "RAS" );
  volume->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  return volume;
}

/// A smooth pattern with distinct values, so that misplaced or misinterpolated values show.
inline double
GroupwiseTestPattern( const long long i, const long long j, const long long k )
{
  return 100 + 40 * std::sin( 0.7 * i ) + 30 * std::cos( 0.5 * j + 0.2 * i ) + 5 * k;
}

/// An affine transformation from its 15 parameters.
inline AffineXform::SmartPtr
GroupwiseTestAffine( const std::vector<double>& parameters, const bool logScaleFactors = true )
{
  AffineXform::SmartPtr xform( new AffineXform );
  xform->SetUseLogScaleFactors( logScaleFactors );
  Vector<double> v( 15 );
  v.SetFromArray( parameters.data(), 15 );
  xform->SetParamVector( v );
  return xform;
}

/// The parameters of a transformation.
inline std::vector<double>
GroupwiseTestParameters( const Xform& xform )
{
  Vector<double> v;
  xform.GetParamVector( v );
  return std::vector<double>( v.begin(), v.end() );
}

} // namespace Testing
} // namespace plix
