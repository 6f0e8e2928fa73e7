/*
 * Checks that stored pixel values come out rescaled by slope and intercept, and in the expected
 * element type, both for single files and for stacked series. Rows of a case table become small
 * DICOM fixtures with known stored values, and pydicom's reading of the same files is the
 * reference. Fixtures, paths and views are filled in the same order, so one index joins a table
 * row to its files. Both tests share one comparison helper, whose offset selects the slice inside
 * a volume.
 */
#include <io/dicom/ImageStackDICOM.h>
#include <io/image/VolumeIO.h>

#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMFixtures.h>
#include <tests/io/dicom/DICOMSeriesFixtures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::PydicomPixelFixture;
using plix::Testing::PydicomView;
using plix::Testing::TemporaryDirectory;

/// One pixel coding of the modality rescale, the element type it must give, and a stored value with the value
/// it must become (independent of pydicom's view).
struct RescaleTestCase
{
  const char* m_Name;
  int m_BitsAllocated;
  int m_BitsStored;
  int m_PixelRepresentation;
  const char* m_Slope;
  const char* m_Intercept;
  // The type is pinned as well as the values: u8_negative spans only -100 to 155 and must still
  // give TYPE_INT, while the 12-bit cases must give TYPE_SHORT.
  plix::ScalarDataType m_Type;
  long m_Stored;
  // Stored value times slope plus intercept, e.g. -128 * 3 + 5 = -379 for s8_slope and 50000 * 0.5
  // - 10 = 24990 for u16_pet.
  double m_Value;
};

/// Unsigned 16-bit CT with a negative intercept needs more than 16 bits, and so does signed 16-bit data shifted
/// by an intercept; 12 stored bits fit 16 with the intercept of a CT.
const RescaleTestCase RescaleTestCases[] = {
  { "u16_ct", 16, 16, 0, "1", "-1024", plix::TYPE_INT, 39997, 38973 },
  { "u12_ct", 16, 12, 0, "1", "-1024", plix::TYPE_SHORT, 4095, 3071 },
  { "u16_pet", 16, 16, 0, "0.5", "-10", plix::TYPE_FLOAT, 50000, 24990 },
  { "u16_pet_positive", 16, 16, 0, "0.5", "10", plix::TYPE_FLOAT, 50000, 25010 },
  { "u16_positive", 16, 16, 0, "1", "10", plix::TYPE_INT, 65535, 65545 },
  { "s16_ct", 16, 16, 1, "1", "-1024", plix::TYPE_INT, -32768, -33792 },
  { "s12_ct", 16, 12, 1, "1", "-1024", plix::TYPE_SHORT, -2048, -3072 },
  { "u8_negative", 8, 8, 0, "1", "-100", plix::TYPE_INT, 255, 155 },
  { "s8_slope", 8, 8, 1, "3", "5", plix::TYPE_INT, -128, -379 },
  { "u8_plain", 8, 8, 0, "", "", plix::TYPE_BYTE, 255, 255 },
};

// Three rows of four columns give 12 pixels. The product must not fall below 3, because three
// fixed values head the pixel list.
constexpr int RescaleTestRows = 3;
constexpr int RescaleTestColumns = 4;

/// Both ends of the stored range, the case's value and a ramp between the ends, turned by a number of places so
/// that the slices of a series differ.
std::vector<long>
RescaleTestValues( const RescaleTestCase& c, const size_t turn )
{
  // The range follows the stored bits, not the allocated ones: 12 signed bits give -2048 to 2047,
  // 12 unsigned bits give 0 to 4095.
  const long lowest = c.m_PixelRepresentation ? -( 1L << ( c.m_BitsStored - 1 ) ) : 0;
  const long highest = c.m_PixelRepresentation ? ( 1L << ( c.m_BitsStored - 1 ) ) - 1 : ( 1L << c.m_BitsStored ) - 1;
  std::vector<long> values = { lowest, highest, c.m_Stored };
  const size_t count = RescaleTestRows * RescaleTestColumns;
  // Here k runs from 3 to 11, so the ramp takes 1/10 to 9/10 of the range and leaves out both
  // ends: for 8 unsigned bits it is 25, 51 and so on up to 229. Multiplying before dividing keeps
  // the integer division from cutting the fraction to 0.
  for ( size_t k = values.size(); k < count; ++k )
    values.push_back( lowest + ( highest - lowest ) * static_cast<long>( k - 2 ) / static_cast<long>( count - 2 ) );
  // A turn of 1 starts the slice with the highest value and moves the lowest to the end. The
  // modulo keeps the middle iterator inside the list for larger turns.
  std::rotate( values.begin(), values.begin() + turn % count, values.end() );
  return values;
}

PydicomPixelFixture
RescaleTestFixture( const RescaleTestCase& c, const std::string& target, const size_t slice )
{
  PydicomPixelFixture fixture;
  fixture.m_Target = target;
  fixture.m_BitsAllocated = c.m_BitsAllocated;
  fixture.m_BitsStored = c.m_BitsStored;
  fixture.m_PixelRepresentation = c.m_PixelRepresentation;
  fixture.m_Slope = c.m_Slope;
  fixture.m_Intercept = c.m_Intercept;
  fixture.m_Rows = RescaleTestRows;
  fixture.m_Columns = RescaleTestColumns;
  // The slice number serves as the turn, so slices of a series hold the same values at different
  // places and a mixed-up slice order shows as mismatches.
  fixture.m_Values = RescaleTestValues( c, slice );
  // Slices lie 1 apart along z, such as 0\0\2 for slice 2, and the instance numbers rise with
  // them. Both orders therefore agree with the order in which the fixtures are made.
  fixture.m_Position = "0\\0\\" + std::to_string( slice );
  fixture.m_Instance = static_cast<int>( slice ) + 1;
  return fixture;
}

