#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <base/xform/DeformationField.h>

#include <system/ExitException.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>
#include <tests/io/image/UnuOracle.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::RunChild;
using plix::Testing::TemporaryDirectory;
using plix::Testing::WriteFile;

/// The fields of a deformation field of 2 x 2 x 2 nodes but its kinds, after the magic and before the blank line;
/// read as an image it is refused for its four dimensions, as a transformation it is read.
const std::string HeaderTextFieldGeometry = "type: float\ndimension: 4\nsizes: 3 2 2 2\nspace: right-anterior-superior\n"
                                            "space directions: none (1,0,0) (0,1,0) (0,0,1)\nspace origin: (0,0,0)\nendian: little\n";

const std::string HeaderTextFieldFields = HeaderTextFieldGeometry + "kinds: vector domain domain domain\n";

const std::string HeaderTextFieldData( 3 * 8 * sizeof( float ), '\0' );

/// Free text of at least the given length, as Teem's own tools append it to "content" over a few dozen operations,
/// holding what such text holds: separators of fields and of key/value pairs, parentheses and commas.
std::string
MakeHeaderTextLongText( const size_t length, const char fill )
{
  std::string text;
  while ( text.size() < length )
    text.append( 40, fill ).append( " 2op(x, a: b, c:=d) " );
  return text;
}

/// A field line of free text, or of as many quoted strings as given, each several thousand characters long, some
/// holding escaped quotes and some apart by a tab, followed by empty ones.
std::string
MakeHeaderTextLongField( const std::string& field, const unsigned int quotedStrings, const unsigned int emptyStrings = 0 )
{
  if ( !quotedStrings )
    return field + ": " + MakeHeaderTextLongText( 5000, 'c' ) + "\n";
  std::string line = field + ":";
  for ( unsigned int n = 0; n < quotedStrings; ++n )
    line += ( n % 2 ? "\t\"" : " \"" ) + MakeHeaderTextLongText( 3000, static_cast<char>( 'a' + n ) ) + "\\\"quoted\\\"\"";
  for ( unsigned int n = 0; n < emptyStrings; ++n )
    line += " \"\"";
  return line + "\n";
}

/// A directory inside the temporary one whose path is at least the given number of characters long, made of
/// names that the file system takes (at most 255 characters each).
std::string
MakeHeaderTextDeepDirectory( const TemporaryDirectory& directory, const size_t length )
{
  std::string path = directory.GetPath();
  while ( path.size() < length )
    path += "/" + std::string( std::min<size_t>( 200, std::max<size_t>( 1, length - path.size() - 1 ) ), 'p' );
  std::filesystem::create_directories( path );
  return path;
}

/// Reads a file through the volume front end and the transformation front end in this process, with the exit
/// code a program gets from each: 1 when the front end ends the program or finds no transformation.
std::vector<ChildResult>
ReadHeaderTextInProcess( const std::string& path )
{
  std::vector<ChildResult> results( 2 );
  {
    plix::Testing::StreamCapture errors( std::cerr );
    try
      {
        plix::VolumeIO::Read( path );
        results[0].m_ExitCode = 0;
      }
    catch ( const plix::ExitException& exit )
      {
        results[0].m_ExitCode = exit.ExitCode();
      }
    results[0].m_StdErr = errors.GetText();
  }
  plix::Testing::StreamCapture errors( std::cerr );
  results[1].m_ExitCode = plix::XformIO::Read( path ) ? 0 : 1;
  results[1].m_StdErr = errors.GetText();
  return results;
}

