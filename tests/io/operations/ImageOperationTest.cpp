/*
 * Builds image operations, applies them to small synthetic volumes and compares the resulting
 * voxels with values worked out by hand or by the underlying filters. Operations come either from
 * their static creators, which append to a process-wide list that the helper empties again, or
 * straight from constructors. NaN stands for padding in inputs and expected values alike, so plain
 * vectors of doubles describe a whole volume. Volumes that pass through a file are first given RAS
 * orientation, so that voxel order survives writing and reading. Behaviour that ends the program
 * or prints to standard output is observed by running a probe executable as a child process.
 */
#include <io/operations/ImageOperation.h>
#include <io/operations/ImageOperationApplyMask.h>
#include <io/operations/ImageOperationCropRegion.h>
#include <io/operations/ImageOperationCropThreshold.h>
#include <io/operations/ImageOperationDistanceMap.h>
#include <io/operations/ImageOperationDownsample.h>
#include <io/operations/ImageOperationHistogramEqualization.h>
#include <io/operations/ImageOperationMapValues.h>
#include <io/operations/ImageOperationMatchIntensities.h>
#include <io/operations/ImageOperationOtsuThreshold.h>
#include <io/operations/ImageOperationPruneHistogram.h>
#include <io/operations/ImageOperationRegionFilter.h>
#include <io/operations/ImageOperationResampleIsotropic.h>
#include <io/operations/ImageOperationRevert.h>
#include <io/operations/ImageOperationScaleToRange.h>
#include <io/operations/ImageOperationThreshold.h>

#include <io/archive/ClassStreamInput.h>
#include <io/image/VolumeIO.h>

#include <base/filter/DataGridFilter.h>
#include <base/numerics/TypedArrayFunctionHistogramEqualization.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

using plix::ImageOperation;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;

/// Marks a padding voxel in the expected values.
const double OperationTestPadding = std::numeric_limits<double>::quiet_NaN();

/// The operation that a creator appends to the process-wide list, taken off the list again.
ImageOperation::SmartPtr
OperationTestCreate( const std::function<void()>& creator )
{
  // Held by reference, because the creator hands its operation over only by changing this very
  // list; a copy would never show the new entry.
  ImageOperation::ImageOperationListType& list = ImageOperation::GetImageOperationList();
  const size_t before = list.size();
  creator();
  // Exactly one new entry is required. Otherwise the last entry could belong to somebody else, so
  // the helper records a failure and returns a null pointer, which a caller has to test before
  // calling Apply.
  if ( list.size() != before + 1 )
    {
      ADD_FAILURE() << "the creator appended " << list.size() - before << " operations";
      return ImageOperation::SmartPtr::Null();
    }
  // The smart pointer is copied before the entry is removed: back() returns a reference into the
  // list, and pop_back() destroys what it refers to. Removing the entry leaves the list as it was,
  // so tests do not see each other's operations.
  const ImageOperation::SmartPtr operation = list.back();
  list.pop_back();
  return operation;
}

/// A volume of unit spacing whose voxels hold the values, in x-fastest order; NaN makes a voxel padding.
UniformVolume::SmartPtr
OperationTestVolume( const plix::DataGrid::IndexType& dims, const std::vector<double>& values,
                     const plix::ScalarDataType type = plix::TYPE_DOUBLE, const std::optional<double> padding = -1.0 )
{
  // The offset runs fastest along x, then y, then z: with dimensions 4, 3, 2 the voxel (1, 2, 1)
  // takes values[1 + 4 * (2 + 3 * 1)], which is values[21]. The index is not checked, so the
  // vector must hold at least as many values as the volume has voxels.
  return MakeFilledVolume(
      dims, V( 1, 1, 1 ), V( 0, 0, 0 ), type,
      [&]( long long i, long long j, long long k ) { return values[i + dims[0] * ( j + dims[1] * k )]; }, padding );
}

/// A row of voxels along x; by default of doubles, which take -1 as their padding value.
UniformVolume::SmartPtr
OperationTestRow( const std::vector<double>& values, const plix::ScalarDataType type = plix::TYPE_DOUBLE,
                  const std::optional<double> padding = -1.0 )
{
  // With both other dimensions 1, voxel n is simply the n-th value, which lets the tests write
  // input and expected result as lists of the same length.
  return OperationTestVolume( Dims( static_cast<long long>( values.size() ), 1, 1 ), values, type, padding );
}

/// The voxel values, NaN for padding.
std::vector<double>
OperationTestValues( const UniformVolume& volume )
{
  // Get reports padding through its return value, so whatever it put into the slot for such a
  // voxel is replaced by NaN. The result therefore does not depend on which number an array uses
  // as its padding value.
  std::vector<double> values( volume.GetNumberOfPixels() );
  for ( size_t n = 0; n < values.size(); ++n )
    if ( !volume.GetData()->Get( values[n], n ) )
      values[n] = OperationTestPadding;
  return values;
}

::testing::AssertionResult
OperationTestValuesAre( const std::vector<double>& expected, const UniformVolume& volume, const double tolerance = 0 )
{
  // The sizes are compared first, since the loop below indexes both vectors with the same n. This
  // also catches an operation that changed the number of voxels without meaning to.
  const std::vector<double> actual = OperationTestValues( volume );
  if ( actual.size() != expected.size() )
    return ::testing::AssertionFailure() << actual.size() << " voxels, expected " << expected.size();
  // NaN compares false with everything, so padding needs a test of its own: it matches padding and
  // nothing else, whatever the tolerance. With the default tolerance of 0 numbers must agree
  // exactly. The condition is negated as a whole so that a NaN on one side alone counts as a
  // mismatch.
  for ( size_t n = 0; n < actual.size(); ++n )
    if ( !( ( std::fabs( actual[n] - expected[n] ) <= tolerance ) || ( std::isnan( actual[n] ) && std::isnan( expected[n] ) ) ) )
      return ::testing::AssertionFailure() << "voxel " << n << " is " << actual[n] << ", expected " << expected[n]
                                           << ( std::isnan( expected[n] ) ? " (padding)" : "" );
  return ::testing::AssertionSuccess();
}

/// Mean and population standard deviation of the non-padding values, from the values themselves.
void
OperationTestMoments( const UniformVolume& volume, double& mean, double& deviation )
{
  // Two passes, because the deviation needs the finished mean. Padding enters neither the sums nor
  // the count, and the squares are divided by the count itself, not by one less. For 10, 20, 40,
  // 50 the mean is 30 and the squares sum to 1000, which gives the square root of 250. A volume of
  // nothing but padding yields NaN for both.
  double sum = 0, count = 0;
  for ( const double value : OperationTestValues( volume ) )
    if ( !std::isnan( value ) )
      {
        sum += value;
        ++count;
      }
  mean = sum / count;
  double squares = 0;
  for ( const double value : OperationTestValues( volume ) )
    if ( !std::isnan( value ) )
      squares += ( value - mean ) * ( value - mean );
  deviation = std::sqrt( squares / count );
}