/// The values of the data from the first on against pydicom's, and the case's stored value where it lies.
void
RescaleTestExpectValues( const RescaleTestCase& c, const TypedArray& data, const size_t first, const PydicomView& view,
                         const std::vector<long>& stored )
{
  // The loop below reads up to this bound, so it is checked first. A failure ends only this
  // helper; the calling test carries on with its next comparison.
  ASSERT_LE( first + view.m_Values.size(), data.GetDataSize() ) << c.m_Name;
  // Mismatches are counted so that a wrong offset or type gives one failure and not one per pixel.
  size_t mismatches = 0;
  for ( size_t n = 0; n < view.m_Values.size(); ++n )
    mismatches += ( data.ValueAt( first + n ) != view.m_Values[n] );
  EXPECT_EQ( 0u, mismatches ) << c.m_Name;

  // The place in the stored list is also the voxel offset within the slice. Where the value equals
  // an end of the range, as 4095 does in u12_ct, the earlier copy is found, and it must rescale to
  // the same number.
  const size_t where = std::find( stored.begin(), stored.end(), c.m_Stored ) - stored.begin();
  ASSERT_LT( where, stored.size() );
  EXPECT_EQ( c.m_Value, data.ValueAt( first + where ) ) << c.m_Name << ": stored value " << c.m_Stored;
}

TEST( DICOMRescale, ReadsEveryStoredValueAsPydicomsModalityLookup )
{
  TemporaryDirectory directory;
  std::vector<PydicomPixelFixture> fixtures;
  std::vector<std::string> paths;
  for ( const RescaleTestCase& c : RescaleTestCases )
    {
      fixtures.push_back( RescaleTestFixture( c, directory / ( std::string( c.m_Name ) + ".dcm" ), 0 ) );
      paths.push_back( fixtures.back().m_Target );
    }
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomPixelFixtures( fixtures ) );
  std::vector<PydicomView> views;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewManyWithPydicom( paths, views ) );

  for ( size_t n = 0; n < std::size( RescaleTestCases ); ++n )
    {
      const RescaleTestCase& c = RescaleTestCases[n];
      const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( paths[n] );
      ASSERT_TRUE( volume ) << c.m_Name;
      const TypedArray& data = *volume->GetData();
      EXPECT_EQ( c.m_Type, data.GetType() ) << c.m_Name;
      // The helper only asks that the view fits into the data; equal sizes also rule out surplus
      // voxels.
      ASSERT_EQ( views[n].m_Values.size(), data.GetDataSize() ) << c.m_Name;
      RescaleTestExpectValues( c, data, 0, views[n], fixtures[n].m_Values );
    }
}

TEST( DICOMRescale, StacksSeriesOfRescaledSlicesAsPydicomReadsThem )
{
  TemporaryDirectory directory;
  constexpr size_t slices = 3;
  std::vector<PydicomPixelFixture> fixtures;
  std::vector<std::string> paths;
  for ( const RescaleTestCase& c : RescaleTestCases )
    {
      // A directory of its own per series: files of one directory and series would be stacked together.
      std::filesystem::create_directory( directory / c.m_Name );
      // Case n takes the entries n * 3 to n * 3 + 2 of fixtures and paths. The checking loop below
      // finds its files and views by the same arithmetic.
      for ( size_t slice = 0; slice < slices; ++slice )
        {
          fixtures.push_back( RescaleTestFixture( c, directory / ( std::string( c.m_Name ) + "/" + std::to_string( slice ) ), slice ) );
          paths.push_back( fixtures.back().m_Target );
        }
    }
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomPixelFixtures( fixtures ) );
  std::vector<PydicomView> views;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewManyWithPydicom( paths, views ) );

  for ( size_t n = 0; n < std::size( RescaleTestCases ); ++n )
    {
      const RescaleTestCase& c = RescaleTestCases[n];
      const std::vector<std::string> series( paths.begin() + n * slices, paths.begin() + ( n + 1 ) * slices );
      const std::vector<plix::ImageStackDICOM> stacks = plix::Testing::StackDicomFiles( series, 1e-5 );
      ASSERT_EQ( 1u, stacks.size() ) << c.m_Name;
      // The last argument asks for a dry run: the volume is assembled and returned but not
      // written, so the file name can be empty.
      const UniformVolume::SmartConstPtr volume = stacks[0].WriteImage( "", plix::ImageStackDICOM::EMBED_NONE, true );
      ASSERT_TRUE( volume ) << c.m_Name;
      ASSERT_EQ( static_cast<long long>( slices ), volume->GetDims()[2] ) << c.m_Name;

      const TypedArray& data = *volume->GetData();
      EXPECT_EQ( c.m_Type, data.GetType() ) << c.m_Name;
      ASSERT_EQ( slices * RescaleTestRows * RescaleTestColumns, data.GetDataSize() ) << c.m_Name;
      // Slice s starts at voxel s * 12, and it is compared with the view and stored values of its
      // own file.
      for ( size_t slice = 0; slice < slices; ++slice )
        RescaleTestExpectValues( c, data, slice * RescaleTestRows * RescaleTestColumns, views[n * slices + slice],
                                 fixtures[n * slices + slice].m_Values );
    }
}

} // namespace
