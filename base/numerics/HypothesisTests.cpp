/*
 * Computes statistics across sets of images, separately at each pixel, and returns them as float
 * maps. Each public method checks its inputs, turns the sets into plain pointers, creates its maps
 * and passes a lambda to a shared parallel loop. The lambda gathers the pixel's values into the
 * worker's scratch buffers, calls MathUtil and writes through the maps. Optional maps reach the
 * caller only after the loop has ended, so an exception leaves the caller's pointers unchanged.
 * The t-tests return 1 - p with a sign rather than p itself.
 */
#include <base/numerics/HypothesisTests.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/MathUtil.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace plix
{

namespace
{

/// A float output map written through its buffer from the worker tasks. The padding value is set before the
/// tasks start, so that no task changes the array's state.
class HypothesisTestsMap
{
public:
  /// The main output of an operation.
  explicit HypothesisTestsMap( const size_t numberOfPixels ) : m_Target( nullptr ) { this->Create( numberOfPixels ); }

  /// An optional output, made only when the caller gave a pointer to receive it; otherwise writes are ignored.
  HypothesisTestsMap( const size_t numberOfPixels, TypedArray::SmartPtr* const target ) : m_Target( target )
  {
    // Without a target m_Data stays null, which turns Set and Pad into no-ops. The per-pixel code
    // can therefore write every map without asking which ones were requested.
    if ( target )
      this->Create( numberOfPixels );
  }

  void Set( const size_t pixel, const double value ) const
  {
    // The method is const although it writes pixels, since only the pointer is part of the object.
    // This lets the tasks share one const map, provided that no two of them write the same pixel.
    if ( m_Data )
      m_Data[pixel] = static_cast<float>( value );
  }

  void Pad( const size_t pixel ) const
  {
    if ( m_Data )
      m_Data[pixel] = m_Padding;
  }

  /// The mean of the values, or padding without any.
  void SetMean( const size_t pixel, const std::vector<double>& values ) const
  {
    // The empty case is split off because a mean over no values would divide by zero.
    if ( values.empty() )
      this->Pad( pixel );
    else
      this->Set( pixel, MathUtil::Mean( values ) );
  }

  /// Hands an optional map to the caller.
  void Deliver() const
  {
    // The caller's pointer comes to share the array, replacing whatever it held before. Call this
    // after the loop, when all pixels are written.
    if ( m_Target )
      *m_Target = m_Array;
  }

  const TypedArray::SmartPtr& GetArray() const { return m_Array; }

private:
  TypedArray::SmartPtr* m_Target;
  TypedArray::SmartPtr m_Array;
  // Borrowed from m_Array, which keeps the buffer alive as long as the map exists.
  float* m_Data = nullptr;
  // Initialised before any constructor body runs, which is why Create is called from the bodies
  // and not from an initialiser list, where this value would not be set yet.
  const float m_Padding = DataTypeTraits<float>::ChoosePaddingValue();

  void Create( const size_t numberOfPixels )
  {
    // No pixel values are written here, so the loop has to Set or Pad each pixel of the map.
    m_Array = TypedArray::Create( TYPE_FLOAT, numberOfPixels );
    m_Array->SetPaddingValue( m_Padding );
    m_Data = static_cast<float*>( m_Array->GetDataPtr() );
  }
};

/// Per-worker value buffers, sized once for all subjects so that gathering a pixel never allocates.
class HypothesisTestsScratch
{
public:
  // The contents belong to the pixel being processed and are cleared before the next one; only the
  // capacity carries over. The one-sample test uses m_X alone.
  std::vector<double> m_X;
  std::vector<double> m_Y;
};

/// The arrays of a set as plain pointers (the tasks read them without touching reference counts), after checking
/// that each exists and has the given pixel count.
std::vector<const TypedArray*>
HypothesisTestsArrays( const HypothesisTests::ImageSet& set, const char* setName, const size_t numberOfPixels )
{
  // The pointers are borrowed, so the image set must outlive them. An empty set passes and gives
  // an empty list; a test of two sets then finds no values for it at any pixel.
  std::vector<const TypedArray*> arrays;
  for ( size_t subject = 0; subject < set.size(); ++subject )
    {
      // The null test has to precede the size test, which dereferences the array.
      const TypedArray* array = set[subject].GetPtr();
      if ( !array )
        throw Exception( std::string( "image " ) + std::to_string( subject ) + " of set " + setName + " is missing" );
      if ( array->GetDataSize() != numberOfPixels )
        throw Exception( std::string( "image " ) + std::to_string( subject ) + " of set " + setName + " has "
                         + std::to_string( array->GetDataSize() ) + " pixels, expected " + std::to_string( numberOfPixels ) );
      arrays.push_back( array );
    }
  return arrays;
}

/// The pixel count of all inputs: that of the first array of the first set, which must exist.
size_t
HypothesisTestsPixelCount( const HypothesisTests::ImageSet& firstSet, const TypedArray* mask )
{
  // Only the first image is examined here because it defines the expected size. The remaining
  // images are compared with that size in HypothesisTestsArrays, so this function has to run
  // first.
  if ( firstSet.empty() || !firstSet[0] )
    throw Exception( "voxel-wise statistics need at least one image in the first set" );
  const size_t numberOfPixels = firstSet[0]->GetDataSize();
  if ( mask && mask->GetDataSize() != numberOfPixels )
    throw Exception( "mask has " + std::to_string( mask->GetDataSize() ) + " pixels, expected " + std::to_string( numberOfPixels ) );
  return numberOfPixels;
}

void
HypothesisTestsGather( const std::vector<const TypedArray*>& set, const size_t pixel, std::vector<double>& values )
{
  // Clearing keeps the reserved capacity, so the push_back calls below stay within the memory set
  // aside for all subjects.
  values.clear();
  double value;
  // Images for which Get returns false are left out, so the number of values may differ from pixel
  // to pixel and be smaller than the number of subjects.
  for ( const TypedArray* array : set )
    if ( array->Get( value, pixel ) )
      values.push_back( value );
}

/// A p value that cannot be a probability is reported, and stored all the same.
void
HypothesisTestsReportProbability( const double t, const double p )
{
  // NaN fails both comparisons and is therefore not reported.
  if ( ( p < 0 ) || ( p > 1 ) )
    StdErr.printf( "t = %f\tp = %f\n", t, p );
}

/// Runs compute(pixel, scratch) for every pixel the mask lets through, over the worker pool, and pads every map of
/// the list at the others. Each pixel writes only its own elements, so the result does not depend on the number
/// of workers. Nothing may be thrown inside a worker task: an exception is held and rethrown here.
template <class TCompute>
void
HypothesisTestsForEachPixel( const size_t numberOfPixels, const size_t numberOfSubjects, const TypedArray* mask,
                             const std::vector<const HypothesisTestsMap*>& maps, const TCompute& compute )
{
  // Scratch buffers and error slots are indexed by worker, so tasks on different workers share
  // neither and no lock is needed.
  const size_t numberOfWorkers = ThreadPoolLoop::GetNumberOfWorkers();
  std::vector<HypothesisTestsScratch> scratch( numberOfWorkers );
  for ( HypothesisTestsScratch& buffers : scratch )
    {
      buffers.m_X.reserve( numberOfSubjects );
      buffers.m_Y.reserve( numberOfSubjects );
    }
  std::vector<std::exception_ptr> errors( numberOfWorkers );

  // Work is handed out in chunks so that the scheduling cost is spread over many pixels.
  const size_t pixelsPerChunk = 4096;
  // Rounds up so that a partial last chunk is included: 10000 pixels give 3 chunks, the last
  // covering pixels 8192 to 9999. Zero pixels give no chunks.
  const size_t numberOfChunks = ( numberOfPixels + pixelsPerChunk - 1 ) / pixelsPerChunk;
  ThreadPoolLoop::ForEach( numberOfChunks, [&]( const size_t chunk, const size_t worker ) {
    // After a failure this worker skips its remaining chunks. The others carry on, which does no
    // harm because the maps are discarded when the exception is rethrown.
    if ( errors[worker] )
      return;
    try
      {
        const size_t end = std::min( numberOfPixels, ( chunk + 1 ) * pixelsPerChunk );
        for ( size_t pixel = chunk * pixelsPerChunk; pixel < end; ++pixel )
          {
            double maskValue;
            // A pixel is excluded when the mask has no value there or the value is 0; any other
            // value, including a negative one, lets it through. Without a mask every pixel is
            // computed.
            if ( mask && ( !mask->Get( maskValue, pixel ) || ( maskValue == 0 ) ) )
              {
                for ( const HypothesisTestsMap* map : maps )
                  map->Pad( pixel );
              }
            else
              {
                compute( pixel, scratch[worker] );
              }
          }
      }
    catch ( ... )
      {
        // The slot is still empty at this point, because a worker with a recorded error returns
        // before computing anything.
        errors[worker] = std::current_exception();
      }
  } );

  // If several workers failed, the error of the lowest worker index is the one the caller sees;
  // the rest are dropped.
  for ( const std::exception_ptr& error : errors )
    if ( error )
      std::rethrow_exception( error );
}

/// A map of one statistic per pixel of two image sets, computed from both sets' values there and their means;
/// padding where either set has no value.
template <class TStatistic>
TypedArray::SmartPtr
HypothesisTestsMapOfTwoSets( const HypothesisTests::ImageSet& dataX, const HypothesisTests::ImageSet& dataY, const TypedArray* mask,
                             TStatistic statistic )
{
  // The mask and the first image are checked before any map is allocated, and both sets are then
  // held to the same pixel count.
  const size_t numberOfPixels = HypothesisTestsPixelCount( dataX, mask );
  const std::vector<const TypedArray*> arraysX = HypothesisTestsArrays( dataX, "X", numberOfPixels );
  const std::vector<const TypedArray*> arraysY = HypothesisTestsArrays( dataY, "Y", numberOfPixels );

  const HypothesisTestsMap map( numberOfPixels );
  // Both scratch buffers get the capacity of the larger set, so neither has to grow when the sets
  // differ in size.
  HypothesisTestsForEachPixel(
      numberOfPixels, std::max( arraysX.size(), arraysY.size() ), mask, { &map },
      [&]( const size_t pixel, HypothesisTestsScratch& scratch ) {
        HypothesisTestsGather( arraysX, pixel, scratch.m_X );
        HypothesisTestsGather( arraysY, pixel, scratch.m_Y );
        // Has to come before the means below, which need at least one value in each set.
        if ( scratch.m_X.empty() || scratch.m_Y.empty() )
          {
            map.Pad( pixel );
            return;
          }
        map.Set( pixel, statistic( scratch.m_X, scratch.m_Y, MathUtil::Mean( scratch.m_X ), MathUtil::Mean( scratch.m_Y ) ) );
      } );
  return map.GetArray();
}

/// Sign of the two-set tests: positive when the mean of X is the larger.
double
HypothesisTestsSigned( const double q, const double meanX, const double meanY )
{
  // Equal means take the negative branch.
  return ( meanX > meanY ) ? q : -q;
}

} // namespace

TypedArray::SmartPtr
HypothesisTests::GetUnpairedTwoTailedTTest( const ImageSet& dataX, const ImageSet& dataY, TypedArray::SmartPtr* tstatData,
                                            TypedArray::SmartPtr* avgXData, TypedArray::SmartPtr* avgYData, const TypedArray* mask )
{
  const size_t numberOfPixels = HypothesisTestsPixelCount( dataX, mask );
  const std::vector<const TypedArray*> arraysX = HypothesisTestsArrays( dataX, "X", numberOfPixels );
  const std::vector<const TypedArray*> arraysY = HypothesisTestsArrays( dataY, "Y", numberOfPixels );

  // The optional maps are created next to the returned one and all go into the list given to the
  // loop, so that masked pixels are padded in each. A map missing from that list would keep
  // unwritten pixels there.
  const HypothesisTestsMap probability( numberOfPixels ), t( numberOfPixels, tstatData ), meanX( numberOfPixels, avgXData ),
      meanY( numberOfPixels, avgYData );
  HypothesisTestsForEachPixel( numberOfPixels, std::max( arraysX.size(), arraysY.size() ), mask, { &probability, &t, &meanX, &meanY },
                               [&]( const size_t pixel, HypothesisTestsScratch& scratch ) {
                                 HypothesisTestsGather( arraysX, pixel, scratch.m_X );
                                 HypothesisTestsGather( arraysY, pixel, scratch.m_Y );
                                 // The means are stored before the case distinction, so they are
                                 // available even where no test is possible. With values in X
                                 // only, the X mean is set, the Y mean is padding and the test
                                 // maps hold 0.
                                 meanX.SetMean( pixel, scratch.m_X );
                                 meanY.SetMean( pixel, scratch.m_Y );

                                 if ( scratch.m_X.empty() || scratch.m_Y.empty() )
                                   {
                                     // An empty set gives 0 rather than padding, so such a pixel
                                     // reads as no effect and remains distinct from one excluded
                                     // by the mask.
                                     probability.Set( pixel, 0 );
                                     t.Set( pixel, 0 );
                                   }
                                 else if ( scratch.m_X.size() + scratch.m_Y.size() < 3 )
                                   {
                                     // One value in each set leaves 1 + 1 - 2 = 0 degrees of
                                     // freedom, so no variance can be estimated. Two values
                                     // against one is the smallest case that is tested.
                                     probability.Pad( pixel );
                                     t.Pad( pixel );
                                   }
                                 else
                                   {
                                     double tValue, averageX, averageY;
                                     // The call also fills in t and both averages, which are
                                     // needed below for the report and the sign.
                                     const double p = MathUtil::TTest( scratch.m_X, scratch.m_Y, tValue, averageX, averageY );
                                     HypothesisTestsReportProbability( tValue, p );
                                     // With p = 0.03 the map holds 0.97 when X has the larger mean
                                     // and -0.97 otherwise, so values near either end of the range
                                     // from -1 to 1 mark strong differences.
                                     probability.Set( pixel, HypothesisTestsSigned( 1 - p, averageX, averageY ) );
                                     t.Set( pixel, tValue );
                                   }
                               } );

  t.Deliver();
  meanX.Deliver();
  meanY.Deliver();
  return probability.GetArray();
}

TypedArray::SmartPtr
HypothesisTests::GetPairedTwoTailedTTest( const ImageSet& dataX, const ImageSet& dataY, TypedArray::SmartPtr* tstatData,
                                          TypedArray::SmartPtr* avgXData, TypedArray::SmartPtr* avgYData, const TypedArray* mask )
{
  // Pairs are formed by position in the sets, so image i of X and image i of Y must belong
  // together. The sizes are compared before any pixel is read.
  if ( dataX.size() != dataY.size() )
    throw Exception( "Cannot perform paired t-test if numbers of X and Y samples isn't equal", nullptr );

  const size_t numberOfPixels = HypothesisTestsPixelCount( dataX, mask );
  const std::vector<const TypedArray*> arraysX = HypothesisTestsArrays( dataX, "X", numberOfPixels );
  const std::vector<const TypedArray*> arraysY = HypothesisTestsArrays( dataY, "Y", numberOfPixels );

  const HypothesisTestsMap probability( numberOfPixels ), t( numberOfPixels, tstatData ), meanX( numberOfPixels, avgXData ),
      meanY( numberOfPixels, avgYData );
  // Either set's size serves as the scratch capacity, since both were found equal above.
  HypothesisTestsForEachPixel( numberOfPixels, arraysX.size(), mask, { &probability, &t, &meanX, &meanY },
                               [&]( const size_t pixel, HypothesisTestsScratch& scratch ) {
                                 HypothesisTestsGather( arraysX, pixel, scratch.m_X );
                                 HypothesisTestsGather( arraysY, pixel, scratch.m_Y );
                                 meanX.SetMean( pixel, scratch.m_X );
                                 meanY.SetMean( pixel, scratch.m_Y );

                                 // Counted after gathering, so this is the number of values
                                 // present at the pixel and not the number of subjects.
                                 const size_t n = scratch.m_X.size();
                                 if ( ( n != scratch.m_Y.size() ) || !n )
                                   {
                                     // Unequal counts and missing values both give 0 here, while
                                     // the mean maps keep what was computed from the values
                                     // present.
                                     probability.Set( pixel, 0 );
                                     t.Set( pixel, 0 );
                                   }
                                 else if ( n < 2 )
                                   {
                                     // A single pair has one difference and hence no spread to
                                     // compare it with.
                                     probability.Pad( pixel );
                                     t.Pad( pixel );
                                   }
                                 else
                                   {
                                     double tValue, averageX, averageY;
                                     const double p = MathUtil::PairedTTest( scratch.m_X, scratch.m_Y, tValue, averageX, averageY );
                                     HypothesisTestsReportProbability( tValue, p );
                                     // The sign follows the same rule as in the unpaired test, so
                                     // maps of both kinds can be read alike.
                                     probability.Set( pixel, HypothesisTestsSigned( 1 - p, averageX, averageY ) );
                                     t.Set( pixel, tValue );
                                   }
                               } );

  t.Deliver();
  meanX.Deliver();
  meanY.Deliver();
  return probability.GetArray();
}

TypedArray::SmartPtr
HypothesisTests::GetOneSampleTTest( const ImageSet& data, TypedArray::SmartPtr* tstatData, TypedArray::SmartPtr* avgData,
                                    const TypedArray* mask )
{
  const size_t numberOfPixels = HypothesisTestsPixelCount( data, mask );
  // The label X appears only in error messages, to name the set with the offending image.
  const std::vector<const TypedArray*> arrays = HypothesisTestsArrays( data, "X", numberOfPixels );

  const HypothesisTestsMap probability( numberOfPixels ), t( numberOfPixels, tstatData ), mean( numberOfPixels, avgData );
  HypothesisTestsForEachPixel( numberOfPixels, arrays.size(), mask, { &probability, &t, &mean },
                               [&]( const size_t pixel, HypothesisTestsScratch& scratch ) {
                                 HypothesisTestsGather( arrays, pixel, scratch.m_X );
                                 mean.SetMean( pixel, scratch.m_X );

                                 if ( scratch.m_X.empty() )
                                   {
                                     // No values at all give 0, as in the two-set tests, whereas
                                     // the mean map is padded at this pixel.
                                     probability.Set( pixel, 0 );
                                     t.Set( pixel, 0 );
                                   }
                                 else if ( scratch.m_X.size() < 2 )
                                   {
                                     // One value gives a mean but no variance, so the mean map is
                                     // filled while both test maps are padded.
                                     probability.Pad( pixel );
                                     t.Pad( pixel );
                                   }
                                 else
                                   {
                                     double tValue, average;
                                     // The test is against a mean of 0. With p = 0.05 an average
                                     // of 2 is stored as -0.95 and an average of -2 as 0.95; an
                                     // average of exactly 0 takes the positive branch.
                                     const double p = MathUtil::TTest( scratch.m_X, tValue, average );
                                     HypothesisTestsReportProbability( tValue, p );
                                     // The opposite sign convention to the two-set tests.
                                     probability.Set( pixel, ( average > 0 ) ? -( 1 - p ) : ( 1 - p ) );
                                     // The t value is stored as returned, so the reversed sign
                                     // applies to the probability map alone.
                                     t.Set( pixel, tValue );
                                   }
                               } );

  t.Deliver();
  mean.Deliver();
  return probability.GetArray();
}

TypedArray::SmartPtr
HypothesisTests::GetPairedCorrelation( const ImageSet& dataX, const ImageSet& dataY, TypedArray::SmartPtr* pData, const TypedArray* mask )
{
  if ( dataX.size() != dataY.size() )
    throw Exception( "Cannot perform paired correlation if numbers of X and Y samples isn't equal", nullptr );

  const size_t numberOfPixels = HypothesisTestsPixelCount( dataX, mask );
  const std::vector<const TypedArray*> arraysX = HypothesisTestsArrays( dataX, "X", numberOfPixels );
  const std::vector<const TypedArray*> arraysY = HypothesisTestsArrays( dataY, "Y", numberOfPixels );

  const HypothesisTestsMap correlation( numberOfPixels ), probability( numberOfPixels, pData );
  HypothesisTestsForEachPixel(
      numberOfPixels, arraysX.size(), mask, { &correlation, &probability }, [&]( const size_t pixel, HypothesisTestsScratch& scratch ) {
        // The buffers are filled here and not by HypothesisTestsGather, because a subject may only
        // enter with both of its values.
        scratch.m_X.clear();
        scratch.m_Y.clear();
        for ( size_t subject = 0; subject < arraysX.size(); ++subject )
          {
            double x, y;
            // If either value is missing the whole pair is dropped, which keeps equal positions in
            // the two buffers on the same subject. With the second X and the third Y missing among
            // three subjects, only the first pair remains.
            if ( arraysX[subject]->Get( x, pixel ) && arraysY[subject]->Get( y, pixel ) )
              {
                scratch.m_X.push_back( x );
                scratch.m_Y.push_back( y );
              }
          }

        // Signed, as the degrees of freedom below are formed by subtraction.
        const int pairs = static_cast<int>( scratch.m_X.size() );
        if ( !pairs )
          {
            // Unlike the t-tests, a pixel without usable pairs is padding and not 0, since 0 would
            // read as a measured lack of correlation.
            correlation.Pad( pixel );
            probability.Pad( pixel );
            return;
          }

        const double r = MathUtil::Correlation( scratch.m_X, scratch.m_Y );
        correlation.Set( pixel, r );
        // The test has pairs - 2 degrees of freedom, so 10 pairs give 8 and at least 3 pairs are
        // required. With fewer, the coefficient is still stored and only its probability is
        // padded. The probability map holds p itself, without the sign or the 1 - p of the
        // t-tests.
        if ( pairs < 3 )
          probability.Pad( pixel );
        else
          probability.Set( pixel, MathUtil::ProbabilityFromTStat( MathUtil::TStatFromCorrelation( r, pairs - 2 ), pairs - 2 ) );
      } );

  probability.Deliver();
  return correlation.GetArray();
}

TypedArray::SmartPtr
HypothesisTests::GetZScores( const ImageSet& dataX, const ImageSet& dataY, const TypedArray* mask )
{
  // Only the mean of Y enters, as the spread is taken from X, which acts as the reference group.
  // With mean 10 and variance 4 in X and mean 13 in Y, the score is 3 / 2 = 1.5.
  return HypothesisTestsMapOfTwoSets(
      dataX, dataY, mask, []( const std::vector<double>& x, const std::vector<double>&, const double meanX, const double meanY ) {
        return ( meanY - meanX ) / std::sqrt( MathUtil::Variance( x, meanX, false ) );
      } );
}

TypedArray::SmartPtr
HypothesisTests::GetGeneticCovariance( const ImageSet& dataX, const ImageSet& dataY, const TypedArray* mask )
{
  return HypothesisTestsMapOfTwoSets(
      dataX, dataY, mask, []( const std::vector<double>& x, const std::vector<double>& y, const double meanX, const double meanY ) {
        // Each variance is divided by the mean of its own set before the two are subtracted.
        // Variance 4 with mean 2 in X and variance 3 with mean 6 in Y give 2 - 0.5 = 1.5; swapping
        // the sets reverses the sign.
        return MathUtil::Variance( x, meanX, false ) / meanX - MathUtil::Variance( y, meanY, false ) / meanY;
      } );
}

} // namespace plix