/// A volume in the standard orientation, so that what the front end writes it reads back unchanged.
UniformVolume::SmartPtr
OperationTestOriented( const UniformVolume::SmartPtr& volume )
{
  // This changes the volume it is given and returns the same pointer, so a call can be wrapped
  // around a freshly made volume inside the argument of a write.
  volume->SetMetaInfo( "SPACE", "RAS" );
  volume->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  return volume;
}

// What parsing the mapping "x:1" prints to the error stream. It comes with no exception: the case
// that uses it still gets an operation, and that operation leaves the ramp unchanged.
const std::string OperationTestMappingError = "ERROR: could not parse mapping\n\tx:1\nwhich is supposed to be VAL0[,VAL1,...][:NEWVAL]\n";

// Each case goes through the whole chain: the creator parses its text, the operation is taken off
// the list and applied to a new input, and the result is checked. A mapping group without a
// target, such as "4,5", turns its values into padding, while the exclusive form does the same to
// the values that no group lists.
TEST( ImageOperation, CreatorsParseTheirArgumentTexts )
{
  const double P = OperationTestPadding;
  const std::vector<double> ramp = { 0, 1, 2, 3, 4, 5 };
  const auto makeRamp = [&] { return OperationTestRow( ramp ); };
  const auto makeCoded
      = [] { return MakeFilledVolume( Dims( 12, 11, 7 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_DOUBLE, plix::Testing::IndexCode ); };

  /// Voxel (i, j, k) of the result holds the value of voxel (i, j, k) times the factors in the input.
  const auto sampledBy = []( const long long fx, const long long fy, const long long fz ) {
    // The expected dimensions are quotients rounded up, because a partly filled last step still
    // contributes a voxel: factors 2, 3, 4 turn 12 x 11 x 7 into 6 x 4 x 2. Voxel (1, 1, 1) must
    // then hold the code of voxel (2, 3, 4), which shows that the factors went to the right axes
    // and that nothing was averaged.
    return [=]( const UniformVolume& result ) {
      EXPECT_EQ( Dims( ( 12 + fx - 1 ) / fx, ( 11 + fy - 1 ) / fy, ( 7 + fz - 1 ) / fz ), result.GetDims() );
      EXPECT_EQ( plix::Testing::IndexCode( fx, fy, fz ), result.GetDataAt( 1, 1, 1 ) );
    };
  };
  // Values rescaled to a range are one rounding away from the decimal fractions.
  const auto valuesAre = []( const std::vector<double> expected, const double tolerance = 0 ) {
    // The expected values are captured by copy, since the braced lists in the table are gone by
    // the time the check runs.
    return [=]( const UniformVolume& result ) { EXPECT_TRUE( OperationTestValuesAre( expected, result, tolerance ) ); };
  };

  // Creator, input and check are stored as functions and not as results, so that nothing is parsed
  // while the table is built; the loop can then capture the error output of one case at a time.
  const struct
  {
    const char* m_Name;
    std::function<void()> m_Creator;
    std::function<UniformVolume::SmartPtr()> m_Input;
    std::function<void( const UniformVolume& )> m_Check;
    // The complete error output expected from the creator. It is compared before Apply runs, and
    // an empty text means that parsing must be silent.
    std::string m_StdErr;
  } cases[] = {
    { "mapping 1,2:5+3:7", [] { plix::ImageOperationMapValues::New( "1,2:5+3:7" ); }, makeRamp, valuesAre( { 0, 5, 5, 7, 4, 5 } ), "" },
    { "mapping 4,5", [] { plix::ImageOperationMapValues::New( "4,5" ); }, makeRamp, valuesAre( { 0, 1, 2, 3, P, P } ), "" },
    { "mapping 4,5 exclusive", [] { plix::ImageOperationMapValues::NewExclusive( "4,5" ); }, makeRamp, valuesAre( { P, P, P, P, P, P } ),
      "" },
    // A "+" ends the first group after its target was read across it; the 5 behind it is a group of its own.
    { "mapping 1:+5", [] { plix::ImageOperationMapValues::New( "1:+5" ); }, makeRamp, valuesAre( { 0, 5, 2, 3, 4, P } ), "" },
    { "mapping x:1", [] { plix::ImageOperationMapValues::New( "x:1" ); }, makeRamp, valuesAre( ramp ), OperationTestMappingError },
    { "downsampling 2", [] { plix::ImageOperationDownsample::NewGeneric( false, "2" ); }, makeCoded, sampledBy( 2, 2, 2 ), "" },
    { "downsampling 2,3,4", [] { plix::ImageOperationDownsample::NewGeneric( false, "2,3,4" ); }, makeCoded, sampledBy( 2, 3, 4 ), "" },
    { "range 0:1", [] { plix::ImageOperationScaleToRange::New( "0:1" ); }, makeRamp, valuesAre( { 0, 0.2, 0.4, 0.6, 0.8, 1 }, 1e-15 ), "" },
    { "range -2.5:10", [] { plix::ImageOperationScaleToRange::New( "-2.5:10" ); }, makeRamp, valuesAre( { -2.5, 0, 2.5, 5, 7.5, 10 } ),
      "" },
    { "crop 0,0,0,10,10,5", [] { plix::ImageOperationCropRegion::New( "0,0,0,10,10,5" ); }, makeCoded,
      []( const UniformVolume& result ) {
        // The upper corner of a crop region is exclusive: 0 to 10 keeps ten voxels, the last of
        // them at index 9.
        EXPECT_EQ( Dims( 10, 10, 5 ), result.GetDims() );
        EXPECT_EQ( plix::Testing::IndexCode( 9, 9, 4 ), result.GetDataAt( 9, 9, 4 ) );
      },
      "" },
  };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      // The capture has to exist before the creator is called, because the parse errors are
      // written during that call.
      plix::Testing::StreamCapture capture( std::cerr );
      const ImageOperation::SmartPtr operation = OperationTestCreate( c.m_Creator );
      EXPECT_EQ( c.m_StdErr, capture.GetText() );
      ASSERT_TRUE( operation );

      UniformVolume::SmartPtr volume = c.m_Input();
      // The volume that Apply returns is kept alive by the temporary smart pointer until the check
      // has finished, so passing it on as a plain reference is fine here.
      c.m_Check( *operation->Apply( volume ) );
    }
}