TEST( NrrdHeaderText, TextThatTeemWouldOverflowOnIsRefusedByBothFrontEndsWithoutAborting )
{
  TemporaryDirectory directory;
  const std::string deep = MakeHeaderTextDeepDirectory( directory, 1300 );
  const std::string attached = "raw\n\n" + HeaderTextFieldData;
  const struct
  {
    const char* m_Name;
    std::string m_Path;
    std::string m_Contents;
    /// Whether the front ends run in programs of their own, where an abort shows as such; the others run here.
    bool m_InChild;
  } cases[] = {
    { "a kinds line of 3000 characters", directory / "kinds.nrrd",
      "NRRD0004\n" + HeaderTextFieldGeometry + "kinds: " + std::string( 3000, 'x' ) + "\nencoding: " + attached, true },
    { "a data file name of 2000 characters", directory / "detached.nhdr",
      "NRRD0004\n" + HeaderTextFieldFields + "encoding: raw\ndata file: " + std::string( 2000, 'd' ) + ".raw\n", true },
    { "one unparsable field under a path of 1300 characters", deep + "/sizes.nrrd",
      "NRRD0004\ntype: float\ndimension: 4\nsizes: 3 2 2 x\nencoding: " + attached, true },
    { "a list of data files with a name of 2000 characters", directory / "list.nhdr",
      "NRRD0004\n" + HeaderTextFieldFields + "encoding: raw\ndata file: LIST\n" + std::string( 2000, 'n' ) + "\n", false },
    // Long text that Teem would fail to parse, and so format into its message. These run here, where an abort still
    // fails this test alone, so that it stays short under the sanitizers.
    { "labels of 3000 characters for fewer axes than the file has", directory / "fewer.nrrd",
      "NRRD0004\n" + HeaderTextFieldFields + MakeHeaderTextLongField( "labels", 3 ) + "encoding: " + attached, false },
    { "labels of 3000 characters before the dimension", directory / "early.nrrd",
      "NRRD0004\n" + MakeHeaderTextLongField( "labels", 4 ) + HeaderTextFieldFields + "encoding: " + attached, false },
    { "units of 3000 characters whose last quote is missing", directory / "open.nrrd",
      "NRRD0004\n" + HeaderTextFieldFields + "units: \"a\" \"b\" \"c\" \"" + std::string( 3000, 'u' ) + "\nencoding: " + attached, false },
    { "labels of 3000 characters with a NUL byte, where Teem's view of the line ends", directory / "nul.nrrd",
      "NRRD0004\n" + HeaderTextFieldFields + "labels: \"" + std::string( 3000, 'n' ) + std::string( 1, '\0' )
          + "\" \"b\" \"c\" \"d\"\nencoding: " + attached,
      false },
    { "units of 3000 characters on an axis with a space direction", directory / "directed.nrrd",
      "NRRD0004\n" + HeaderTextFieldFields + MakeHeaderTextLongField( "units", 2, 2 ) + "encoding: " + attached, false },
    { "content of 3000 characters under a name that Teem does not know", directory / "contents.nrrd",
      "NRRD0004\n" + HeaderTextFieldFields + "contents: " + std::string( 3000, 'c' ) + "\nencoding: " + attached, false },
    // Teem prints the number of the one data file into a buffer sized for the pattern.
    { "a data file pattern wider than its buffer", directory / "pattern.nhdr",
      "NRRD0004\n" + HeaderTextFieldFields + "encoding: raw\ndata file: f%0999d.raw 1 1 1 4\n", false },
  };
  for ( const auto& c : cases )
    {
      WriteFile( c.m_Path, c.m_Contents );
      const std::vector<ChildResult> results = c.m_InChild
                                                   ? std::vector<ChildResult>{ RunChild( { PLIX_VOLUMEIO_PROBE, "read", c.m_Path } ),
                                                                               RunChild( { PLIX_XFORMIO_PROBE, "read", c.m_Path } ) }
                                                   : ReadHeaderTextInProcess( c.m_Path );
      for ( size_t frontEnd = 0; frontEnd < results.size(); ++frontEnd )
        {
          const ChildResult& result = results[frontEnd];
          const std::string what = std::string( c.m_Name ) + ( frontEnd ? " read as a transformation" : " read as a volume" );
          EXPECT_EQ( 0, result.m_Signal ) << what << ":\n" << result.m_StdErr;
          EXPECT_EQ( 1, result.m_ExitCode ) << what;
          EXPECT_EQ( 0u, result.m_StdErr.find( "ERROR: " ) ) << what << ":\n" << result.m_StdErr;
          EXPECT_NE( std::string::npos, result.m_StdErr.substr( 0, result.m_StdErr.find( '\n' ) ).find( c.m_Path ) )
              << what << ": the first line does not name the file";
        }
    }
}

