#include <segmentation/biasfield/LeastSquaresPolynomialIntensityBiasField.h>

#include <base/numerics/LeastSquares.h>
#include <base/numerics/Matrix2D.h>
#include <base/numerics/TemplateArray.h>
#include <base/xform/Polynomial.h>
#include <base/xform/PolynomialHelper.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace plix
{

namespace
{

/// Per axis, the normalised position of every grid plane: its physical location minus the centre of the crop
/// region, over the volume's extent. An axis without extent (a single plane) gets 0, a position that does not
/// vary, rather than 0 / 0.
std::array<std::vector<double>, 3>
LeastSquaresBiasNormalizedPositions( const UniformVolume& image )
{
  const UniformVolume::CoordinateVectorType center = image.GetCenterCropRegion();
  std::array<std::vector<double>, 3> positions;
  for ( int axis = 0; axis < 3; ++axis )
    {
      positions[axis].resize( static_cast<size_t>( image.m_Dims[axis] ) );
      for ( long long plane = 0; plane < image.m_Dims[axis]; ++plane )
        positions[axis][plane]
            = ( image.m_Size[axis] != 0 ) ? ( image.GetPlaneCoord( axis, plane ) - center[axis] ) / image.m_Size[axis] : 0.0;
    }
  return positions;
}

/// Calls body(offset, monomials) for every voxel, x fastest, with the monomials of degree 4 at its position.
template <class TBody>
void
LeastSquaresBiasForEachVoxel( const UniformVolume& image, const std::array<std::vector<double>, 3>& positions,
                              const size_t numberOfMonomials, const TBody& body )
{
  std::array<double, Polynomial<4>::NumberOfMonomials> monomials;
  size_t offset = 0;
  for ( long long z = 0; z < image.m_Dims[2]; ++z )
    for ( long long y = 0; y < image.m_Dims[1]; ++y )
      for ( long long x = 0; x < image.m_Dims[0]; ++x, ++offset )
        {
          Polynomial<4>::EvaluateMonomials( monomials.data(), numberOfMonomials, positions[0][x], positions[1][y], positions[2][z] );
          body( offset, monomials.data() );
        }
}

} // namespace

LeastSquaresPolynomialIntensityBiasField::LeastSquaresPolynomialIntensityBiasField( const UniformVolume& image,
                                                                                    const std::vector<bool>& mask, const int degree )
{
  const size_t numberOfPixels = image.GetNumberOfPixels();
  PLIX_INTERNAL_CHECK( mask.size() >= numberOfPixels );
  VisitTemplateArray( *image.GetData(), [&]( const auto& input ) { this->Fit( image, input, mask, degree ); } );
}

template <class TArray>
void
LeastSquaresPolynomialIntensityBiasField::Fit( const UniformVolume& image, const TArray& input, const std::vector<bool>& mask,
                                               const int degree )
{
  typedef typename TArray::ValueType ValueType;
  const size_t numberOfPixels = image.GetNumberOfPixels();

  double sumAbs = 0;
  size_t count = 0;
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    if ( mask[offset] )
      {
        sumAbs += std::abs( input.ValueAt( offset, 0 ) );
        ++count;
      }
  if ( !count )
    throw EmptyMaskException();
  const double normalization = sumAbs / count;

  // Throws for a degree without monomial table, after the mask check.
  const size_t numberOfMonomials = PolynomialHelper::GetNumberOfMonomials( degree );
  if ( numberOfMonomials <= 1 )
    {
      // The grid keeps its data through a mutable pointer; without a fit, that very array is the result.
      m_CorrectedArray = static_cast<const TypedArray::SmartPtr&>( image.GetData() );
      return;
    }
  const size_t numberOfCoefficients = numberOfMonomials - 1;

  const std::array<std::vector<double>, 3> positions = LeastSquaresBiasNormalizedPositions( image );

  // Zero rows up to the column count let a short system be solved as well; they change no least-squares solution.
  const size_t numberOfRows = std::max( count, numberOfCoefficients );
  Matrix2D<double> design( numberOfRows, numberOfCoefficients );
  design.SetAllToZero();
  std::vector<double> data( numberOfRows, 0.0 );
  size_t row = 0;
  LeastSquaresBiasForEachVoxel( image, positions, numberOfMonomials, [&]( const size_t offset, const double* const monomials ) {
    if ( !mask[offset] )
      return;
    data[row] = input.ValueAt( offset, 0 ) / normalization - 1;
    for ( size_t column = 0; column < numberOfCoefficients; ++column )
      design[row][column] = monomials[column + 1];
    ++row;
  } );

  const std::vector<double> coefficients = LeastSquares<double>( design ).Solve( data );

  DoubleArray::SmartPtr biasField = DoubleArray::Create( numberOfPixels );
  double* const bias = biasField->GetDataPtrConcrete();
  m_BiasFieldArray = biasField;

  const typename TemplateArray<ValueType>::SmartPtr corrected = TemplateArray<ValueType>::Create( numberOfPixels );
  m_CorrectedArray = corrected;

  LeastSquaresBiasForEachVoxel( image, positions, numberOfMonomials, [&]( const size_t offset, const double* const monomials ) {
    double value = 1;
    for ( size_t c = 0; c < numberOfCoefficients; ++c )
      value += coefficients[c] * monomials[c + 1];
    bias[offset] = value;

    // A bias of 0 leaves nothing to divide by: the voxel has no corrected value.
    if ( input.IsPaddingAt( offset ) || ( value == 0 ) )
      corrected->SetPaddingAt( offset );
    else
      corrected->Set( input.GetDataPtrConcrete()[offset] / value, offset );
  } );
}

} // namespace plix