TEST( ImageOperation, CropRegionStaysOnTheGivenVolume )
{
  // All six numbers differ in their role: from (1, 2, 3) to (10, 10, 5) leaves 9 x 8 x 2 voxels,
  // so a swapped axis or an inclusive upper bound would show up in the dimensions.
  const ImageOperation::SmartPtr crop = OperationTestCreate( [] { plix::ImageOperationCropRegion::New( "1,2,3,10,10,5" ); } );
  UniformVolume::SmartPtr volume
      = MakeFilledVolume( Dims( 12, 11, 7 ), V( 2, 3, 4 ), V( 0, 0, 0 ), plix::TYPE_SHORT, plix::Testing::IndexCode );
  const UniformVolume::SmartPtr result = crop->Apply( volume );

  // Cropping has two effects. The result is a smaller volume, whose first voxel is the old voxel
  // (1, 2, 3), and the volume passed in keeps the region as its crop region, in its own voxel
  // indexes.
  EXPECT_EQ( Dims( 1, 2, 3 ), volume->CropRegion().From() );
  EXPECT_EQ( Dims( 10, 10, 5 ), volume->CropRegion().To() );
  EXPECT_EQ( Dims( 9, 8, 2 ), result->GetDims() );
  EXPECT_EQ( plix::Testing::IndexCode( 1, 2, 3 ), result->GetDataAt( 0, 0, 0 ) );
}

TEST( ImageOperation, CreatorsThrowForTextsTheyCannotRead )
{
  try
    {
      // If the creator returns normally, the next statement records the failure; an exception of
      // another type leaves the handler unused and fails the test through the framework.
      plix::ImageOperationScaleToRange::New( "0.5" );
      ADD_FAILURE() << "no exception";
    }
  catch ( const plix::Exception& ex )
    {
      EXPECT_STREQ( "Range must be given as two floating point numbers separated by ':', e.g., '0.5:1.0'", ex.what() );
    }

  // Bounds that are not finite would make every voxel not a number.
  for ( const char* range : { "nan:1", "0:nan", "-inf:0", "0:inf" } )
    {
      // These texts do read as two floating point numbers, so they get past the format test above
      // and must be stopped by a separate one, whose message quotes the rejected text.
      try
        {
          plix::ImageOperationScaleToRange::New( range );
          ADD_FAILURE() << "no exception for " << range;
        }
      catch ( const plix::Exception& ex )
        {
          EXPECT_EQ( std::string( "Range must be given as two finite numbers separated by ':', e.g., '0.5:1.0', not '" ) + range + "'",
                     ex.what() );
        }
    }

  try
    {
      // Five numbers where six are needed. This creator throws a plain character pointer and not
      // an Exception, so the handler must name that type; a handler for Exception would not catch
      // it.
      plix::ImageOperationCropRegion::New( "0,0,0,10,10" );
      ADD_FAILURE() << "no exception";
    }
  catch ( const char* text )
    {
      EXPECT_STREQ( "Expected six comma-separated integer values.", text );
    }

  // A creator that throws must not have appended anything first, or a half-made operation would
  // stay queued. The check also relies on the other tests in the same process having taken their
  // operations off the list.
  EXPECT_TRUE( ImageOperation::GetImageOperationList().empty() );
}

TEST( ImageOperation, BaseReturnsTheVolumeItIsGiven )
{
  UniformVolume::SmartPtr volume = OperationTestRow( { 1, 2 } );
  // Pointers are compared, not contents: the base class must hand back the very same object, not
  // an equal copy.
  EXPECT_EQ( volume.GetConstPtr(), ImageOperation().Apply( volume ).GetConstPtr() );
  EXPECT_TRUE( OperationTestValuesAre( { 1, 2 }, *volume ) );
}

/// One row of the table of Apply cases.
struct OperationTestApplyCase
{
  std::string m_Name;
  // A factory, so that the operation is made inside the loop, under the trace that names its case.
  // The mask and reference files are thus read only then.
  std::function<ImageOperation::SmartPtr()> m_Operation;
  std::function<UniformVolume::SmartPtr()> m_Input;
  /// Whether the operation works in place on the volume it is given.
  bool m_SameVolume;
  // The first argument is a clone taken before Apply, because an operation that works in place has
  // already overwritten the volume it was given.
  std::function<void( const UniformVolume& input, const UniformVolume& result )> m_Check;
};

/// The operation as its class's constructor makes it.
template <class TOperation, class... TArgs>
std::function<ImageOperation::SmartPtr()>
OperationTestMake( TArgs... args )
{
  // The arguments are taken and captured by value, so the returned function can be called after
  // the table's temporaries are gone. Their types are deduced from the call, which is why bin
  // counts are written as size_t( 4 ) and thresholds as 2.0.
  return [=] { return ImageOperation::SmartPtr( new TOperation( args... ) ); };
}

std::function<void( const UniformVolume&, const UniformVolume& )>
OperationTestExpectValues( const std::vector<double>& expected )
{
  return [=]( const UniformVolume&, const UniformVolume& result ) { EXPECT_TRUE( OperationTestValuesAre( expected, result ) ); };
}