TEST( NrrdHeaderText, LongFreeTextFieldsOfAttachedAndDetachedHeadersReadAsWithoutThem )
{
  TemporaryDirectory directory;
  std::string imageData, fieldData;
  for ( int n = 0; n < 24; ++n )
    {
      const short voxel = static_cast<short>( 7 * n - 50 );
      const float component = 0.25f * static_cast<float>( n ) - 2;
      imageData.append( reinterpret_cast<const char*>( &voxel ), sizeof( voxel ) );
      fieldData.append( reinterpret_cast<const char*>( &component ), sizeof( component ) );
    }
  const std::string imageGeometry = "type: short\ndimension: 3\nsizes: 2 3 4\nspace: right-anterior-superior\n"
                                    "space directions: (1,0,0) (0,2,0) (0,0,3)\nspace origin: (1,2,3)\nendian: little\n";
  // Teem refuses units on axes with space directions, so the image with long units has scalar spacings.
  const std::string scalarSpacingImageGeometry = "type: short\ndimension: 3\nsizes: 2 3 4\nspacings: 1 2 3\nendian: little\n";

  /// A header of the geometry, the extra line and the encoding, with its data attached or in a data file.
  auto write
      = [&]( const std::string& name, const std::string& geometry, const std::string& line, const std::string& data, const bool detached ) {
          const std::string header = "NRRD0004\n" + geometry + line + "encoding: raw\n";
          if ( !detached )
            {
              WriteFile( directory / ( name + ".nrrd" ), header + "\n" + data );
              return directory / ( name + ".nrrd" );
            }
          WriteFile( directory / ( name + ".raw" ), data );
          WriteFile( directory / ( name + ".nhdr" ), header + "data file: " + name + ".raw\n" );
          return directory / ( name + ".nhdr" );
        };

  const plix::DeformationField::SmartPtr plainField = plix::DeformationField::SmartPtr::DynamicCastFrom(
      plix::XformIO::ReadNrrd( write( "plain", HeaderTextFieldFields, "", fieldData, false ) ) );
  ASSERT_TRUE( plainField );
  ASSERT_NE( plainField->GetParameter( 0 ), plainField->GetParameter( 23 ) );

  // Labels and units have one quoted string per axis (3 in the image, 4 in the field), space units one per space
  // axis; the field's vector axis alone has no space direction.
  const struct
  {
    const char* m_Name;
    std::string m_ImageGeometry;
    std::string m_ImageLine;
    std::string m_FieldLine;
  } rows[] = {
    { "content", imageGeometry, MakeHeaderTextLongField( "content", 0 ), MakeHeaderTextLongField( "content", 0 ) },
    { "sample units", imageGeometry, MakeHeaderTextLongField( "sample units", 0 ), MakeHeaderTextLongField( "sample units", 0 ) },
    { "labels", imageGeometry, MakeHeaderTextLongField( "labels", 3 ), MakeHeaderTextLongField( "labels", 4 ) },
    { "units", scalarSpacingImageGeometry, MakeHeaderTextLongField( "units", 3 ), MakeHeaderTextLongField( "units", 1, 3 ) },
    { "space units", imageGeometry, MakeHeaderTextLongField( "space units", 3 ), MakeHeaderTextLongField( "space units", 3 ) },
  };
  for ( const auto& row : rows )
    {
      const plix::UniformVolume::SmartPtr plainImage
          = plix::VolumeFromFile::ReadNRRD( write( "plain", row.m_ImageGeometry, "", imageData, false ) );
      ASSERT_TRUE( plainImage && plainImage->GetData() ) << row.m_Name;
      for ( const bool detached : { false, true } )
        {
          const std::string what = std::string( row.m_Name ) + ( detached ? " in a detached header" : " in an attached header" );
          plix::Testing::StreamCapture errors( std::cerr );
          const std::string imagePath = write( "image", row.m_ImageGeometry, row.m_ImageLine, imageData, detached );
          const plix::UniformVolume::SmartPtr image = plix::VolumeFromFile::ReadNRRD( imagePath );
          ASSERT_TRUE( image && image->GetData() ) << what << ":\n" << errors.GetText();
          EXPECT_EQ( imageData, std::string( static_cast<const char*>( image->GetData()->GetDataPtr() ), imageData.size() ) ) << what;
          for ( int i = 0; i < 4; ++i )
            for ( int j = 0; j < 4; ++j )
              EXPECT_EQ( plainImage->m_IndexToPhysicalMatrix[i][j], image->m_IndexToPhysicalMatrix[i][j] ) << what;

          const plix::DeformationField::SmartPtr field = plix::DeformationField::SmartPtr::DynamicCastFrom(
              plix::XformIO::ReadNrrd( write( "field", HeaderTextFieldFields, row.m_FieldLine, fieldData, detached ) ) );
          ASSERT_TRUE( field ) << what << ":\n" << errors.GetText();
          for ( size_t n = 0; n < plainField->ParamVectorDim(); ++n )
            ASSERT_EQ( plainField->GetParameter( n ), field->GetParameter( n ) ) << what << ", parameter " << n;
          EXPECT_EQ( "", errors.GetText() ) << what;

          // Teem's own tool reads the same voxels.
          std::vector<double> unuValues;
          ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuValues( imagePath, unuValues ) );
          ASSERT_EQ( 24u, unuValues.size() ) << what;
          for ( size_t n = 0; n < unuValues.size(); ++n )
            EXPECT_EQ( unuValues[n], image->GetDataAt( n ) ) << what << ", voxel " << n;
        }
    }
}

