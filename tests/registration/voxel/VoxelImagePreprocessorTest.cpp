/*
 * Feeds option words through a real command line into the reference and floating preprocessors and
 * checks the crop regions they produce, then which options exist for voxel registration. Each
 * preprocessor adds its own suffix, "ref" or "flt", to its option names, so one command line can
 * serve both. The options must be attached before parsing, and images are processed afterwards.
 */
#include <registration/voxel/VoxelRegistration.h>

#include <system/CommandLine.h>

#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::V;

/// The two preprocessors of a voxel registration, configured from option words.
struct VoxelPreprocessorTestPair
{
  plix::VoxelRegistration::ImagePreprocessor m_Reference{ "Reference", "ref", plix::ImagePreprocessor::OPTIONS_VOXEL };
  plix::VoxelRegistration::ImagePreprocessor m_Floating{ "Floating", "flt", plix::ImagePreprocessor::OPTIONS_VOXEL };
  std::vector<std::string> m_Words;
  // Points into the strings of m_Words, which therefore must not change once this is filled.
  std::vector<const char*> m_Argv;

  /// Parses the words; the command line's exception when it refuses them.
  explicit VoxelPreprocessorTestPair( const std::vector<std::string>& options ) : m_Words( options )
  {
    // The program name takes the place of argv[0]. It goes in before the pointers are collected,
    // since inserting moves the strings.
    m_Words.insert( m_Words.begin(), "voxel" );
    for ( const std::string& word : m_Words )
      m_Argv.push_back( word.c_str() );
    plix::CommandLine commandLine;
    m_Reference.AttachToCommandLine( commandLine );
    m_Floating.AttachToCommandLine( commandLine );
    commandLine.Parse( static_cast<int>( m_Argv.size() ), m_Argv.data() );
  }
};

TEST( VoxelImagePreprocessor, CropsByIndexAndByWorldCoordinatesCountingNegativeUppersFromTheEnd )
{
  VoxelPreprocessorTestPair pair( { "--crop-index-ref", "10,10,10,-1,-1,-1", "--crop-world-flt", "0,0,0,-10,-10,-10" } );
  const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( 64, 64, 40 ), V( 1, 1, 1 ) );
  const UniformVolume::SmartPtr processedReference = pair.m_Reference.GetProcessedImage( reference.GetPtr() );
  // Index bounds end one past the last voxel: an upper value of -1 names the last voxel, so it
  // becomes 64, 64 and 40.
  EXPECT_EQ( Dims( 10, 10, 10 ), processedReference->CropRegion().From() );
  EXPECT_EQ( Dims( 64, 64, 40 ), processedReference->CropRegion().To() );
  EXPECT_EQ( Dims( 0, 0, 0 ), reference->CropRegion().From() ) << "the input stays unchanged";

  // 101 x 101 x 51 grid points of 1 mm: an extent of 100 x 100 x 50 mm.
  const UniformVolume::SmartPtr floating = plix::Testing::VoxelTestPhantomVolume( Dims( 101, 101, 51 ), V( 1, 1, 1 ) );
  // World bounds subtract from the extent instead, with no extra step: 100 - 10 = 90 in x and y,
  // 50 - 10 = 40 in z.
  const UniformVolume::CoordinateRegionType world = pair.m_Floating.GetProcessedImage( floating.GetPtr() )->GetHighResCropRegion();
  EXPECT_EQ( V( 0, 0, 0 ), world.From() );
  EXPECT_EQ( V( 90, 90, 40 ), world.To() );
}

TEST( VoxelImagePreprocessor, LacksTheMedianFilterAndAutomaticCropOptions )
{
  for ( const char* option : { "--median-filter-radius-ref", "--crop-thresh-flt" } )
    EXPECT_THROW( VoxelPreprocessorTestPair( { option, "1" } ), plix::CommandLine::Exception ) << option;
  // Accepted options, one of them without a value, show that the exceptions above come from the
  // option names and not from the way the pair is set up.
  EXPECT_NO_THROW( VoxelPreprocessorTestPair( { "--sobel-filter-ref", "--pad-flt", "0" } ) );
}

} // namespace