TEST( ImageOperation, ApplyChangesValuesInPlaceAndGeometryInNewVolumes )
{
  const double P = OperationTestPadding;
  const std::vector<double> ramp = { 0, 1, 2, 3, 4, 5 };
  const auto makeRamp = [&] { return OperationTestRow( ramp ); };

  // Declared before the cases because they refer to files in it by path and open them only in the
  // loop at the end of the test.
  plix::Testing::TemporaryDirectory directory;

  // A mask file with zero and non-zero voxels, and one whose pattern tells the orientation apart.
  const plix::DataGrid::IndexType maskDims = Dims( 4, 3, 2 );
  // In each slice the rows come out as 0 7 7 0, then 7 0 7 7, then 7 7 0 7. No row equals its own
  // mirror image except the first, so a flip along x moves masked voxels. The non-zero value is 7
  // to show that a mask need not consist of ones.
  const auto maskPattern = []( long long i, long long j, long long k ) { return ( ( i + 2 * j + 3 * k ) % 3 ) ? 7.0 : 0.0; };
  const std::string maskPath = directory / "mask.nii";
  plix::VolumeIO::Write( *OperationTestOriented( MakeFilledVolume( maskDims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT, maskPattern ) ),
                         maskPath );
  const auto makeCoded = [&] {
    return OperationTestOriented(
        MakeFilledVolume( maskDims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, plix::Testing::IndexCode, -1.0 ) );
  };
  // The coded volume where the mask pattern is 0 (inverted: not 0) made padding.
  const auto maskedCodes = [&]( const bool inverted ) {
    // Comparing the zero test with the flag swaps the two outcomes: without inversion the zeros of
    // the mask become padding, with it the sevens do. The loops put x innermost, which is the
    // order in which the voxel values are read from a result.
    std::vector<double> values;
    for ( long long k = 0; k < maskDims[2]; ++k )
      for ( long long j = 0; j < maskDims[1]; ++j )
        for ( long long i = 0; i < maskDims[0]; ++i )
          values.push_back( ( ( maskPattern( i, j, k ) == 0 ) != inverted ) ? P : plix::Testing::IndexCode( i, j, k ) );
    return values;
  };

  // A reference of known mean and deviation for matching.
  const std::string referencePath = directory / "reference.nii";
  // Mean 30 and variance (400 + 100 + 100 + 400) / 4 = 250, the two numbers that the matching
  // cases below expect to find in their results.
  plix::VolumeIO::Write(
      *OperationTestOriented( OperationTestVolume( Dims( 4, 1, 1 ), { 10, 20, 40, 50 }, plix::TYPE_FLOAT, std::nullopt ) ), referencePath );

  // A blob of non-zero voxels for the distance maps: the centre of a 3 x 3 x 3 grid of spacings 2, 1.5, 3.
  const auto makeBlob = [] {
    return MakeFilledVolume( Dims( 3, 3, 3 ), V( 2, 1.5, 3 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                             []( long long i, long long j, long long k ) { return ( i == 1 && j == 1 && k == 1 ) ? 1.0 : 0.0; } );
  };
  const auto distanceToCentre = []( long long i, long long j, long long k ) {
    // The factors are the squared spacings 4, 2.25 and 9. A corner lies one step from the centre
    // on each axis, at the square root of 15.25, about 3.905. Unequal spacings make a mix-up of
    // axes visible.
    return std::sqrt( 4.0 * ( i - 1 ) * ( i - 1 ) + 2.25 * ( j - 1 ) * ( j - 1 ) + 9.0 * ( k - 1 ) * ( k - 1 ) );
  };

  // Random values with some padding, for the region filters.
  const auto makeNoise = [] {
    // The state starts anew with each call, so the sequence repeats and a failure can be
    // reproduced. The inner function captures it by reference, so it advances from voxel to voxel.
    // Remainders run from 0 to 99 and those below 10 become padding, which is roughly one voxel in
    // ten.
    unsigned int state = 12345;
    return MakeFilledVolume(
        Dims( 6, 5, 4 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
        [&]( long long, long long, long long ) {
          state = state * 1103515245u + 12345u;
          const double value = ( state >> 16 ) % 100;
          return ( value < 10 ) ? OperationTestPadding : value;
        },
        -1.0 );
  };

  // The flags of the threshold operation select, in order, the side above the threshold, padding
  // instead of clamping, and binarization. A value equal to the threshold is kept: 2 survives
  // "below 2 to padding" and 3 survives "above 3 to padding".
  std::vector<OperationTestApplyCase> cases = {
    { "threshold below 2", OperationTestMake<plix::ImageOperationThreshold>( 2.0, false, false, false ), makeRamp, true,
      OperationTestExpectValues( { 2, 2, 2, 3, 4, 5 } ) },
    { "threshold above 3", OperationTestMake<plix::ImageOperationThreshold>( 3.0, true, false, false ), makeRamp, true,
      OperationTestExpectValues( { 0, 1, 2, 3, 3, 3 } ) },
    { "threshold below 2 to padding", OperationTestMake<plix::ImageOperationThreshold>( 2.0, false, true, false ), makeRamp, true,
      OperationTestExpectValues( { P, P, 2, 3, 4, 5 } ) },
    // An array without a padding value gets one, so that the values above read as padding, not as a number.
    { "threshold above 3 to padding, no padding value", OperationTestMake<plix::ImageOperationThreshold>( 3.0, true, true, false ),
      [] {
        return OperationTestVolume( Dims( 6, 1, 1 ), { 0, 1, 2, 3, 4, 5 }, plix::TYPE_SHORT, std::nullopt );
      },
      true, OperationTestExpectValues( { 0, 1, 2, 3, P, P } ) },
    { "binarize at 2.5", OperationTestMake<plix::ImageOperationThreshold>( 2.5, true, true, true ), makeRamp, true,
      OperationTestExpectValues( { 0, 0, 0, 1, 1, 1 } ) },
    { "revert 0, 1, 5 and padding", OperationTestMake<plix::ImageOperationRevert>(),
      [] {
        return OperationTestRow( { 0, 1, 5, OperationTestPadding } );
      },
      true, OperationTestExpectValues( { 1, 0, 0, 1 } ) },
    { "exclusive mapping", [] { return ImageOperation::SmartPtr( new plix::ImageOperationMapValues( "1,2:5+3:7", true ) ); }, makeRamp,
      true, OperationTestExpectValues( { P, 5, 5, 7, P, P } ) },
    { "mapping to a value the type rounds", [] { return ImageOperation::SmartPtr( new plix::ImageOperationMapValues( "2:7.6+4:inf" ) ); },
      [] {
        // An 8-bit array without a padding value. The target 7.6 is stored as 8, and the infinite
        // target, which the type cannot hold, must read back as padding and not as some number.
        return OperationTestRow( { 0, 2, 4 }, plix::TYPE_BYTE, std::nullopt );
      },
      true, OperationTestExpectValues( { 0, 8, P } ) },
    { "mask",
      [&] {
        return ImageOperation::SmartPtr(
            new plix::ImageOperationApplyMask( plix::ImageOperationApplyMask::ReadMaskFile( maskPath.c_str() ) ) );
      },
      makeCoded, true, OperationTestExpectValues( maskedCodes( false ) ) },
    { "mask read with inversion",
      [&] {
        return ImageOperation::SmartPtr(
            new plix::ImageOperationApplyMask( plix::ImageOperationApplyMask::ReadMaskFile( maskPath.c_str(), true ) ) );
      },
      makeCoded, true, OperationTestExpectValues( maskedCodes( true ) ) },
    { "mask reoriented to the volume",
      [&] {
        return ImageOperation::SmartPtr(
            new plix::ImageOperationApplyMask( plix::ImageOperationApplyMask::ReadMaskFile( maskPath.c_str() ) ) );
      },
      [&] { return makeCoded()->GetReoriented( "SPL" ); }, true,
      [&]( const UniformVolume&, const UniformVolume& result ) {
        // The input has its axes in the order S, P, L, so its dimensions are 2 x 3 x 4 against 4 x
        // 3 x 2 in the mask file. The first check makes sure that the case really needs a
        // reoriented mask; turning the result back to RAS then allows the same expected list as in
        // the plain mask case.
        EXPECT_NE( maskDims, result.GetDims() );
        EXPECT_TRUE( OperationTestValuesAre( maskedCodes( false ), *result.GetReoriented( "RAS" ) ) );
      } },
    { "match mean and deviation",
      [&] {
        return ImageOperation::SmartPtr(
            new plix::ImageOperationMatchIntensities( plix::ImageOperationMatchIntensities::MATCH_MEAN_SDEV, referencePath ) );
      },
      [] {
        return OperationTestRow( { 1, 2, 3, OperationTestPadding, 7, 11 } );
      },
      true,
      []( const UniformVolume&, const UniformVolume& result ) {
        // The five numbers in the input have mean 4.8; treating the padding voxel as a number
        // would shift both moments away from those of the reference. The last check makes sure
        // that this voxel is still padding afterwards.
        double mean, deviation;
        OperationTestMoments( result, mean, deviation );
        EXPECT_NEAR( 30, mean, 1e-12 );
        EXPECT_NEAR( std::sqrt( 250.0 ), deviation, 1e-12 );
        EXPECT_TRUE( std::isnan( OperationTestValues( result )[3] ) );
      } },
    { "match mean and deviation of a constant volume",
      [&] {
        return ImageOperation::SmartPtr(
            new plix::ImageOperationMatchIntensities( plix::ImageOperationMatchIntensities::MATCH_MEAN_SDEV, referencePath ) );
      },
      [] {
        // A constant volume has deviation 0, so scaling by the ratio of deviations would divide by
        // zero. The expected outcome is the mean of the reference in all voxels.
        return OperationTestRow( { 4, 4, 4 } );
      },
      true, OperationTestExpectValues( { 30, 30, 30 } ) },
    { "match histograms of an image with itself",
      [&] {
        return ImageOperation::SmartPtr(
            new plix::ImageOperationMatchIntensities( plix::ImageOperationMatchIntensities::MATCH_HISTOGRAMS, referencePath ) );
      },
      [] {
        return OperationTestRow( { 50, 10, 40, 20 } );
      },
      true,
      []( const UniformVolume&, const UniformVolume& result ) {
        // The input holds the reference's own values in another order, so matching should change
        // little. Histogram bins make the result inexact, hence the order of the four values is
        // checked strictly but the two extremes only to within 0.1.
        const std::vector<double> values = OperationTestValues( result );
        EXPECT_TRUE( values[1] < values[3] && values[3] < values[2] && values[2] < values[0] )
            << values[1] << " " << values[3] << " " << values[2] << " " << values[0];
        EXPECT_NEAR( 10, values[1], 0.1 );
        EXPECT_NEAR( 50, values[0], 0.1 );
      } },
    { "distance map", OperationTestMake<plix::ImageOperationDistanceMap>( false ), makeBlob, false,
      [&]( const UniformVolume&, const UniformVolume& result ) {
        EXPECT_EQ( plix::TYPE_DOUBLE, result.GetData()->GetType() );
        for ( long long k = 0; k < 3; ++k )
          for ( long long j = 0; j < 3; ++j )
            for ( long long i = 0; i < 3; ++i )
              EXPECT_NEAR( distanceToCentre( i, j, k ), result.GetDataAt( i, j, k ), 1e-12 ) << i << "," << j << "," << k;
      } },
    // At the single voxel, minus its distance to the nearest zero voxel: the smallest spacing.
    { "signed distance map of one voxel", OperationTestMake<plix::ImageOperationDistanceMap>( true ), makeBlob, false,
      [&]( const UniformVolume&, const UniformVolume& result ) {
        EXPECT_EQ( plix::TYPE_DOUBLE, result.GetData()->GetType() );
        for ( long long k = 0; k < 3; ++k )
          for ( long long j = 0; j < 3; ++j )
            for ( long long i = 0; i < 3; ++i )
              EXPECT_NEAR( ( i == 1 && j == 1 && k == 1 ) ? -1.5 : distanceToCentre( i, j, k ), result.GetDataAt( i, j, k ), 1e-12 )
                  << i << "," << j << "," << k;
      } },
    { "downsampling by averaging", OperationTestMake<plix::ImageOperationDownsample>( true, 2, 1, 1 ),
      [] {
        // Averaging pairs along x gives (1 + 3) / 2 = 2 and (10 + 20) / 2 = 15; picking every
        // second voxel would give 1 and 10 instead.
        return OperationTestRow( { 1, 3, 10, 20 } );
      },
      false, OperationTestExpectValues( { 2, 15 } ) },
    { "resampling", OperationTestMake<plix::ImageOperationResampleIsotropic>( 1.5, false ),
      [] { return MakeFilledVolume( Dims( 5, 5, 5 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, plix::Testing::IndexCode ); }, false,
      []( const UniformVolume&, const UniformVolume& result ) {
        // Five voxels of spacing 1 span a length of 4. At 1.5 three samples fit, at 0, 1.5 and 3.
        // The inexact mode stretches them over the full length, so the spacing becomes 4 / 2 = 2;
        // the exact mode in the next case keeps 1.5 and leaves the last part uncovered.
        EXPECT_EQ( Dims( 3, 3, 3 ), result.GetDims() );
        EXPECT_DOUBLE_EQ( 2.0, result.Deltas()[0] );
      } },
    { "resampling exactly", OperationTestMake<plix::ImageOperationResampleIsotropic>( 1.5, true ),
      [] { return MakeFilledVolume( Dims( 5, 5, 5 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, plix::Testing::IndexCode ); }, false,
      []( const UniformVolume&, const UniformVolume& result ) {
        EXPECT_EQ( Dims( 3, 3, 3 ), result.GetDims() );
        EXPECT_DOUBLE_EQ( 1.5, result.Deltas()[0] );
      } },
    { "histogram equalization", OperationTestMake<plix::ImageOperationHistogramEqualization>( size_t( 4 ) ),
      [] {
        return OperationTestRow( { 0, 0, 1, 1, 1, 2, 9 } );
      },
      true,
      []( const UniformVolume& input, const UniformVolume& result ) {
        // The expected values come from the array function itself, applied to a clone of the
        // untouched input with the same four bins. The function object is an argument, so it is
        // constructed from the clone's original values before any of them is changed.
        const TypedArray::SmartPtr expected = input.GetData()->Clone();
        expected->ApplyFunctionObject( plix::TypedArrayFunctionHistogramEqualization( *expected, 4 ) );
        EXPECT_TRUE( OperationTestValuesAre( OperationTestValues( UniformVolume( input.GetDims(), 1, 1, 1, expected ) ), result ) );
      } },
    // Ten values, so that no more than one (10 / 10 bins) may stay beyond a new bound: each outlier is clamped.
    { "pruning the upper end", OperationTestMake<plix::ImageOperationPruneHistogram>( size_t( 10 ), true, false ),
      [] {
        return OperationTestRow( { -1000, 0, 0, 1, 1, 2, 2, 3, 3, 1000 } );
      },
      true,
      []( const UniformVolume&, const UniformVolume& result ) {
        const std::vector<double> values = OperationTestValues( result );
        EXPECT_EQ( -1000, values[0] );
        EXPECT_LT( values[9], 1000 );
      } },
    { "pruning the lower end", OperationTestMake<plix::ImageOperationPruneHistogram>( size_t( 10 ), false, true ),
      [] {
        return OperationTestRow( { -1000, 0, 0, 1, 1, 2, 2, 3, 3, 1000 } );
      },
      true,
      []( const UniformVolume&, const UniformVolume& result ) {
        const std::vector<double> values = OperationTestValues( result );
        EXPECT_GT( values[0], -1000 );
        EXPECT_EQ( 1000, values[9] );
      } },
  };

  // Each operator of the region filter against the filter it names, with radii that differ per axis.
  typedef TypedArray::SmartPtr ( plix::DataGridFilter::*RegionFilterMethod )( const long long, const long long, const long long ) const;
  // Pairs an operator with the filter method it should call. The methods share one signature, so a
  // single pointer type serves all rows and the loop below can turn each row into an ordinary
  // case.
  const struct
  {
    plix::ImageOperationRegionFilter::OperatorEnum m_Operator;
    const char* m_Name;
    RegionFilterMethod m_Method;
  } filters[] = {
    { plix::ImageOperationRegionFilter::MEDIAN, "median", &plix::DataGridFilter::GetDataMedianFiltered },
    { plix::ImageOperationRegionFilter::MEAN, "mean", &plix::DataGridFilter::RegionMeanFilter },
    { plix::ImageOperationRegionFilter::FAST_MEAN, "fast mean", &plix::DataGridFilter::FastRegionMeanFilter },
    { plix::ImageOperationRegionFilter::VARIANCE, "variance", &plix::DataGridFilter::RegionVarianceFilter },
    { plix::ImageOperationRegionFilter::FAST_VARIANCE, "fast variance", &plix::DataGridFilter::FastRegionVarianceFilter },
    { plix::ImageOperationRegionFilter::THIRD_MOMENT, "third moment", &plix::DataGridFilter::RegionThirdMomentFilter },
    { plix::ImageOperationRegionFilter::STANDARD_DEVIATION, "standard deviation", &plix::DataGridFilter::RegionStandardDeviationFilter },
    { plix::ImageOperationRegionFilter::SMOOTHNESS, "smoothness", &plix::DataGridFilter::RegionSmoothnessFilter },
  };
  for ( const auto& filter : filters )
    cases.push_back( { std::string( "region filter " ) + filter.m_Name,
                       OperationTestMake<plix::ImageOperationRegionFilter>( filter.m_Operator, 2, 1, 0 ), makeNoise, true,
                       [method = filter.m_Method]( const UniformVolume& input, const UniformVolume& result ) {
                         // The filter gets its own clone of the input, and the radii 2, 1, 0 are
                         // the ones given to the operation, so a swapped axis gives different
                         // values. The parentheses around the member access are required, because
                         // a call binds more tightly than the member pointer operator.
                         const UniformVolume::SmartPtr original = input.Clone();
                         const TypedArray::SmartPtr expected = ( plix::DataGridFilter( original ).*method )( 2, 1, 0 );
                         EXPECT_TRUE(
                             OperationTestValuesAre( OperationTestValues( UniformVolume( input.GetDims(), 1, 1, 1, expected ) ), result ) );
                       } } );
  // The cast makes a value that is none of the operators in the table above. The operation is
  // expected to return the same volume with its values unchanged.
  cases.push_back(
      { "region filter of an unknown operator",
        OperationTestMake<plix::ImageOperationRegionFilter>( static_cast<plix::ImageOperationRegionFilter::OperatorEnum>( 8 ), 1, 1, 1 ),
        makeRamp, true, OperationTestExpectValues( ramp ) } );

  for ( const OperationTestApplyCase& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const ImageOperation::SmartPtr operation = c.m_Operation();
      UniformVolume::SmartPtr volume = c.m_Input();
      // The copy must be made before Apply. A copy of the smart pointer alone would refer to the
      // same voxels, and the checks would compare an altered volume with itself.
      const UniformVolume::SmartPtr input = volume->Clone();
      const UniformVolume::SmartPtr result = operation->Apply( volume );
      ASSERT_TRUE( result );
      // Object identity tells in-place work from a new volume. Callers that hold on to the old
      // pointer depend on this difference.
      EXPECT_EQ( c.m_SameVolume, result.GetConstPtr() == volume.GetConstPtr() );
      c.m_Check( *input, *result );
    }
}

TEST( ImageOperation, OneMaskingOperationServesSeveralVolumes )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string maskPath = directory / "mask.nii";
  // Only the first voxel of this mask is zero, so exactly one voxel of a volume is masked and its
  // position shows how the mask was turned.
  plix::VolumeIO::Write(
      *OperationTestOriented( OperationTestVolume( Dims( 2, 3, 1 ), { 0, 1, 1, 1, 1, 1 }, plix::TYPE_BYTE, std::nullopt ) ), maskPath );
  plix::ImageOperationApplyMask mask( plix::ImageOperationApplyMask::ReadMaskFile( maskPath.c_str() ) );

  // Flipped along x, the masked voxel is the second of the first row; and so it stays for the next volume.
  for ( int run = 0; run < 2; ++run )
    {
      // Turned to LAS, the rows 1 2, 3 4, 5 6 read 2 1, 4 3, 6 5, and the masked voxel, which held
      // 1, is now second. The second run uses a new volume but the same operation, so a mask left
      // in a wrong state by the first Apply would show up here.
      UniformVolume::SmartPtr volume
          = OperationTestOriented( OperationTestVolume( Dims( 2, 3, 1 ), { 1, 2, 3, 4, 5, 6 } ) )->GetReoriented( "LAS" );
      const double P = OperationTestPadding;
      EXPECT_TRUE( OperationTestValuesAre( { 2, P, 4, 3, 6, 5 }, *mask.Apply( volume ) ) ) << "run " << run;
    }
}

TEST( ImageOperation, OtsuBinarizesAtTheConvertedThresholdAndMakesALabelMap )
{
  // Eleven bins of width 7.2 over [60, 132]: the split after bin 5 wins, and its centre is 99.6, which the 8-bit
  // array compares as 100.
  const ImageOperation::SmartPtr otsu = OperationTestCreate( [] { plix::ImageOperationOtsuThreshold::NewBins( 11 ); } );
  // Both 100 and 101 fall into bin 5, which starts at 96 and ends at 103.2, so the histogram
  // cannot separate them; the comparison with the threshold does. As 100 is not above the rounded
  // threshold of 100 it becomes 0, and 101 becomes 1. Compared with 99.6 itself, 100 would have
  // become 1.
  UniformVolume::SmartPtr volume = OperationTestRow( { 60, 60, 100, 101, 132, 132 }, plix::TYPE_BYTE, std::nullopt );

  // The debug level is global to the process, so it is saved and put back straight after Apply,
  // ahead of the checks. The next test expects no output and relies on this.
  const int level = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 5 );
  plix::Testing::StreamCapture capture( std::cout );
  const UniformVolume::SmartPtr result = otsu->Apply( volume );
  plix::DebugOutput::SetGlobalLevel( level );

  EXPECT_EQ( "INFO: Otsu binarization threshold = 99.6\n", capture.GetText() );
  EXPECT_EQ( volume.GetConstPtr(), result.GetConstPtr() );
  EXPECT_TRUE( OperationTestValuesAre( { 0, 0, 0, 1, 1, 1 }, *result ) );
  // The voxels are labels from here on and no longer intensities, so the operation has to change
  // the data class along with the values.
  EXPECT_EQ( plix::DATACLASS_LABEL, result->GetData()->GetDataClass() );
}

TEST( ImageOperation, OtsuPrintsNothingBelowDebugLevelFiveAndLeavesPadding )
{
  const ImageOperation::SmartPtr otsu = OperationTestCreate( [] { plix::ImageOperationOtsuThreshold::New(); } );
  // The padding voxel sits between two low values, so it would come out as 0 or 1 if the operation
  // treated it as a number. The check reads the volume passed in, since the operation works in
  // place.
  UniformVolume::SmartPtr volume = OperationTestRow( { 1, OperationTestPadding, 1, 9, 9 } );

  plix::Testing::StreamCapture capture( std::cout );
  otsu->Apply( volume );
  EXPECT_EQ( "", capture.GetText() );
  EXPECT_TRUE( OperationTestValuesAre( { 0, OperationTestPadding, 0, 1, 1 }, *volume ) );
}

// Runs the probe executable, whose path is a macro set from outside this code, with the given
// arguments. A separate process is needed because the errors under test end the program, which
// would take the test runner down with it.
plix::Testing::ChildResult
RunOperationProbe( const std::vector<std::string>& arguments )
{
  std::vector<std::string> argv = { PLIX_IMAGE_OPERATION_PROBE };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  return plix::Testing::RunChild( argv );
}

/// A small image in the standard orientation of spacing (2, 3, 4) with the values 100 in the box from (2, 1, 3) to
/// (4, 3, 5), both inclusive, and 10 elsewhere.
std::string
WriteOperationProbeInput( const plix::Testing::TemporaryDirectory& directory )
{
  // The box touches no face of the grid and has a different offset on each axis, and the three
  // spacings differ as well. A crop that mixes up axes, or voxel indexes with lengths, therefore
  // cannot give the right result by chance.
  const std::string path = directory / "input.nii";
  plix::VolumeIO::Write( *OperationTestOriented( MakeFilledVolume( Dims( 7, 6, 8 ), V( 2, 3, 4 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                                                                   []( long long i, long long j, long long k ) {
                                                                     return ( i >= 2 && i <= 4 && j >= 1 && j <= 3 && k >= 3 && k <= 5 )
                                                                                ? 100.0
                                                                                : 10.0;
                                                                   } ) ),
                         path );
  return path;
}

TEST( ImageOperation, RejectsValuesItCannotWorkWithAndEndsTheProgram )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string input = WriteOperationProbeInput( directory );
  const std::string output = directory / "output.nii";
  const std::string missing = directory / "missing.nii";

  const std::string otherDimensions = directory / "other.nii";
  plix::VolumeIO::Write( *OperationTestOriented( OperationTestVolume( Dims( 2, 2, 2 ), { 1, 1, 1, 1, 1, 1, 1, 1 } ) ), otherDimensions );

  // The table pairs one option and its value with the complete error output. The bin limit
  // 4294967295 is the largest 32-bit unsigned number; one more would wrap to 0 if it were narrowed
  // before the test. The crop 3,3,3,3,5,5 is empty because its upper bound is exclusive, and
  // 8,0,0,10,6,8 because x ends at 7.
  const struct
  {
    std::vector<std::string> m_Arguments;
    std::string m_StdErr;
  } cases[] = {
    { { "--median", "1,2" }, "ERROR: filter radii must either be three integers, x,y,z, or a single integer\n" },
    { { "--median", "1,-2,0" }, "ERROR: filter radii must not be negative: 1,-2,0\n" },
    { { "--median", "-1" }, "ERROR: filter radii must not be negative: -1\n" },
    { { "--downsample", "2,3" }, "ERROR: downsampling factors must either be three integers, x,y,z, or a single integer\n" },
    { { "--downsample", "0" }, "ERROR: downsampling factors must be at least 1: 0\n" },
    { { "--otsu-bins", "0" }, "ERROR: number of histogram bins for Otsu thresholding must be between 2 and 4294967295: 0\n" },
    { { "--otsu-bins", "4294967296" },
      "ERROR: number of histogram bins for Otsu thresholding must be between 2 and 4294967295: 4294967296\n" },
    { { "--equalize-bins", "-3" }, "ERROR: number of histogram bins for histogram equalization must be between 2 and 4294967295: -3\n" },
    { { "--resample", "0" }, "ERROR: voxel size for isotropic resampling must be a finite number larger than 0: 0\n" },
    { { "--resample", "nan" }, "ERROR: voxel size for isotropic resampling must be a finite number larger than 0: nan\n" },
    { { "--mask", missing },
      "ERROR: could not find file " + missing + "\nERROR: could not read mask from file " + missing
          + "\nProgram will terminate now, just to be safe.\n" },
    { { "--mask", otherDimensions }, "ERROR: mask volume dimensions do not match working volume dimensions.\n" },
    { { "--crop", "3,3,3,3,5,5" }, "ERROR: crop region 3,3,3,3,5,5 is empty within the image of 7 x 6 x 8 voxels\n" },
    { { "--crop", "8,0,0,10,6,8" }, "ERROR: crop region 8,0,0,10,6,8 is empty within the image of 7 x 6 x 8 voxels\n" },
    { { "--crop-threshold-region", "1000" }, "ERROR: no voxel reaches the crop threshold 1000\n" },
  };
  for ( const auto& c : cases )
    {
      // The table is constant, so the paths are appended to a copy of the arguments.
      std::vector<std::string> arguments = c.m_Arguments;
      arguments.push_back( input );
      arguments.push_back( output );
      const plix::Testing::ChildResult result = RunOperationProbe( arguments );
      EXPECT_EQ( 1, result.m_ExitCode ) << c.m_Arguments[0] << " " << c.m_Arguments[1];
      // Comparing the whole text, and demanding an empty standard output, also catches a second
      // message or a result printed before the failure.
      EXPECT_EQ( c.m_StdErr, result.m_StdErr ) << c.m_Arguments[0] << " " << c.m_Arguments[1];
      EXPECT_EQ( "", result.m_StdOut ) << c.m_Arguments[0] << " " << c.m_Arguments[1];
    }
}

TEST( ImageOperation, CropRegionTextErrorBecomesACommandLineError )
{
  plix::Testing::TemporaryDirectory directory;
  // Neither of the two files exists. The message about the region text still has to come first, so
  // the arguments must be parsed before any image is read.
  const plix::Testing::ChildResult result = RunOperationProbe( { "--crop", "1,2,3", directory / "in.nii", directory / "out.nii" } );
  // Exit code 2 sets a malformed command line apart from the code 1 of an operation that fails.
  // The message is only required at the start, so further text may follow it.
  EXPECT_EQ( 2, result.m_ExitCode );
  EXPECT_EQ( 0u, result.m_StdErr.find( "ERROR: Expected six comma-separated integer values.\n" ) ) << result.m_StdErr;
}

TEST( ImageOperation, CropAtThresholdPrintsTheRegionAndTheTranslationBackIntoTheImage )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string input = WriteOperationProbeInput( directory );

  const plix::Testing::ChildResult region = RunOperationProbe( { "--crop-threshold-region", "50", input, directory / "region.nii" } );
  ASSERT_EQ( 0, region.m_ExitCode ) << region.m_StdErr;
  // The box ends at (4, 3, 5) inclusive, and the printed upper corner is one past that, (5, 4, 6).
  // This is the same convention that the crop option reads, so the printed numbers can be passed
  // back to it.
  EXPECT_EQ( "AutoCrop 2,1,3,5,4,6\n", region.m_StdOut );
  EXPECT_EQ( Dims( 3, 3, 3 ), plix::VolumeIO::Read( directory / "region.nii" )->GetDims() );

  const plix::Testing::ChildResult xform = RunOperationProbe( { "--crop-threshold-xform", "50", input, directory / "xform.nii" } );
  ASSERT_EQ( 0, xform.m_ExitCode ) << xform.m_StdErr;
  // The translation is the lower corner times the spacing: 2 * 2, 1 * 3 and 3 * 4 give 4, 3 and
  // 12. The other parameters are those of the identity.
  EXPECT_EQ( "! TYPEDSTREAM 1.1\n\naffine_xform {\n\txlate 4.000000 3.000000 12.000000\n\trotate 0 0 0\n\tscale 1 1 1\n\tshear 0 0 0\n"
             "\tcenter 0 0 0\n}\n",
             xform.m_StdOut );

  // Read back, the archive maps every point of the cut image onto the same point of the uncut one.
  plix::Testing::WriteFile( directory / "crop.xform", xform.m_StdOut );
  plix::ClassStreamInput stream( directory / "crop.xform" );
  ASSERT_TRUE( stream.IsValid() );
  plix::AffineXform read;
  stream >> read;
  const plix::AffineXform::MatrixType& matrix = read.GetMatrix();
  // The translation is in the fourth row of the matrix, and the remaining three rows form an
  // identity. The loop covers the first three columns.
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 3; ++j )
      EXPECT_EQ( ( i == j ) ? 1.0 : ( i == 3 ) ? V( 4, 3, 12 )[j] : 0.0, matrix[i][j] ) << i << "," << j;

  const UniformVolume::SmartPtr uncut = plix::VolumeIO::ReadOriented( input );
  const UniformVolume::SmartPtr cut = plix::VolumeIO::ReadOriented( directory / "xform.nii" );
  EXPECT_EQ( 100, uncut->GetDataAt( 2, 1, 3 ) );
  // The first voxel of the cut image, sent through the transformation, must land in voxel (2, 1,
  // 3) of the full one. This checks the direction of the mapping, which the numbers alone do not
  // settle. FindVoxel fills the index, so its success is asserted before the index is read.
  const plix::AffineXform::SpaceVectorType mapped = read.Apply( cut->GetGridLocation( 0, 0, 0 ) );
  long long index[3];
  ASSERT_TRUE( uncut->FindVoxel( mapped, index ) );
  EXPECT_EQ( 2, index[0] );
  EXPECT_EQ( 1, index[1] );
  EXPECT_EQ( 3, index[2] );
}

