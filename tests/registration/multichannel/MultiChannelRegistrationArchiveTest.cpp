/*
 * Takes functionals through archives in both directions, using channel images and hand-written
 * archive text in a temporary directory. An affine functional is read from such text and its
 * channels, their paths and its transformation are compared with what was written. The first test
 * then passes these channels and the transformation to a warp functional, writes that out and
 * reads the warp back. Other tests vary the channel counts, leave out the transformation, or write
 * a channel that has no path. An output stream has to be closed before its file is read.
 */
#include <registration/multichannel/MultiChannelRegistrationArchive.h>

#include <io/archive/TypedStreamInput.h>

#include <system/ExitException.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveStringValues.h>
#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::UniformVolume;
using plix::Testing::TemporaryDirectory;

// No metric is evaluated in these tests, so the metric type only completes the two templates.
typedef plix::AffineMultiChannelRegistrationFunctional<plix::MultiChannelHistogramLinearMetric> ArchiveTestAffineFunctional;
typedef plix::SplineWarpMultiChannelRegistrationFunctional<plix::MultiChannelHistogramLinearMetric> ArchiveTestWarpFunctional;

/// The affine section of the hand-written archives and the parameters it stands for.
const char* const ArchiveTestAffineSection = "\taffine_xform {\n\t\txlate 1.5 -2 0.75\n\t\trotate 4 -3 2\n\t\tcenter 3 4 5\n\t}\n";
// The order is that of the transformation's parameters: three translations, then three rotations.
// The center is in the archive text but not in this array, so it is not compared.
const double ArchiveTestAffineParameters[] = { 1.5, -2, 0.75, 4, -3, 2 };

/// Two channel images per side, each a contrast of the synthetic subject on an 8-voxel cube; their paths, reference
/// channels first.
std::vector<std::string>
ArchiveTestWriteChannels( const TemporaryDirectory& directory )
{
  // The result is ref0, ref1, flt0, flt1. Callers index it by position, so floating channel i is
  // paths[2 + i].
  std::vector<std::string> paths;
  for ( const char* side : { "ref", "flt" } )
    for ( int channel = 0; channel < 2; ++channel )
      {
        paths.push_back( directory / ( std::string( side ) + std::to_string( channel ) + ".nii" ) );
        plix::Testing::WriteMultiChannelImage( paths.back(), channel, 8 );
      }
  return paths;
}

// Puts the header and the registration section around the given body. The file name is the same on
// every call, so an archive has to be read before the next one is written to the same directory.
std::string
ArchiveTestWriteArchive( const TemporaryDirectory& directory, const std::string& registrationBody )
{
  plix::Testing::WriteFile( directory / "in.arch", "! TYPEDSTREAM 2.4\n\nregistration {\n" + registrationBody + "}\n" );
  return directory / "in.arch";
}

// Gives one indented line per path, such as reference_channel "a.nii", and an empty string for an
// empty list.
std::string
ArchiveTestKeys( const std::string& key, const std::vector<std::string>& paths )
{
  std::string keys;
  for ( const std::string& path : paths )
    keys += "\t" + key + " \"" + path + "\"\n";
  return keys;
}