TEST( NrrdHeaderText, AnImageThatTeemsOwnToolWroteAfterManyOperationsReadsWithItsValues )
{
  TemporaryDirectory directory;
  std::string data;
  for ( short n = 0; n < 24; ++n )
    data.append( reinterpret_cast<const char*>( &n ), sizeof( n ) );
  std::string path = directory / "image0.nrrd";
  WriteFile( path, "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 3 4\nspacings: 1 2 3\ncontent: brain\nendian: little\nencoding: raw\n\n"
                       + data );
  // unu records every operation in "content": adding the image to itself 8 times names the brain 256 times.
  for ( int n = 1; n <= 8; ++n )
    {
      const std::string sum = directory / ( "image" + std::to_string( n ) + ".nrrd" );
      std::string ignored;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::RunUnu( { "2op", "+", path, path, "-o", sum }, ignored ) );
      path = sum;
    }
  std::map<std::string, std::string> fields;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( path, fields ) );
  ASSERT_GT( fields["content"].size(), 2000u );
  std::vector<double> values;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuValues( path, values ) );
  ASSERT_EQ( 24u, values.size() );

  plix::Testing::StreamCapture errors( std::cerr );
  const plix::UniformVolume::SmartPtr image = plix::VolumeFromFile::ReadNRRD( path );
  ASSERT_TRUE( image && image->GetData() ) << errors.GetText();
  EXPECT_EQ( "", errors.GetText() );
  for ( size_t n = 0; n < values.size(); ++n )
    {
      EXPECT_EQ( 256.0 * n, values[n] ) << n;
      EXPECT_EQ( values[n], image->GetDataAt( n ) ) << n;
    }
}

TEST( NrrdHeaderText, DataFilePatternsOverMoreThanOneFileAreRefusedAtOnceByBothFrontEnds )
{
  TemporaryDirectory directory;
  const std::string path = directory / "pattern.nhdr";
  const char* const ranges[] = {
    "0 2147483647 1",
    // One number, but Teem's walk in int arithmetic does not stop after it.
    "2147483647 2147483647 1",
    // Backwards, apart by vertical tabs, which Teem reads between the numbers as blanks.
    "-1\v-2147483648\v-1",
  };
  const struct
  {
    const char* m_Probe;
    std::string m_Fields;
  } frontEnds[] = { { PLIX_VOLUMEIO_PROBE, "type: short\ndimension: 3\nsizes: 2 3 4\nspacings: 1 1 1\nendian: little\n" },
                    { PLIX_XFORMIO_PROBE, HeaderTextFieldFields } };
  for ( const char* const range : ranges )
    for ( const auto& frontEnd : frontEnds )
      {
        WriteFile( path, "NRRD0004\n" + frontEnd.m_Fields + "encoding: raw\ndata file: ps_%03d.raw " + range + "\n" );
        // Teem would walk the range for minutes; refusing takes a fraction of a second, even under the sanitizers.
        const ChildResult result = RunChild( { frontEnd.m_Probe, "read", path }, {}, 10 );
        EXPECT_FALSE( result.m_TimedOut ) << range;
        EXPECT_EQ( 1, result.m_ExitCode ) << range;
        EXPECT_EQ( 0u, result.m_StdErr.find( "ERROR: NRRD file " + path + " spreads its data over several data files" ) )
            << range << ":\n"
            << result.m_StdErr;
      }
}