TEST( ImageOperation, QueueOfCommandLineOperationsCleansARealBrainImage )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string output = directory / "brain-mask.nii";
  const std::string written = output + ".gz";
  // The order of the options matters. Otsu thresholding reduces the image to 0 and 1, which is
  // what makes 1 a meaningful crop threshold, and the region refers to the halved grid because
  // downsampling comes first.
  const plix::Testing::ChildResult result = RunOperationProbe(
      { "--downsample", "2", "--otsu", "--crop-threshold-region", "1", plix::Testing::MricronTemplates + "ch2bet.nii.gz", output } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  int region[6];
  // Anything less than six numbers would leave parts of the array unset, so the test stops here in
  // that case.
  ASSERT_EQ( 6, sscanf( result.m_StdOut.c_str(), "AutoCrop %d,%d,%d,%d,%d,%d\n", region, region + 1, region + 2, region + 3, region + 4,
                        region + 5 ) )
      << result.m_StdOut;

  // The brain of the 181 x 217 x 181 image, halved to 91 x 109 x 91, lies inside that grid and fills a good part of it.
  const int halved[3] = { 91, 109, 91 };
  // The exact region depends on the image, so only limits are checked: it must stay within the
  // grid and cover more than 45, 54 and 45 voxels along the three axes, as the halves are rounded
  // down.
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_LE( 0, region[axis] ) << axis;
      EXPECT_LE( region[3 + axis], halved[axis] ) << axis;
      EXPECT_GT( region[3 + axis] - region[axis], halved[axis] / 2 ) << axis;
    }

  plix::Testing::NibabelView view;
  // The result is read by an independent library from the compressed file, whose name is the given
  // output name with .gz added. A fatal failure inside the helper returns only from the helper, so
  // the macro is needed to stop this test before it uses an unfilled view.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( written, view, true ) );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_EQ( region[3 + axis] - region[axis], view.m_Dims[axis] ) << axis;
  // Collecting the voxels in a set leaves the distinct values. Both 0 and 1 must occur and nothing
  // else, so interpolated or padding values would be noticed.
  const std::set<double> values( view.m_Data.begin(), view.m_Data.end() );
  EXPECT_EQ( ( std::set<double>{ 0, 1 } ), values );
}

} // namespace