TEST( MultiChannelRegistrationArchiveTest, AffineArchiveReadsAndTheWarpResultReadsBack )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = ArchiveTestWriteChannels( directory );
  // Each count stands before its keys, and the affine section follows both lists inside the
  // registration section.
  const std::string archive = ArchiveTestWriteArchive(
      directory, "\treference_channel_count 2\n" + ArchiveTestKeys( "reference_channel", { paths[0], paths[1] } )
                     + "\tfloating_channel_count 2\n" + ArchiveTestKeys( "floating_channel", { paths[2], paths[3] } )
                     + ArchiveTestAffineSection );

  ArchiveTestAffineFunctional affine;
  ClassStreamInput input( archive );
  ASSERT_TRUE( input.IsValid() );
  input >> affine;
  // These are assertions because the loop below fetches channels 0 and 1 of either side without a
  // further check.
  ASSERT_EQ( 2u, affine.GetNumberOfReferenceChannels() );
  ASSERT_EQ( 2u, affine.GetNumberOfFloatingChannels() );
  for ( size_t i = 0; i < 2; ++i )
    {
      EXPECT_EQ( paths[i], affine.GetReferenceChannel( i )->GetMetaInfo( "FILESYSTEM_PATH" ) );
      EXPECT_EQ( paths[2 + i], affine.GetFloatingChannel( i )->GetMetaInfo( "FILESYSTEM_PATH" ) );
    }
  for ( int p = 0; p < 6; ++p )
    EXPECT_NEAR( ArchiveTestAffineParameters[p], affine.GetTransformation().GetParameter( p ), 1e-12 ) << p;

  // The nonrigid result: the channels as read, a warp over the reference with the archive's affine transformation.
  ArchiveTestWarpFunctional warp;
  warp.SetInitialAffineTransformation( affine.GetTransformation() );
  for ( size_t i = 0; i < 2; ++i )
    {
      warp.AddReferenceChannel( affine.GetReferenceChannel( i ) );
      warp.AddFloatingChannel( affine.GetFloatingChannel( i ) );
    }
  // The domain comes from the first reference channel, so that channel has to be added first. The
  // initial affine transformation is set before this call too, and has to turn up again in the
  // warp read back.
  warp.InitTransformation( warp.GetReferenceChannel( 0 )->m_Size, 4, false );
  {
    ClassStreamOutput output( directory / "out", ClassStreamOutput::CREATE_GZIP );
    output << warp;
    // Closing explicitly allows a check that all compressed data was written, before the file is
    // opened again below.
    ASSERT_TRUE( output.Close() );
  }

  const std::string result = directory / "out";
  // A second, lower-level reader looks at the raw entries, so the written channel list is checked
  // without the code that reads functionals.
  plix::TypedStreamInput counts( result );
  ASSERT_TRUE( counts.Seek( "registration" ) );
  // The default of -1 cannot be mistaken for a real count, so a missing key fails the comparison.
  EXPECT_EQ( 2, counts.ReadInt( "reference_channel_count", -1 ) );
  EXPECT_EQ( 2, counts.ReadInt( "floating_channel_count", -1 ) );
  EXPECT_EQ( std::vector<std::string>( { paths[0], paths[1] } ),
             plix::Testing::ArchiveStringValues( result, "registration", "reference_channel" ) );
  EXPECT_EQ( std::vector<std::string>( { paths[2], paths[3] } ),
             plix::Testing::ArchiveStringValues( result, "registration", "floating_channel" ) );

  ClassStreamInput warpInput( directory / "out" );
  plix::WarpXform::SmartPtr readWarp;
  warpInput >> readWarp;
  ASSERT_TRUE( readWarp );
  // The loop uses one index for both parameter vectors, so unequal lengths must end the test here.
  ASSERT_EQ( warp.GetTransformation().ParamVectorDim(), readWarp->ParamVectorDim() );
  // The parameters have passed through decimal text, so they return only to within a tolerance.
  for ( size_t p = 0; p < readWarp->ParamVectorDim(); ++p )
    ASSERT_NEAR( warp.GetTransformation().GetParameter( p ), readWarp->GetParameter( p ), 1e-6 ) << p;
  // The pointer must be set before the loop below follows it.
  ASSERT_TRUE( readWarp->GetInitialAffineXform() );
  for ( int p = 0; p < 6; ++p )
    EXPECT_NEAR( ArchiveTestAffineParameters[p], readWarp->GetInitialAffineXform()->GetParameter( p ), 1e-8 ) << p;
}

