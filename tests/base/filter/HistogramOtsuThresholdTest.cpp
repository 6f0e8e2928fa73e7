#include <base/filter/HistogramOtsuThreshold.h>

#include <base/numerics/Histogram.h>
#include <base/numerics/Types.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace
{

typedef plix::Histogram<unsigned int> OtsuTestHistogram;

/// A histogram of the counts over the range [10, 10 + bins - 1], so that the centre of bin b is 10.5 + b.
OtsuTestHistogram
MakeOtsuTestHistogram( const std::vector<unsigned int>& counts )
{
  OtsuTestHistogram histogram( counts.size() );
  histogram.SetRange( plix::Types::Range<double>( 10, 10 + static_cast<double>( counts.size() ) - 1 ) );
  for ( size_t bin = 0; bin < counts.size(); ++bin )
    histogram[bin] = counts[bin];
  return histogram;
}

TEST( HistogramOtsuThreshold, KeepsTheLowestOfEqualSplitsAndBinZeroWithoutSamples )
{
  const struct
  {
    const char* m_Name;
    std::vector<unsigned int> m_Counts;
    size_t m_Bin;
  } cases[] = {
    // Splits after bins 0, 1 and 2 all give 2.25.
    { "two modes apart", { 10, 0, 0, 10 }, 0 },
    // Splits after bins 1 and 2 give exactly 2.25, more than after 0 or 3 (4/3).
    { "equal maxima inside", { 1, 1, 0, 1, 1 }, 1 },
    { "no samples", { 0, 0, 0, 0 }, 0 },
    { "one class only", { 0, 0, 7, 0 }, 0 },
    { "upper mode heavier", { 1, 0, 3, 0, 0, 9, 9 }, 2 },
  };
  for ( const auto& c : cases )
    {
      const OtsuTestHistogram histogram = MakeOtsuTestHistogram( c.m_Counts );
      EXPECT_EQ( histogram.BinToValue( c.m_Bin ), plix::HistogramOtsuThreshold<OtsuTestHistogram>( histogram ).Get() ) << c.m_Name;
    }
}

/// The bin that minimises the weighted sum of the two class variances: the classic form of Otsu's criterion,
/// equivalent to maximising the between-class variance.
size_t
OtsuTestMinimumWithinClassVariance( const std::vector<unsigned int>& counts )
{
  double bestVariance = std::numeric_limits<double>::infinity();
  size_t bestBin = 0;
  for ( size_t split = 0; split + 1 < counts.size(); ++split )
    {
      double within = 0;
      for ( const bool upper : { false, true } )
        {
          double n = 0, sum = 0, sumOfSquares = 0;
          for ( size_t bin = upper ? split + 1 : 0; bin < ( upper ? counts.size() : split + 1 ); ++bin )
            {
              n += counts[bin];
              sum += counts[bin] * static_cast<double>( bin );
              sumOfSquares += counts[bin] * static_cast<double>( bin ) * bin;
            }
          if ( n > 0 )
            within += sumOfSquares - sum * sum / n;
        }
      if ( within < bestVariance )
        {
          bestVariance = within;
          bestBin = split;
        }
    }
  return bestBin;
}

TEST( HistogramOtsuThreshold, AgreesWithTheMinimumOfTheWithinClassVariance )
{
  std::mt19937 random( 1703 );
  for ( int trial = 0; trial < 50; ++trial )
    {
      // Two blurred modes at random places, so that the best split is not a tie.
      std::vector<unsigned int> counts( 32, 0 );
      std::normal_distribution<double> low( 4 + trial % 7, 2 ), high( 20 + trial % 9, 3 );
      for ( int sample = 0; sample < 400; ++sample )
        for ( std::normal_distribution<double>* mode : { &low, &high } )
          {
            const double value = ( *mode )( random );
            if ( value >= 0 && value < 32 )
              ++counts[static_cast<size_t>( value )];
          }

      const OtsuTestHistogram histogram = MakeOtsuTestHistogram( counts );
      EXPECT_EQ( histogram.BinToValue( OtsuTestMinimumWithinClassVariance( counts ) ),
                 plix::HistogramOtsuThreshold<OtsuTestHistogram>( histogram ).Get() )
          << "trial " << trial;
    }
}

} // namespace
