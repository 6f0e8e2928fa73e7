/*
 * Learns a mean and principal modes from training arrays, then uses them in both directions.
 * Construct sizes the model through Allocate, centres the samples and fills in the modes that
 * carry variance. Generate adds weighted modes to the mean, while Decompose projects a shape's
 * deviation from the mean back onto them. Both need the mean and modes in place, so an empty model
 * must be filled first.
 */
#include <base/xform/ActiveShapeModel.h>

#include <base/numerics/EigenSystemSymmetricMatrix.h>
#include <base/numerics/SymmetricMatrix.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/Memory.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace plix
{

ActiveShapeModel::ActiveShapeModel() : m_NumberOfPoints( 0 ), m_NumberOfModes( 0 ) {}

// The counts are taken from the parts themselves, and a null mean or mode set counts as 0.
ActiveShapeModel::ActiveShapeModel( const Vector<double>::SmartPtr& mean, const DirectionSet::SmartPtr& modes,
                                    const Vector<double>::SmartPtr& modeVariances )
    : m_NumberOfPoints( mean ? static_cast<unsigned int>( mean->Dim() ) : 0 ), m_Mean( mean ),
      m_NumberOfModes( modes ? static_cast<unsigned int>( modes->GetNumberOfDirections() ) : 0 ), m_Modes( modes ),
      m_ModeVariances( modeVariances )
{}

// New objects replace the old ones instead of being resized, so a smart pointer copied earlier
// from GetMean or GetModes still refers to the previous model.
void
ActiveShapeModel::Allocate( const unsigned int numberOfPoints, const unsigned int numberOfModes )
{
  m_NumberOfPoints = numberOfPoints;
  m_NumberOfModes = numberOfModes;
  m_Mean = Vector<double>::SmartPtr( new Vector<double>( numberOfPoints, 0.0 ) );
  m_Modes = DirectionSet::SmartPtr( new DirectionSet( numberOfPoints ) );
  // The zero fill matters: Construct leaves modes without variance exactly as they are created
  // here.
  for ( unsigned int mode = 0; mode < numberOfModes; ++mode )
    m_Modes->push_back( Vector<double>::SmartPtr( new Vector<double>( numberOfPoints, 0.0 ) ) );
  m_ModeVariances = Vector<double>::SmartPtr( new Vector<double>( numberOfModes, 0.0 ) );
}

void
ActiveShapeModel::Construct( const double* const* trainingSet, const unsigned int numberOfSamples, const unsigned int numberOfPoints,
                             const unsigned int numberOfModes )
{
  if ( !numberOfSamples || !trainingSet )
    throw Exception( "an active shape model needs at least one training sample" );

  // The limit must be applied before Allocate fixes the sizes, and the mode loop indexes order,
  // which has one entry per sample. Asking for 5 modes from 3 samples gives 3, at most 2 of them
  // with real variance.
  unsigned int modes = numberOfModes;
  if ( numberOfSamples < numberOfModes )
    {
      StdErr << "WARNING: number of modes of an ASM can be no higher than number of training samples.\n";
      modes = numberOfSamples;
    }
  this->Allocate( numberOfPoints, modes );

  Vector<double>& mean = *m_Mean;
  for ( unsigned int j = 0; j < numberOfPoints; ++j )
    {
      double sum = 0;
      for ( unsigned int s = 0; s < numberOfSamples; ++s )
        sum += trainingSet[s][j];
      mean[j] = sum / numberOfSamples;
    }

  // Gram matrix of the centred samples: its eigenvectors, mapped back through the samples, are the principal
  // directions of the shapes, and its eigenvalues their variances.
  SymmetricMatrix<double> gram( numberOfSamples );
  // The matrix is symmetric, so computing the entries with s >= t is enough.
  for ( unsigned int t = 0; t < numberOfSamples; ++t )
    for ( unsigned int s = t; s < numberOfSamples; ++s )
      {
        double sum = 0;
        for ( unsigned int j = 0; j < numberOfPoints; ++j )
          sum += ( trainingSet[t][j] - mean[j] ) * ( trainingSet[s][j] - mean[j] );
        // Dividing by S, not S - 1, makes the eigenvalues variances over the training set itself.
        // Samples (0,0) and (2,0) have mean (1,0) and Gram entries 0.5 on and -0.5 off the
        // diagonal, hence eigenvalues 1 and 0.
        gram( t, s ) = sum / numberOfSamples;
      }

  const EigenSystemSymmetricMatrix<double> eigensystem( gram );
  const std::vector<double> eigenvalues = eigensystem.GetEigenvalues();

  // Strongest first; equal eigenvalues keep their order.
  std::vector<unsigned int> order( numberOfSamples );
  std::iota( order.begin(), order.end(), 0u );
  std::stable_sort( order.begin(), order.end(),
                    [&eigenvalues]( const unsigned int a, const unsigned int b ) { return eigenvalues[a] > eigenvalues[b]; } );

  // Centred samples span at most S - 1 directions; the other eigenvalues are 0 up to round-off, which may make
  // them slightly negative. Scaling their (near-)zero vectors to a length would divide 0 by 0.
  const double largest = eigenvalues[order[0]];
  // The threshold is relative, so it follows the units of the coordinates: with a largest variance
  // of 4, anything up to 4e-12 counts as zero.
  const double negligible = 1e-12 * largest;

  for ( unsigned int l = 0; l < modes; ++l )
    {
      const unsigned int k = order[l];
      const double lambda = eigenvalues[k];
      // With a single sample the mean equals that sample, largest is 0 and its one mode stays
      // zero. Because the order is descending, skipped modes lie behind the kept ones.
      if ( !( largest > 0 ) || ( lambda <= negligible ) )
        continue; // a zero mode with variance 0, as allocated

      ( *m_ModeVariances )[l] = lambda;
      Vector<double>& mode = *( *m_Modes )[l];
      for ( unsigned int j = 0; j < numberOfPoints; ++j )
        {
          // The eigenvector has one entry per sample; as weights on the centred samples these
          // entries give a direction in coordinate space.
          double sum = 0;
          for ( unsigned int s = 0; s < numberOfSamples; ++s )
            sum += eigensystem.EigenvectorElement( s, k ) * ( trainingSet[s][j] - mean[j] );
          mode[j] = sum;
        }
      // The sum has no useful length yet, so it is normalised and stretched to one standard
      // deviation. For the two samples above the mode becomes (1,0) up to sign, and mean plus or
      // minus the mode gives back both samples.
      mode *= std::sqrt( lambda ) / mode.EuclidNorm();
    }
}

double*
ActiveShapeModel::Generate( double* output, const double* weights ) const
{
  if ( !output )
    {
      output = Memory::ArrayC::Allocate<double>( m_NumberOfPoints );
      if ( !output && m_NumberOfPoints )
        throw std::bad_alloc();
    }

  // The output must hold one value per point and the weights, if given, one per mode.
  std::copy( m_Mean->begin(), m_Mean->end(), output );
  if ( weights )
    for ( unsigned int mode = 0; mode < m_NumberOfModes; ++mode )
      {
        const Vector<double>& direction = *( *m_Modes )[mode];
        for ( unsigned int j = 0; j < m_NumberOfPoints; ++j )
          output[j] += weights[mode] * direction[j];
      }
  return output;
}

float
ActiveShapeModel::Decompose( const Vector<double>* shape, double* weights ) const
{
  if ( !shape || ( shape->Dim() != m_NumberOfPoints ) )
    throw Exception( "shape of length " + std::to_string( shape ? shape->Dim() : 0 ) + " cannot be decomposed by a model of length "
                     + std::to_string( m_NumberOfPoints ) );

  // Working on an owned copy leaves the caller's shape unchanged, even when it is a view on other
  // memory.
  Vector<double> deviation( *shape );
  deviation -= *m_Mean;

  float density = 1.0f;
  for ( unsigned int mode = 0; mode < m_NumberOfModes; ++mode )
    {
      const Vector<double>& direction = *( *m_Modes )[mode];
      const double variance = ( *m_ModeVariances )[mode];
      // The length is measured rather than taken from the variance, so adopted modes of another
      // length are projected correctly too.
      const double length = direction.EuclidNorm();

      double weight = 0;
      if ( ( variance > 0 ) && ( length > 0 ) )
        {
          // For a deviation (3,0) and a mode (2,0) with variance 4 this is 6 / 2 = 3 in shape
          // units, which corresponds to a Generate weight of 1.5.
          weight = ( deviation * direction ) / length;
          // A density may exceed 1: at weight 0 a variance of 0.01 contributes a factor of about
          // 3.99. If no mode has variance, the result stays 1.
          density *= static_cast<float>( std::exp( -weight * weight / ( 2 * variance ) ) / std::sqrt( 2 * std::numbers::pi * variance ) );
        }
      if ( weights )
        weights[mode] = weight;
    }
  return density;
}

} // namespace plix