TEST( MultiChannelRegistrationArchiveTest, CountsAreTrustedOnlyAsFarAsTheKeysGo )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = ArchiveTestWriteChannels( directory );
  struct Case
  {
    // The counts are text, so that they go into the archive just as given. The numbers of keys say
    // how many channel lines are really written, whatever the count claims.
    const char* m_ReferenceCount;
    size_t m_ReferenceKeys;
    const char* m_FloatingCount;
    size_t m_FloatingKeys;
    size_t m_ExpectedReference;
    size_t m_ExpectedFloating;
  };
  const Case cases[] = {
    { "2", 2, "2", 2, 2, 2 },          // as written
    { "3", 2, "2", 1, 2, 1 },          // fewer keys than the count: those present
    { "2147483647", 1, "2", 2, 1, 2 }, // an absurd count stops at the first missing key
    { "-5", 2, "1", 2, 0, 1 },         // a negative count reads nothing; more keys than the count: only the count
    { "0", 0, "0", 0, 0, 0 },          // no channels, the transformation still set
  };
  for ( const Case& c : cases )
    {
      // With two images per side, a case may ask for at most two keys on each; more floating keys
      // would run past the end of paths.
      const std::string archive = ArchiveTestWriteArchive(
          directory,
          std::string( "\treference_channel_count " ) + c.m_ReferenceCount + "\n"
              + ArchiveTestKeys( "reference_channel", std::vector<std::string>( paths.begin(), paths.begin() + c.m_ReferenceKeys ) )
              + "\tfloating_channel_count " + c.m_FloatingCount + "\n"
              + ArchiveTestKeys( "floating_channel", std::vector<std::string>( paths.begin() + 2, paths.begin() + 2 + c.m_FloatingKeys ) )
              + ArchiveTestAffineSection );
      ArchiveTestAffineFunctional affine;
      ClassStreamInput input( archive );
      input >> affine;
      EXPECT_EQ( c.m_ExpectedReference, affine.GetNumberOfReferenceChannels() ) << c.m_ReferenceCount;
      EXPECT_EQ( c.m_ExpectedFloating, affine.GetNumberOfFloatingChannels() ) << c.m_FloatingCount;
      // Floating channels must start at paths[2] even when reference keys were missing or left
      // unread before them.
      for ( size_t i = 0; i < affine.GetNumberOfFloatingChannels(); ++i )
        EXPECT_EQ( paths[2 + i], affine.GetFloatingChannel( i )->GetMetaInfo( "FILESYSTEM_PATH" ) );
      // Parameter 3 is the first rotation, written as 4. Finding it in every case shows that a
      // wrong count does not keep the reader from the transformation behind the channel lists.
      EXPECT_NEAR( 4, affine.GetTransformation().GetParameter( 3 ), 1e-12 ) << c.m_ReferenceCount;
    }
}

TEST( MultiChannelRegistrationArchiveTest, ArchiveWithoutTransformationEndsTheProgram )
{
  TemporaryDirectory directory;
  const std::string archive = ArchiveTestWriteArchive( directory, "\treference_channel_count 0\n\tfloating_channel_count 0\n" );
  ArchiveTestAffineFunctional affine;
  ClassStreamInput input( archive );
  plix::Testing::StreamCapture capture( std::cerr );
  try
    {
      // The next line is reached only if reading returns normally, which must count as a failure.
      input >> affine;
      ADD_FAILURE() << "no exception";
    }
  catch ( const plix::ExitException& ex )
    {
      // The program's end arrives here as an exception, so the exit code can be checked while the
      // test program goes on.
      EXPECT_EQ( 1, ex.ExitCode() );
    }
  // Position 0 means that the output begins with this message. Text after it is not compared.
  EXPECT_EQ( 0u, capture.GetText().find( "ERROR: could not get transformation from file - " ) ) << capture.GetText();
}

TEST( MultiChannelRegistrationArchiveTest, ChannelBuiltInMemoryIsWrittenWithAnEmptyPath )
{
  TemporaryDirectory directory;
  UniformVolume::SmartPtr reference = plix::Testing::MakeMultiChannelImage( 0, 8 );
  UniformVolume::SmartPtr floating = plix::Testing::MakeMultiChannelImage( 1, 8 );
  // Only the floating channel is given a path here, so the archive shows both situations side by
  // side.
  floating->SetMetaInfo( "FILESYSTEM_PATH", "/data/floating.nii" );

  ArchiveTestWarpFunctional warp;
  warp.AddReferenceChannel( reference );
  warp.AddFloatingChannel( floating );
  warp.InitTransformation( reference->m_Size, 4, false );
  {
    // There is no explicit Close; leaving the scope destroys the stream, which has to happen
    // before the file is read below.
    ClassStreamOutput output( directory / "out", ClassStreamOutput::CREATE_PLAIN );
    output << warp;
  }
  // One empty string is not the same as an empty list: the key must still be written for a channel
  // without a path.
  EXPECT_EQ( std::vector<std::string>( { "" } ),
             plix::Testing::ArchiveStringValues( directory / "out", "registration", "reference_channel" ) );
  EXPECT_EQ( std::vector<std::string>( { "/data/floating.nii" } ),
             plix::Testing::ArchiveStringValues( directory / "out", "registration", "floating_channel" ) );
}

} // namespace
