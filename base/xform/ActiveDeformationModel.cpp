/*
 * Turns warps into arrays of control-point coordinates and has the shape-model base compute mean
 * and modes from them. The warp base supplies the grid and the parameter array, into which Compose
 * writes a generated shape. Decompose obtains its sample through MakeSamplePoints as the
 * constructor does, so an input warp is normalised like the training data.
 */
#include <base/xform/ActiveDeformationModel.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/Memory.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace plix
{

namespace
{

/// Releases a sample array from the C heap.
class ActiveDeformationModelFree
{
public:
  void operator()( double* const array ) const { Memory::ArrayC::Delete( array ); }
};

// Owning each array from the moment it is made frees the earlier samples if a later one throws.
// The arrays come from the C heap, so the default delete would not match.
typedef std::unique_ptr<double, ActiveDeformationModelFree> ActiveDeformationModelSample;

} // namespace

template <class W>
ActiveDeformationModel<W>::ActiveDeformationModel( const std::list<SmartPointer<W>>& xformList, const unsigned int numberOfModes,
                                                   const bool includeScaleInModel, const bool includeReferenceInModel )
    : m_IncludeScaleInModel( includeScaleInModel ), m_IncludeReferenceInModel( includeReferenceInModel )
{
  // These checks come before the first warp is dereferenced: front() of an empty list is
  // undefined.
  if ( xformList.empty() )
    throw Exception( "an active deformation model needs at least one warp" );
  for ( const SmartPointer<W>& xform : xformList )
    if ( !xform )
      throw Exception( "an active deformation model cannot be built from a missing warp" );

  const W* first = xformList.front();
  this->InitGrid( first->m_Domain, first->m_Dims );
  this->m_Offset = first->m_Offset;

  // Stored one after another: a skipped warp leaves no gap.
  std::vector<ActiveDeformationModelSample> samples;
  if ( m_IncludeReferenceInModel )
    samples.emplace_back( this->MakeSamplePointsReference( first ) );

  const size_t numberOfParameters = first->ParamVectorDim();
  double logScaleSum = 0;
  for ( const SmartPointer<W>& xform : xformList )
    {
      // Construct reads the same number of values from every array, so a shorter sample would be
      // read past its end. The first warp matches its own count, which leaves at least one sample.
      if ( xform->ParamVectorDim() != numberOfParameters )
        {
          StdErr << "WARNING: differing numbers of parameters encountered in ActiveDeformationModel constructor. Skipping this sample.";
          continue;
        }
      samples.emplace_back( this->MakeSamplePoints( xform ) );
      // Summing logarithms and dividing by the count gives the geometric mean: scales 2 and 8 give
      // exp( ln 16 / 2 ) = 4, or about 2.52 when the reference is a third sample.
      logScaleSum += std::log( xform->GetGlobalScaling() );
    }

  this->SetInitialAffineXform( AffineXform::SmartPtr( new AffineXform ) );

  // The reference sample counts as scale 1.
  this->m_GlobalScaling = ( !samples.empty() && !m_IncludeScaleInModel ) ? std::exp( logScaleSum / samples.size() ) : 1.0;

  // Construct wants plain pointers and keeps none of them; samples stays the owner until it has
  // returned.
  std::vector<const double*> sampleArrays( samples.size() );
  std::transform( samples.begin(), samples.end(), sampleArrays.begin(),
                  []( const ActiveDeformationModelSample& sample ) { return sample.get(); } );
  this->Construct( sampleArrays.data(), static_cast<unsigned int>( samples.size() ), static_cast<unsigned int>( numberOfParameters ),
                   numberOfModes );
}

template <class W>
void
ActiveDeformationModel<W>::Compose( const double* weights )
{
  // Given an output array, Generate writes in place and starts from the mean, so earlier parameter
  // values do not add up over repeated calls.
  this->Generate( this->m_Parameters, weights );
}

template <class W>
float
ActiveDeformationModel<W>::Decompose( const W* input, double* weights ) const
{
  if ( !input || ( input->ParamVectorDim() != this->GetNumberOfPoints() ) )
    throw Exception( "warp of " + std::to_string( input ? input->ParamVectorDim() : 0 )
                     + " parameters cannot be decomposed by a deformation model of " + std::to_string( this->GetNumberOfPoints() ) );

  const ActiveDeformationModelSample sample( this->MakeSamplePoints( input ) );
  // A view, because the C heap array must not reach the vector's delete[]. The sample is declared
  // first and so outlives the view.
  const Vector<double> shape( this->GetNumberOfPoints(), sample.get(), false /*not owned*/ );
  return ActiveShapeModel::Decompose( &shape, weights );
}

template <class W>
double*
ActiveDeformationModel<W>::MakeSamplePoints( const W* xform ) const
{
  return xform->GetPureDeformation( m_IncludeScaleInModel );
}

template <class W>
double*
ActiveDeformationModel<W>::MakeSamplePointsReference( const W* xform ) const
{
  const size_t numberOfControlPoints = xform->GetNumberOfControlPoints();
  double* points = Memory::ArrayC::Allocate<double>( xform->ParamVectorDim() );
  if ( !points && xform->ParamVectorDim() )
    throw std::bad_alloc();

  for ( size_t n = 0; n < numberOfControlPoints; ++n )
    {
      const typename W::SpaceVectorType position = xform->GetOriginalControlPointPositionByOffset( n );
      // Three coordinates per point, x first: point 2 fills elements 6, 7 and 8. The parameter
      // count must therefore be at least three times the number of control points.
      std::copy( position.begin(), position.end(), points + 3 * n );
    }
  return points;
}

template class ActiveDeformationModel<SplineWarpXform>;

} // namespace plix
