#include <segmentation/labelcombination/LabelCombinationMultiClassSTAPLE.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>
#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <base/numerics/BitVector.h>
#include <base/numerics/TemplateArray.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/Progress.h>

#include <algorithm>
#include <string>

namespace plix
{

namespace
{

/// Voxels whose labels are read at once, rater by rater, so that reading costs no virtual call per voxel.
constexpr size_t MultiClassSTAPLEBlockSize = 4096;

/// Reads the labels of all raters block by block and hands each voxel's labels (stride MultiClassSTAPLEBlockSize)
/// to a body, translated to dense label indices when a translation is given.
class MultiClassSTAPLELabelReader
{
public:
  MultiClassSTAPLELabelReader( const std::vector<TypedArray::SmartPtr>& data, const size_t numberOfPixels )
      : m_Data( data ), m_NumberOfPixels( numberOfPixels ), m_Labels( data.size() * MultiClassSTAPLEBlockSize )
  {}

  template <class TBody> void ForEachVoxel( const std::vector<int>* const dense, const TBody& body )
  {
    for ( size_t from = 0; from < m_NumberOfPixels; from += MultiClassSTAPLEBlockSize )
      {
        const size_t count = std::min( m_NumberOfPixels - from, MultiClassSTAPLEBlockSize );
        for ( size_t n = 0; n < m_Data.size(); ++n )
          {
            short* const labels = &m_Labels[n * MultiClassSTAPLEBlockSize];
            LabelCombinationLabels::GetLabels( *m_Data[n], from, count, labels );
            if ( dense )
              for ( size_t i = 0; i < count; ++i )
                if ( labels[i] >= 0 )
                  labels[i] = static_cast<short>( ( *dense )[labels[i]] );
          }
        for ( size_t i = 0; i < count; ++i )
          body( from + i, &m_Labels[i] );
      }
  }

private:
  const std::vector<TypedArray::SmartPtr>& m_Data;
  size_t m_NumberOfPixels;
  std::vector<short> m_Labels;
};

} // namespace

LabelCombinationMultiClassSTAPLE::LabelCombinationMultiClassSTAPLE( const std::vector<TypedArray::SmartPtr>& data, const int maxIterations,
                                                                    const bool disputedOnly )
{
  const size_t numberOfPixels = LabelCombinationLabels::CheckArrays( data, "LabelCombinationMultiClassSTAPLE" );
  const size_t numberOfRaters = data.size();
  const size_t stride = MultiClassSTAPLEBlockSize;
  MultiClassSTAPLELabelReader reader( data, numberOfPixels );

  // The voxels that take part in the estimation.
  BitVector mask( numberOfPixels, !disputedOnly );
  if ( disputedOnly )
    {
      size_t numberOfDisputed = 0;
      reader.ForEachVoxel( nullptr, [&]( const size_t offset, const short* labels ) {
        short first = -1;
        for ( size_t n = 0; n < numberOfRaters; ++n )
          {
            const short label = labels[n * stride];
            if ( label < 0 )
              continue;
            if ( first < 0 )
              {
                first = label;
              }
            else if ( label != first )
              {
                mask.Set( offset );
                ++numberOfDisputed;
                break;
              }
          }
      } );
      DebugOutput( 5 ) << "MultiClassSTAPLE running for " << numberOfDisputed << " disputed out of " << numberOfPixels
                       << " total pixels.\n";
    }
  else
    {
      DebugOutput( 5 ) << "MultiClassSTAPLE running for all pixels.\n";
    }

  // Dense indices of the labels present anywhere, in increasing label order.
  size_t numberOfLabels = 1;
  for ( const TypedArray::SmartPtr& array : data )
    numberOfLabels = std::max( numberOfLabels, LabelCombinationLabels::GetNumberOfLabels( *array ) );
  std::vector<int> dense( numberOfLabels, -1 );
  reader.ForEachVoxel( nullptr, [&]( const size_t, const short* labels ) {
    for ( size_t n = 0; n < numberOfRaters; ++n )
      if ( labels[n * stride] >= 0 )
        dense[labels[n * stride]] = 0;
  } );
  std::vector<short> labelOfDense;
  for ( size_t label = 0; label < numberOfLabels; ++label )
    if ( !dense[label] )
      {
        dense[label] = static_cast<int>( labelOfDense.size() );
        labelOfDense.push_back( static_cast<short>( label ) );
      }
  const size_t numberOfPresent = labelOfDense.size();

  // Two matrices per rater; the number of labels present is at most 32768, so its square times 16 bytes fits.
  const size_t bytesPerRater = 2 * sizeof( double ) * numberOfPresent * numberOfPresent;
  if ( bytesPerRater && numberOfRaters > MaxMatrixBytes / bytesPerRater )
    throw Exception( "LabelCombinationMultiClassSTAPLE: " + std::to_string( numberOfRaters ) + " raters with "
                     + std::to_string( numberOfPresent ) + " labels need more than " + std::to_string( MaxMatrixBytes )
                     + " bytes of confusion matrices" );

  // Priors over the counted voxels.
  m_Priors.assign( numberOfPresent, 0.0 );
  double totalVotes = 0;
  reader.ForEachVoxel( &dense, [&]( const size_t offset, const short* labels ) {
    if ( !mask[offset] )
      return;
    for ( size_t n = 0; n < numberOfRaters; ++n )
      if ( labels[n * stride] >= 0 )
        {
          m_Priors[labels[n * stride]] += 1;
          totalVotes += 1;
        }
  } );

  LabelCombinationVoting voting( data );
  m_Result = voting.GetResult();
  PLIX_INTERNAL_CHECK( m_Result->GetType() == TYPE_SHORT );
  short* const result = static_cast<ShortArray&>( *m_Result ).GetDataPtrConcrete();

  // Without a single counted label every prior and so every posterior would be 0, and every voxel -1, also where
  // all raters agree (with disputedOnly: where there is no dispute at all). The vote is the sound answer there.
  if ( totalVotes == 0 )
    return;
  for ( double& prior : m_Priors )
    prior /= totalVotes;

  // Initial matrices from the vote, normalised per assigned label; ties of the vote are skipped.
  m_Confusion.resize( numberOfRaters );
  m_ConfusionUpdate.resize( numberOfRaters );
  for ( size_t n = 0; n < numberOfRaters; ++n )
    {
      m_Confusion[n].Resize( numberOfPresent, numberOfPresent );
      m_Confusion[n].SetAllToZero();
      m_ConfusionUpdate[n].Resize( numberOfPresent, numberOfPresent );
    }
  reader.ForEachVoxel( &dense, [&]( const size_t offset, const short* labels ) {
    if ( !mask[offset] || result[offset] < 0 )
      return;
    const int vote = dense[result[offset]];
    for ( size_t n = 0; n < numberOfRaters; ++n )
      if ( labels[n * stride] >= 0 )
        m_Confusion[n][labels[n * stride]][vote] += 1;
  } );
  for ( MatrixType& confusion : m_Confusion )
    for ( size_t row = 0; row < numberOfPresent; ++row )
      {
        double sum = 0;
        for ( size_t column = 0; column < numberOfPresent; ++column )
          sum += confusion[row][column];
        if ( sum > 0 )
          for ( size_t column = 0; column < numberOfPresent; ++column )
            confusion[row][column] /= sum;
      }

  // The posterior of a voxel is the prior times the confusion entries of the labels the raters assign, so it is 0
  // wherever one of those rows is 0. Rows of real label maps are sparse (a label is mistaken only for its
  // neighbours), so each voxel is computed over the non-zero columns of its sparsest row only: the skipped
  // posteriors are exactly 0 and would add nothing to any sum and change no decision.
  std::vector<int> allLabels( numberOfPresent );
  for ( size_t k = 0; k < numberOfPresent; ++k )
    allLabels[k] = static_cast<int>( k );
  std::vector<std::vector<std::vector<int>>> support( numberOfRaters, std::vector<std::vector<int>>( numberOfPresent ) );
  auto updateSupport = [&]() {
    for ( size_t n = 0; n < numberOfRaters; ++n )
      for ( size_t row = 0; row < numberOfPresent; ++row )
        {
          support[n][row].clear();
          for ( size_t column = 0; column < numberOfPresent; ++column )
            if ( m_Confusion[n][row][column] != 0 )
              support[n][row].push_back( static_cast<int>( column ) );
        }
  };

  // Computes the posteriors of one voxel over the returned labels (increasing), in the order prior, then the raters.
  std::vector<double> posterior( numberOfPresent );
  auto computePosterior = [&]( const short* labels ) -> const std::vector<int>& {
    const std::vector<int>* active = &allLabels;
    for ( size_t n = 0; n < numberOfRaters; ++n )
      if ( labels[n * stride] >= 0 && support[n][labels[n * stride]].size() < active->size() )
        active = &support[n][labels[n * stride]];
    for ( const int k : *active )
      {
        double value = m_Priors[k];
        for ( size_t n = 0; n < numberOfRaters; ++n )
          if ( labels[n * stride] >= 0 )
            value *= m_Confusion[n][labels[n * stride]][k];
        posterior[k] = value;
      }
    return *active;
  };

  updateSupport();
  Progress::Begin( 0, maxIterations, 1, "Multi-label STAPLE" );
  for ( int iteration = 0; iteration < maxIterations; ++iteration )
    {
      Progress::SetProgress( iteration );
      for ( MatrixType& update : m_ConfusionUpdate )
        update.SetAllToZero();

      // E-step, accumulating the posteriors into the rows of the labels the raters assign.
      reader.ForEachVoxel( &dense, [&]( const size_t offset, const short* labels ) {
        if ( !mask[offset] )
          return;
        const std::vector<int>& active = computePosterior( labels );
        double sum = 0;
        for ( const int k : active )
          sum += posterior[k];
        if ( sum != 0 )
          for ( const int k : active )
            posterior[k] /= sum;
        for ( size_t n = 0; n < numberOfRaters; ++n )
          if ( labels[n * stride] >= 0 )
            {
              double* const row = m_ConfusionUpdate[n][labels[n * stride]];
              for ( const int k : active )
                row[k] += posterior[k];
            }
      } );

      // M-step: normalise per true label.
      for ( MatrixType& update : m_ConfusionUpdate )
        for ( size_t column = 0; column < numberOfPresent; ++column )
          {
            double sum = 0;
            for ( size_t row = 0; row < numberOfPresent; ++row )
              sum += update[row][column];
            if ( sum != 0 )
              for ( size_t row = 0; row < numberOfPresent; ++row )
                update[row][column] /= sum;
          }
      for ( size_t n = 0; n < numberOfRaters; ++n )
        m_Confusion[n] = m_ConfusionUpdate[n];
      updateSupport();
    }

  // Final labelling of every voxel: the strictly largest posterior wins. A posterior of 0 (of a label absent from
  // the dense index or outside the voxel's support) could only meet a best value of 0, where the result is -1
  // already.
  reader.ForEachVoxel( &dense, [&]( const size_t offset, const short* labels ) {
    int best = -1;
    double bestValue = 0;
    for ( const int k : computePosterior( labels ) )
      {
        if ( posterior[k] > bestValue )
          {
            best = labelOfDense[k];
            bestValue = posterior[k];
          }
        else if ( !( posterior[k] < bestValue ) )
          {
            best = -1;
          }
      }
    result[offset] = static_cast<short>( best );
  } );
  Progress::Done();
}

} // namespace plix