TEST( NrrdHeaderText, LongOutputPathsAreWrittenWhereTheyCanBeAndRefusedWithoutAbortingWhereTheyCannot )
{
  TemporaryDirectory directory;
  const std::string source = directory / "source.nrrd";
  plix::UniformVolume::IndexType gridDims;
  gridDims[0] = gridDims[1] = gridDims[2] = 2;
  plix::UniformVolume volume( gridDims, 1, 1, 1 );
  volume.CreateDataArray( plix::TYPE_SHORT )->Fill( 5 );
  volume.SetMetaInfo( "SPACE", "RAS" );
  ASSERT_TRUE( plix::VolumeIO::Write( volume, source ) );
  plix::DeformationField::GridDimsType dims;
  dims[0] = dims[1] = dims[2] = 2;
  const plix::DeformationField field( plix::Testing::V( 1, 1, 1 ), dims );

  // Teem formats the path of a file it cannot create into its fixed-size message buffer.
  WriteFile( directory / "file", "" );
  const std::string unwritable = directory / ( "file/" + std::string( 1100, 'u' ) );
  const ChildResult image = RunChild( { PLIX_VOLUMEIO_PROBE, "rewrite", source, unwritable + ".nrrd" } );
  EXPECT_EQ( 0, image.m_Signal ) << image.m_StdErr;
  EXPECT_EQ( 1, image.m_ExitCode );
  EXPECT_NE( std::string::npos, image.m_StdErr.find( "ERROR: could not open NRRD file " + unwritable + ".nrrd for writing" ) )
      << image.m_StdErr;
  {
    plix::Testing::StreamCapture errors( std::cerr );
    EXPECT_FALSE( plix::XformIO::WriteNrrd( &field, unwritable + "-field.nrrd" ) );
    EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: could not open NRRD file " + unwritable + "-field.nrrd for writing" ) );
  }

  const std::string deep = MakeHeaderTextDeepDirectory( directory, 1300 );
  const ChildResult written = RunChild( { PLIX_VOLUMEIO_PROBE, "rewrite", source, deep + "/image.nrrd" } );
  EXPECT_EQ( 0, written.m_ExitCode ) << written.m_StdErr;
  EXPECT_TRUE( plix::XformIO::WriteNrrd( &field, deep + "/field.nrrd" ) );
  std::map<std::string, std::string> fields;
  for ( const std::string& path : { deep + "/image.nrrd", deep + "/field.nrrd" } )
    ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( path, fields ) );
}

TEST( NrrdHeaderText, LongCommentsKeyValuePairsAndPathsOfRealFilesStillRead )
{
  TemporaryDirectory directory;
  // Deep, but within what real directory trees reach.
  const std::string deep = MakeHeaderTextDeepDirectory( directory, 600 );
  const std::string comment = "# " + std::string( 5000, 'c' ) + "\n";
  const std::string description( 5000, 'k' );

  // An image and a field as the toolkit writes them, a long comment put in after the magic.
  plix::UniformVolume::IndexType gridDims;
  gridDims[0] = 2;
  gridDims[1] = 3;
  gridDims[2] = 4;
  plix::UniformVolume volume( gridDims, 1, 2, 3 );
  volume.CreateDataArray( plix::TYPE_SHORT )->Fill( 7 );
  volume.SetMetaInfo( "SPACE", "RAS" );
  volume.SetMetaInfo( "IMAGE_DESCRIPTION", description );
  const std::string imagePath = deep + "/image.nrrd";
  plix::VolumeIO::Write( volume, imagePath );

  plix::DeformationField::GridDimsType dims;
  dims[0] = dims[1] = dims[2] = 2;
  const plix::DeformationField field( plix::Testing::V( 1, 1, 1 ), dims );
  const std::string fieldPath = deep + "/field.nrrd";
  ASSERT_TRUE( plix::XformIO::WriteNrrd( &field, fieldPath ) );

  for ( const std::string& path : { imagePath, fieldPath } )
    {
      std::string contents = plix::Testing::ReadFile( path );
      ASSERT_EQ( 0u, contents.find( "NRRD000" ) ) << path;
      contents.insert( contents.find( '\n' ) + 1, comment );
      WriteFile( path, contents );
      // Teem itself reads the file.
      std::map<std::string, std::string> fields;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( path, fields ) );
    }

  plix::Testing::StreamCapture errors( std::cerr );
  const plix::UniformVolume::SmartPtr image = plix::VolumeIO::Read( imagePath );
  ASSERT_TRUE( image );
  EXPECT_EQ( description, image->GetMetaInfo( "IMAGE_DESCRIPTION" ) );
  EXPECT_EQ( 7, image->GetDataAt( 23 ) );
  EXPECT_TRUE( plix::DeformationField::SmartPtr::DynamicCastFrom( plix::XformIO::Read( fieldPath ) ) );

  // A detached header whose single data file is named by a pattern with a field width.
  WriteFile( deep + "/slab007.raw", std::string( 2 * 24, '\0' ) );
  WriteFile( deep + "/pattern.nhdr", "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 3 4\nspacings: 1 1 1\nendian: little\nencoding: "
                                     "raw\ndata file: slab%03d.raw 7 7 1 3\n" );
  const plix::UniformVolume::SmartPtr slab = plix::VolumeFromFile::ReadNRRD( deep + "/pattern.nhdr" );
  ASSERT_TRUE( slab );
  EXPECT_TRUE( slab->GetData() );
  EXPECT_EQ( "", errors.GetText() );
}

} // namespace
