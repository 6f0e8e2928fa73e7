/*
 * Checks that the archive reader refuses, as soon as it is opened, an archive whose text or
 * compressed data stop too early, while complete archives still read without a message. The
 * archives come from the output stream or from literal text, and the tests compare the input
 * stream's validity, its status and the exact text on std::cerr. The table of cuts reads the uncut
 * archive first, so that a later refusal can be laid to the cut. Output streams sit in inner
 * scopes because their destruction must finish the file before it is read again.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/DamagedArchive.h>
#include <tests/io/archive/GzipTestFile.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::TypedStream;
using plix::WarpXform;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// Number of images of the groupwise-shaped archive.
constexpr int DamagedArchiveImages = 5;

// Only x varies, so it tells the written transformations apart. With x = 1 the translation is
// written as "xlate 1 2 3", which the marker "xlate 1 2" below relies on to drop just the last
// value.
AffineXform
DamagedArchiveShift( const double x )
{
  AffineXform affine;
  affine.SetXlate( x, 2, 3 );
  return affine;
}

/// Template grid, then a target key and an affine section per image, as the groupwise registration writes them.
void
WriteGroupwiseShapedArchive( ClassStreamOutput& stream )
{
  const double three[3] = { 6, 6, 6 };
  stream.Begin( "template" );
  const int64_t dims[3] = { 7, 7, 7 };
  stream.WriteIntArray( "dims", dims, 3, 10 );
  stream.WriteCoordinateArray( "delta", three, 3, 10 );
  stream.WriteCoordinateArray( "size", three, 3, 10 );
  stream.WriteCoordinateArray( "origin", three, 3, 10 );
  stream.End();
  for ( int n = 0; n < DamagedArchiveImages; ++n )
    {
      // The same n goes into the file name and the x translation, so a reader can tell whether a
      // target came back with the section written right after it.
      stream.WriteString( "target", "/data/target" + std::to_string( n ) + ".nii" );
      stream << DamagedArchiveShift( n );
    }
}

/// What the complete groupwise-shaped archive gives: every target followed by its own affine section.
void
ExpectWholeGroupwiseShapedArchive( ClassStreamInput& stream )
{
  int n = 0;
  // The first empty optional ends the loop, so the count checked afterwards catches targets that
  // are lost as well as surplus ones.
  for ( std::optional<std::string> target = stream.ReadString( "target" ); target;
        target = stream.ReadString( "target", std::nullopt, true ), ++n )
    {
      EXPECT_EQ( "/data/target" + std::to_string( n ) + ".nii", *target );
      AffineXform affine;
      stream >> affine;
      EXPECT_EQ( n, affine.RetXlate()[0] );
    }
  EXPECT_EQ( DamagedArchiveImages, n );
}

/// A warp of 4 x 4 x 4 control points without initial affine transformation: its coefficient lines are the only
/// lines indented by two tabs.
plix::SplineWarpXform::SmartPtr
DamagedArchiveWarp()
{
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( V( 30, 30, 30 ), plix::Testing::ControlPointDims( 4, 4, 4 ),
                                                                   plix::Xform::ParameterVectorType::SmartPtr::Null() ) );
  // The warp is built once for writing and again for the expected value, so the same arguments
  // must give the same coefficients here.
  plix::Testing::Perturb( *warp, 11, 1.5 );
  return warp;
}

TEST( ClassStreamInput, RefusesArchivesCutOffInsideASectionAndReadsTheCompleteOnes )
{
  const struct
  {
    const char* m_Name;
    std::function<void( ClassStreamOutput& )> m_Write;
    std::function<void( ClassStreamInput& )> m_ExpectComplete;
    /// Where the cut falls: right after this occurrence of the marker.
    std::string m_Marker;
    // The marker itself stays in the text. The twentieth "\n\t\t" thus keeps the key's own line
    // and 19 whole continuation lines, followed by two tabs without a value.
    int m_Occurrence;
    /// The innermost section open at the cut and the line that begins it.
    std::string m_Section;
    int m_Line;
  } cases[] = {
    { "affine section cut inside its translation", []( ClassStreamOutput& stream ) { stream << DamagedArchiveShift( 1 ); },
      []( ClassStreamInput& stream ) {
        AffineXform affine;
        stream >> affine;
        EXPECT_EQ( 1, affine.RetXlate()[0] );
        EXPECT_EQ( 3, affine.RetXlate()[2] );
      },
      "xlate 1 2", 1, "affine_xform", 3 },
    { "warp cut inside its coefficient list", []( ClassStreamOutput& stream ) { stream << *DamagedArchiveWarp(); },
      []( ClassStreamInput& stream ) {
        WarpXform::SmartPtr warp;
        stream >> warp;
        // Leaves just this lambda when it fails; the checks after the call still run.
        ASSERT_TRUE( warp );
        // 4 x 4 x 4 control points with three coefficients make 192 parameters, so 191 is the last
        // one and shows that the list was read to its end. The tolerance allows for the rounding
        // of the written text.
        EXPECT_NEAR( DamagedArchiveWarp()->GetParameter( 191 ), warp->GetParameter( 191 ), 1e-6 );
      },
      "\n\t\t", 20, "spline_warp", 3 },
    { "groupwise archive cut inside its third image", WriteGroupwiseShapedArchive, ExpectWholeGroupwiseShapedArchive, "\trotate ", 3,
      "affine_xform", 26 },
  };

  for ( const auto& c : cases )
    {
      for ( const ClassStreamOutput::Mode mode : { ClassStreamOutput::CREATE_PLAIN, ClassStreamOutput::CREATE_GZIP } )
        {
          SCOPED_TRACE( std::string( c.m_Name ) + ( mode == ClassStreamOutput::CREATE_GZIP ? ", compressed" : "" ) );
          TemporaryDirectory directory;
          const std::string path = directory / "archive";
          // The streams take the path without a suffix in both modes; the compressed file itself,
          // which the test rewrites and the message names, ends in ".gz".
          const std::string file = ( mode == ClassStreamOutput::CREATE_GZIP ) ? path + ".gz" : path;
          {
            ClassStreamOutput stream( path, mode );
            c.m_Write( stream );
          }
          {
            StreamCapture errors( std::cerr );
            ClassStreamInput stream( path );
            ASSERT_TRUE( stream.IsValid() );
            c.m_ExpectComplete( stream );
            EXPECT_EQ( "", errors.GetText() );
          }

          // The marker is searched in the uncompressed text. Compressing the shortened text anew
          // keeps the gzip data complete, so both modes must report the open section and not the
          // compression.
          const std::string whole
              = ( mode == ClassStreamOutput::CREATE_GZIP ) ? plix::Testing::ReadGzipFile( file ) : plix::Testing::ReadFile( file );
          const std::string cut = plix::Testing::CutArchiveText( whole, c.m_Marker, c.m_Occurrence );
          if ( mode == ClassStreamOutput::CREATE_GZIP )
            plix::Testing::WriteGzipFile( file, cut );
          else
            plix::Testing::WriteFile( file, cut );

          // The capture has to begin before the stream is constructed, since the message is
          // expected without a single read.
          StreamCapture errors( std::cerr );
          ClassStreamInput stream( path );
          EXPECT_FALSE( stream.IsValid() );
          EXPECT_EQ( TypedStream::STATUS_DAMAGED, stream.GetStatus() );
          EXPECT_EQ( "ERROR: archive \"" + file + "\" is damaged or truncated: it ends inside the section '" + c.m_Section
                         + "' begun on line " + std::to_string( c.m_Line ) + "\n",
                     errors.GetText() );
        }
    }
}

TEST( ClassStreamInput, ACompleteArchiveLackingOptionalKeysOrItsLastLineFeedKeepsTheDefaults )
{
  TemporaryDirectory directory;
  // The closing brace is the last character, and the section holds a translation alone; scales of
  // 1 and shears of 0 must therefore come from the defaults.
  plix::Testing::WriteFile( directory / "archive", "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate 1 2 3\n}" );
  StreamCapture errors( std::cerr );
  ClassStreamInput stream( directory / "archive" );
  ASSERT_TRUE( stream.IsValid() );
  AffineXform affine;
  stream >> affine;
  EXPECT_EQ( 2, affine.RetXlate()[1] );
  EXPECT_EQ( 1, affine.GetScales()[0] );
  EXPECT_EQ( 0, affine.RetShears()[2] );
  EXPECT_EQ( "", errors.GetText() );
}

TEST( ClassStreamInput, RefusesACompressedArchiveWhoseDataEndEarlyEvenWhenItsSectionsAreClosed )
{
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "archive", ClassStreamOutput::CREATE_GZIP );
    stream << DamagedArchiveShift( 1 );
  }
  // Without the trailer of checksum and length, the text itself is whole.
  const std::string file = directory / "archive.gz";
  const std::string bytes = plix::Testing::ReadFile( file );
  // The gzip trailer is two fields of four bytes, hence 8.
  plix::Testing::WriteFile( file, bytes.substr( 0, bytes.size() - 8 ) );
  const std::string text = plix::Testing::ReadGzipFile( file );
  // Shows that the section is closed in what can still be decompressed, so the refusal below
  // cannot come from the check for open sections.
  ASSERT_EQ( "}\n", text.substr( text.size() - 2 ) );

  StreamCapture errors( std::cerr );
  ClassStreamInput stream( directory / "archive" );
  EXPECT_FALSE( stream.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_DAMAGED, stream.GetStatus() );
  EXPECT_EQ( "ERROR: archive \"" + file + "\" is damaged or truncated: its compressed data end early or are corrupt\n", errors.GetText() );
}

} // namespace
