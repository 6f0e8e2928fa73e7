/*
 * Round-trips displacement grids through NRRD and NIfTI files and checks the results against the
 * toolkit's own readers and against outside programs. The usual path starts from one fixed 4 x 3 x
 * 5 field, writes it into a temporary directory and compares what comes back, value by value, with
 * the field in memory. NRRD files are read through a helper that pairs the returned transformation
 * with the text sent to std::cerr, so a test can demand silence, a warning or an exact error. For
 * NIfTI, a Python script reports header and data, which a shared check compares with the field.
 * Stored sample files supply foreign geometry and malformed input, and other tests cover refused
 * writes.
 */
#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <base/xform/AffineXform.h>
#include <base/xform/DeformationField.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>
#include <tests/common/TextLines.h>
#include <tests/io/archive/GzipTestFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using plix::AffineXform;
using plix::DeformationField;
using plix::Xform;
using plix::XformIO;
using plix::Testing::ChildResult;
using plix::Testing::ReadFile;
using plix::Testing::RunChild;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

// Ends in a slash, so sample file names are appended directly. PLIX_TEST_DATA_DIR must expand to
// something std::string can be built from.
const std::string FieldDataDir = std::string( PLIX_TEST_DATA_DIR ) + "/xform/";

// True when stat succeeds, which includes directories. A failing stat for whatever reason, such as
// a path component that is a regular file, counts as absent.
bool
FileExists( const std::string& path )
{
  struct stat status;
  return !stat( path.c_str(), &status );
}

/// A small field with anisotropic spacing (1.5, 2, 2.5), node 0 away from the origin and random displacements.
DeformationField::SmartPtr
MakeTestField()
{
  // The vector passed below is the extent of the grid, not its spacing. An axis with n nodes has n
  // - 1 intervals, so the spacings come out as 4.5 / 3 = 1.5, 4 / 2 = 2 and 10 / 4 = 2.5. The
  // three node counts differ, so swapped axes show up in the comparisons.
  DeformationField::GridDimsType dims;
  dims[0] = 4;
  dims[1] = 3;
  dims[2] = 5;
  const double origin[3] = { -10, 5, 3 };
  DeformationField::SmartPtr field( new DeformationField( V( 4.5, 4, 10 ), dims, origin ) );
  // The fixed seed gives the same displacements on each call, so a failure can be reproduced.
  std::mt19937 random( 41 );
  std::uniform_real_distribution<double> uniform( -5, 5 );
  // Fills 4 x 3 x 5 nodes x 3 components = 180 parameters, which take 1440 bytes as doubles. Tests
  // further down rely on that size.
  for ( size_t i = 0; i < field->ParamVectorDim(); ++i )
    field->SetParameter( i, uniform( random ) );
  return field;
}

/// What the reader printed and returned.
struct NrrdRead
{
  // Null when the reader refused the file.
  Xform::SmartPtr m_Xform;
  // Holds everything printed to std::cerr during the read, warnings as well as errors, and is
  // empty after a silent read.
  std::string m_Errors;
};

// The capture must exist before the reader runs and its text must be fetched while it is still in
// scope. Callers get both results together and can check the message even when no transformation
// came back.
NrrdRead
ReadNrrdCapturing( const std::string& path )
{
  StreamCapture capture( std::cerr );
  NrrdRead result;
  result.m_Xform = XformIO::ReadNrrd( path );
  result.m_Errors = capture.GetText();
  return result;
}

TEST( NrrdDeformationField, WrittenFieldReadsBackWithItsGridAndVectorsInRasSpace )
{
  TemporaryDirectory directory;
  const DeformationField::SmartPtr field = MakeTestField();
  // By NRRD convention .nrrd keeps header and data in one file, while .nhdr is a header that
  // refers to separate data. The name is streamed into the assertions to tell which form failed.
  for ( const std::string name : { "field.nrrd", "field.nhdr" } )
    {
      ASSERT_TRUE( XformIO::WriteNrrd( field, directory / name ) ) << name;
      const NrrdRead read = ReadNrrdCapturing( directory / name );
      EXPECT_EQ( "", read.m_Errors ) << name;
      // The reader returns the general transformation type. The cast is what shows that a
      // deformation field was built, and the members compared below need that type.
      const DeformationField::SmartPtr back = DeformationField::SmartPtr::DynamicCastFrom( read.m_Xform );
      ASSERT_TRUE( back ) << name;

      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_EQ( field->m_Dims[axis], back->m_Dims[axis] );
          EXPECT_DOUBLE_EQ( field->m_Spacing[axis], back->m_Spacing[axis] );
          EXPECT_DOUBLE_EQ( field->m_Offset[axis], back->m_Offset[axis] );
        }
      // A fatal check, because the loop below indexes both fields with the same range.
      ASSERT_EQ( field->ParamVectorDim(), back->ParamVectorDim() );
      // Compares for exact equality: the values are stored as doubles, so compression and reading
      // must not change them at all.
      for ( size_t i = 0; i < field->ParamVectorDim(); ++i )
        ASSERT_EQ( field->GetParameter( i ), back->GetParameter( i ) ) << "parameter " << i;
      EXPECT_EQ( "RAS", back->GetMetaInfo( "SPACE" ) );
      EXPECT_EQ( "RAS", back->GetMetaInfo( "IMAGE_ORIENTATION" ) );

      // The grid's index-to-physical matrix, as the initial affine transformation.
      ASSERT_TRUE( back->GetInitialAffineXform() );
      // Index (3, 2, 4) is the last node on each axis, so origin and spacings all count: -10 + 3 x
      // 1.5 = -5.5, 5 + 2 x 2 = 9 and 3 + 4 x 2.5 = 13. The small tolerance allows for rounding in
      // the matrix product.
      const Xform::SpaceVectorType corner = back->GetInitialAffineXform()->Apply( V( 3, 2, 4 ) );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( field->GetOriginalControlPointPosition( 3, 2, 4 )[axis], corner[axis], 1e-12 );
    }
}

TEST( NrrdDeformationField, TeemSeesTheKindsSpaceAndVectorsOfAWrittenField )
{
  TemporaryDirectory directory;
  const DeformationField::SmartPtr field = MakeTestField();
  // Must be set before writing, because the header is expected to carry it as the "space units"
  // line.
  field->SetMetaInfo( "SPACE_UNITS_STRING", "mm" );
  ASSERT_TRUE( XformIO::WriteNrrd( field, directory / "field.nrrd" ) );

  const ChildResult head = RunChild( { "/usr/bin/teem-unu", "head", directory / "field.nrrd" } );
  ASSERT_EQ( 0, head.m_ExitCode ) << head.m_StdErr;
  // The newline at the end of each expected line makes the match reach the end of the header line,
  // so "sizes: 3 4 3 5" cannot match a longer list. The vector axis comes first, hence the leading
  // 3 in the sizes and the "none" among the space directions. The list is checked with a non-fatal
  // test, so one run shows all missing lines.
  for ( const char* line :
        { "type: double\n", "dimension: 4\n", "space: right-anterior-superior\n", "sizes: 3 4 3 5\n",
          "space directions: none (1.5,0,0) (0,2,0) (0,0,2.5)\n", "kinds: vector domain domain domain\n",
          "labels: \"Vx;Vy;Vz\" \"x\" \"y\" \"z\"\n", "encoding: gzip\n", "space origin: (-10,5,3)\n", "space units: \"mm\" \"\" \"\"\n" } )
    EXPECT_NE( std::string::npos, head.m_StdOut.find( line ) ) << "missing " << line << "in\n" << head.m_StdOut;

  // Teem decodes the data itself: three components per node, nodes x fastest.
  const ChildResult text = RunChild(
      { "/usr/bin/teem-unu", "save", "-f", "nrrd", "-e", "ascii", "-i", directory / "field.nrrd", "-o", directory / "text.nrrd" } );
  ASSERT_EQ( 0, text.m_ExitCode ) << text.m_StdErr;
  const std::string ascii = ReadFile( directory / "text.nrrd" );
  ASSERT_NE( std::string::npos, ascii.find( "\n\n" ) );
  // An NRRD header ends at the first blank line. The stream starts at that blank line and
  // extraction skips the white space, so the first number read is the first component of node 0.
  std::istringstream values( ascii.substr( ascii.find( "\n\n" ) ) );
  for ( size_t i = 0; i < field->ParamVectorDim(); ++i )
    {
      double value = 0;
      ASSERT_TRUE( values >> value ) << "value " << i;
      // The tolerance is relative to leave room for rounding in the decimal text: for a value near
      // 5 it is about 0.000005.
      EXPECT_NEAR( field->GetParameter( i ), value, 1e-6 * std::abs( value ) ) << "value " << i;
    }
}

TEST( NrrdDeformationField, LpsFloatFieldWithDirectionsReadsWithItsGeometry )
{
  const NrrdRead read = ReadNrrdCapturing( FieldDataDir + "nrrd-field-lps-float-spacing-two.nrrd" );
  EXPECT_EQ( "", read.m_Errors );
  const DeformationField::SmartPtr field = DeformationField::SmartPtr::DynamicCastFrom( read.m_Xform );
  ASSERT_TRUE( field );
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Four nodes at spacing 2 span three intervals, which gives the domain of 6 expected below.
      EXPECT_EQ( 4, field->m_Dims[axis] );
      EXPECT_DOUBLE_EQ( 2, field->m_Spacing[axis] );
      EXPECT_DOUBLE_EQ( 6, field->m_Domain[axis] );
      EXPECT_DOUBLE_EQ( 0, field->m_Offset[axis] );
    }
  // The field stays in the space the file declares: LPS is recorded as current, original and image
  // orientation, with no conversion to RAS.
  EXPECT_EQ( "LPS", field->GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "LPS", field->GetMetaInfo( "SPACE_ORIGINAL" ) );
  EXPECT_EQ( "LPS", field->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  ASSERT_TRUE( field->GetInitialAffineXform() );
  // The initial affine transformation maps grid indices to physical positions, so its scales must
  // equal the node spacing.
  const Xform::SpaceVectorType scales = field->GetInitialAffineXform()->GetScales();
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( 2, scales[axis], 1e-12 );

  // Component c at node (i, j, k) holds c + 0.25 (i + 4 j + 16 k).
  EXPECT_EQ( 2.0 + 0.25 * ( 3 + 4 * 1 + 16 * 2 ), field->GetParameter( field->GetOffsetFromIndex( 3, 1, 2 ) + 2 ) );
}

TEST( NrrdDeformationField, FilesThatHoldNoFieldAreRefusedWithTheirReason )
{
  // Each message is searched for as a substring. Those that begin with a space follow the file
  // name in the printed line, and those without a final newline leave the rest of the line open.
  // The size cases fail for different reasons: 100000 cubed is 10^15 nodes, beyond 32-bit offsets,
  // whereas 600 cubed is 216 million nodes, a countable number that is refused because the
  // compressed data are too short to hold it.
  const struct
  {
    const char* m_File;
    const char* m_Message;
  } cases[] = {
    { "nrrd-field-three-dimensional.nrrd", " holds a 3-dimensional image, not a deformation field (a 4-dimensional NRRD whose first axis, "
                                           "of kind vector, holds the 3 components of each displacement)\n" },
    { "nrrd-field-vector-axis-last.nrrd", " holds a 4-dimensional image whose first axis is not of kind vector, not a deformation field" },
    { "nrrd-field-two-components.nrrd", " holds vectors of 2 components, not a deformation field" },
    { "nrrd-field-unsigned-int.nrrd", " holds a deformation field of an unsupported data type\n" },
    // Every point would map to NaN.
    { "nrrd-field-zero-space-direction.nrrd", "has the space direction (0,0,0) along grid axis 1, but its 2 nodes must lie apart" },
    { "nrrd-field-sizes-negative.nrrd", " cannot be read: nrrd library returned error '" },
    { "nrrd-field-sizes-overflowing.nrrd", " cannot be read: nrrd library returned error '" },
    { "nrrd-field-sizes-beyond-int-offsets.nrrd", "has more grid nodes than supported (100000 x 100000 x 100000)" },
    { "nrrd-field-raw-claims-15-gigabytes.nrrd", "announces 800 x 800 x 1000 nodes, more than its data can hold" },
    { "nrrd-field-gzip-claims-more-than-deflate-can-hold.nrrd", "announces 600 x 600 x 600 nodes, more than its data can hold" },
    { "does-not-exist.nrrd", " cannot be read: nrrd library returned error '" },
  };
  // The checks in the loop are non-fatal, so one wrongly accepted file does not hide the results
  // for the others.
  for ( const auto& c : cases )
    {
      const NrrdRead read = ReadNrrdCapturing( FieldDataDir + c.m_File );
      EXPECT_FALSE( read.m_Xform ) << c.m_File;
      EXPECT_NE( std::string::npos, read.m_Errors.find( c.m_Message ) ) << c.m_File << ":\n" << read.m_Errors;
      // One line, naming the file, so that the transformation front end has nothing to add.
      const std::vector<std::string> errors = plix::Testing::ErrorLines( read.m_Errors );
      EXPECT_EQ( 1u, errors.size() ) << c.m_File << ":\n" << read.m_Errors;
      // Position 0 means that the output begins with the prefix, so nothing may be printed ahead
      // of it.
      EXPECT_EQ( 0u, read.m_Errors.find( "ERROR: " ) ) << c.m_File << ":\n" << read.m_Errors;
      // With no error lines the expression yields npos, which fails the check instead of indexing
      // an empty vector.
      EXPECT_NE( std::string::npos, errors.empty() ? std::string::npos : errors[0].find( FieldDataDir + c.m_File ) ) << c.m_File << ":\n"
                                                                                                                     << read.m_Errors;
    }
}

TEST( NrrdDeformationField, CompressedDataCutShortAreRefusedBeforeTeemReadsThem )
{
  TemporaryDirectory directory;
  ASSERT_TRUE( XformIO::WriteNrrd( MakeTestField(), directory / "field.nrrd" ) );
  const std::string whole = ReadFile( directory / "field.nrrd" );
  // The cut below only tests compressed data, so the test stops if the writer chose another
  // encoding.
  ASSERT_NE( std::string::npos, whole.find( "encoding: gzip\n" ) );

  // Half of the compressed bytes stay: far more than a ratio bound asks for, far fewer than the field needs.
  const size_t dataStart = whole.find( "\n\n" ) + 2;
  // Ensures that more than 16 data bytes exist, so that halving them leaves a real compressed
  // beginning rather than an almost empty one.
  ASSERT_LT( dataStart + 16, whole.size() );
  // The header stays whole and still announces 4 x 3 x 5 nodes, which need 1440 bytes once
  // decompressed. Deflate can expand at most about 1032 to 1, so a bound on the ratio alone would
  // be met by two bytes. The refusal therefore has to depend on how much data the stream really
  // yields.
  plix::Testing::WriteFile( directory / "cut.nrrd", whole.substr( 0, dataStart + ( whole.size() - dataStart ) / 2 ) );

  const NrrdRead read = ReadNrrdCapturing( directory / "cut.nrrd" );
  EXPECT_FALSE( read.m_Xform );
  EXPECT_EQ( "ERROR: deformation field in Nrrd file '" + directory / "cut.nrrd"
                 + "' announces 4 x 3 x 5 nodes, more than its data can hold.\n",
             read.m_Errors );
}

TEST( NrrdDeformationField, GzipDataOfSeveralMembersReadAsOneStream )
{
  TemporaryDirectory directory;
  const DeformationField::SmartPtr field = MakeTestField();
  ASSERT_TRUE( XformIO::WriteNrrd( field, directory / "field.nrrd" ) );
  const std::string whole = ReadFile( directory / "field.nrrd" );
  // Skips the two newlines that end the header, which leaves the offset of the first compressed
  // byte.
  const size_t dataStart = whole.find( "\n\n" ) + 2;
  plix::Testing::WriteFile( directory / "data.gz", whole.substr( dataStart ) );
  std::string values;
  // An independent decompressor supplies the raw bytes, so the new file does not depend on the
  // toolkit's own reading. The wrapper ends this test if the helper fails fatally, because a fatal
  // assertion only returns from the function it is in.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::GunzipWithPython( directory / "data.gz", values ) );
  ASSERT_EQ( field->ParamVectorDim() * sizeof( double ), values.size() );

  // The members part inside a vector component.
  const size_t split = values.size() / 2 + 3;
  plix::Testing::WriteFile( directory / "members.nrrd", whole.substr( 0, dataStart )
                                                            + plix::Testing::DeflateBytes( values.substr( 0, split ) )
                                                            + plix::Testing::DeflateBytes( values.substr( split ) ) );
  const NrrdRead read = ReadNrrdCapturing( directory / "members.nrrd" );
  EXPECT_EQ( "", read.m_Errors );
  const DeformationField::SmartPtr back = DeformationField::SmartPtr::DynamicCastFrom( read.m_Xform );
  ASSERT_TRUE( back );
  ASSERT_EQ( field->ParamVectorDim(), back->ParamVectorDim() );
  for ( size_t i = 0; i < field->ParamVectorDim(); ++i )
    ASSERT_EQ( field->GetParameter( i ), back->GetParameter( i ) ) << "parameter " << i;
}

TEST( NrrdDeformationField, MissingSpacingsDefaultToOneWithAWarningPerAxis )
{
  // The warnings number the three grid axes from 0 and do not count the vector axis, which comes
  // first in the file. Unlike the refusals above, this read still returns a field.
  const NrrdRead read = ReadNrrdCapturing( FieldDataDir + "nrrd-field-without-spacings.nrrd" );
  EXPECT_EQ( "WARNING: no pixel spacings in Nrrd for axis 0; setting to 1.0\n"
             "WARNING: no pixel spacings in Nrrd for axis 1; setting to 1.0\n"
             "WARNING: no pixel spacings in Nrrd for axis 2; setting to 1.0\n",
             read.m_Errors );
  const DeformationField::SmartPtr field = DeformationField::SmartPtr::DynamicCastFrom( read.m_Xform );
  ASSERT_TRUE( field );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( 1.0, field->m_Spacing[axis] );
      EXPECT_EQ( 0.0, field->m_Offset[axis] );
    }
  // No original space is recorded here, in contrast to the LPS sample, where the key is present.
  EXPECT_FALSE( field->MetaKeyExists( "SPACE_ORIGINAL" ) );
}

TEST( NrrdDeformationField, OnlyDeformationFieldsAreWritten )
{
  TemporaryDirectory directory;
  const AffineXform affine;
  StreamCapture capture( std::cerr );
  EXPECT_FALSE( XformIO::WriteNrrd( &affine, directory / "affine.nrrd" ) );
  EXPECT_EQ( "ERROR: XformIO::WriteNrrd can only write DeformationField objects so far.\n       No data was written.\n",
             capture.GetText() );
  // The type has to be rejected before the output is opened, otherwise an empty file would stay
  // behind.
  EXPECT_FALSE( FileExists( directory / "affine.nrrd" ) );
}

TEST( NrrdDeformationField, AnUnwritablePathIsReported )
{
  TemporaryDirectory directory;
  // A file where a directory must be: nothing can be created below it, not even by the superuser.
  plix::Testing::WriteFile( directory / "blocker", "" );
  StreamCapture capture( std::cerr );
  EXPECT_FALSE( XformIO::WriteNrrd( MakeTestField(), directory / "blocker/field.nrrd" ) );
  // "Not a directory" is the system's text for a path that runs through a regular file. It must be
  // taken from the failed open before another call changes the error code.
  EXPECT_EQ( "ERROR: could not open NRRD file " + directory / "blocker/field.nrrd" + " for writing: Not a directory\n", capture.GetText() );
}

/// What nibabel, an independent NIfTI reader, sees in a deformation-field file.
const char* const NibabelFieldScript = R"PY(
import sys
import numpy as np
import nibabel as nib
img = nib.load(sys.argv[1])
# The header as stored: the image's own copy has its offset reset.
with nib.openers.ImageOpener(img.file_map['header' if 'header' in img.file_map else 'image'].filename) as f:
    h = img.header_class.from_fileobj(f)
print('dim', *[int(x) for x in h['dim']])
for key in ('intent_code', 'datatype', 'bitpix', 'qform_code', 'sform_code'):
    print(key, int(h[key]))
for key in ('vox_offset', 'cal_min', 'cal_max'):
    print(key, repr(float(h[key])))
print('pixdim', *[repr(float(x)) for x in h['pixdim'][:6]])
print('magic', h['magic'].item().decode())
np.asanyarray(img.dataobj).astype('<f8').ravel(order='F').tofile(sys.argv[2])
)PY";

// Header values stay as the text Python printed, so tests compare them as strings, for example
// "352.0" and not 352.
struct NibabelField
{
  // Keyed by the first word of each printed line, with the rest of the line as the value.
  std::map<std::string, std::string> m_Fields;
  // The voxel values in Fortran order, with the first array index running fastest.
  std::vector<double> m_Data;
};

// Fills the view through a reference because gtest's fatal assertions need a function that returns
// void. Callers must wrap the call in ASSERT_NO_FATAL_FAILURE or they would go on with an
// incomplete view.
void
ViewFieldWithNibabel( const std::string& path, NibabelField& view )
{
  TemporaryDirectory scratch;
  // With "-c" the script's own arguments start at sys.argv[1], so the path is the input and the
  // scratch file receives the values. Header text comes back on standard output and the data
  // through that file.
  const ChildResult result = RunChild( { "/usr/bin/python3", "-c", NibabelFieldScript, path, scratch / "data" } );
  ASSERT_EQ( 0, result.m_ExitCode ) << "nibabel cannot read " << path << ":\n" << result.m_StdErr;
  std::istringstream lines( result.m_StdOut );
  std::string line;
  // Splits at the first space: "dim 5 4 3 5 1 3 0 0" is stored under "dim" with the value "5 4 3 5
  // 1 3 0 0". A line without a space would become both key and value, since npos + 1 wraps to 0.
  while ( std::getline( lines, line ) )
    view.m_Fields[line.substr( 0, line.find( ' ' ) )] = line.substr( line.find( ' ' ) + 1 );
  const std::string bytes = ReadFile( scratch / "data" );
  // The script writes 8-byte little-endian doubles, and the copy below takes the bytes as they
  // are, so it presumes a little-endian host.
  view.m_Data.resize( bytes.size() / sizeof( double ) );
  memcpy( view.m_Data.data(), bytes.data(), view.m_Data.size() * sizeof( double ) );
}

/// nibabel's view of a written field against the header the format asks for and the field's vectors.
void
ExpectNiftiField( const std::string& path, const DeformationField& field, const bool detached )
{
  NibabelField view;
  ASSERT_NO_FATAL_FAILURE( ViewFieldWithNibabel( path, view ) );
  // Five dimensions: the 4 x 3 x 5 grid, a single time point and then 3 vector components, since
  // NIfTI keeps vectors in the fifth dimension. These literals and the pixel sizes below tie this
  // check to the field from MakeTestField.
  EXPECT_EQ( "5 4 3 5 1 3 0 0", view.m_Fields["dim"] );
  // 1006 is NIfTI's intent code for displacement vectors, and the 64 below is its data type code
  // for doubles.
  EXPECT_EQ( "1006", view.m_Fields["intent_code"] );
  EXPECT_EQ( "64", view.m_Fields["datatype"] );
  EXPECT_EQ( "64", view.m_Fields["bitpix"] );
  EXPECT_EQ( "0", view.m_Fields["qform_code"] );
  EXPECT_EQ( "0", view.m_Fields["sform_code"] );
  // In a single file the data follow the 348-byte header and the 4-byte extension flag, at 352. A
  // detached image file holds only data, so its offset is 0.
  EXPECT_EQ( detached ? "0.0" : "352.0", view.m_Fields["vox_offset"] );
  EXPECT_EQ( "1.0 1.5 2.0 2.5 0.0 1.0", view.m_Fields["pixdim"] );
  EXPECT_EQ( detached ? "ni1" : "n+1", view.m_Fields["magic"] );

  // Starting from the first parameter instead of 0 keeps the range right for fields of one sign,
  // but needs a field that is not empty.
  double minimum = field.GetParameter( 0 ), maximum = minimum;
  for ( size_t i = 0; i < field.ParamVectorDim(); ++i )
    {
      minimum = std::min( minimum, field.GetParameter( i ) );
      maximum = std::max( maximum, field.GetParameter( i ) );
    }
  // The header stores the display range in single precision, so the double extremes are narrowed
  // before comparing.
  EXPECT_EQ( static_cast<float>( minimum ), std::stof( view.m_Fields["cal_min"] ) );
  EXPECT_EQ( static_cast<float>( maximum ), std::stof( view.m_Fields["cal_max"] ) );

  // nibabel's array has shape (nx, ny, nz, 1, 3): in Fortran order, the x components of all nodes come first.
  const size_t nodes = field.GetNumberOfControlPoints();
  ASSERT_EQ( 3 * nodes, view.m_Data.size() );
  // The field keeps the three components of a node together, while the file stores one whole
  // component after another. With 60 nodes, the z component of node 7 is parameter 3 x 7 + 2 = 23
  // in the field and value 2 x 60 + 7 = 127 in the file.
  for ( size_t node = 0; node < nodes; ++node )
    for ( int dim = 0; dim < 3; ++dim )
      ASSERT_EQ( field.GetParameter( 3 * node + dim ), view.m_Data[dim * nodes + node] ) << "node " << node << " component " << dim;
}

TEST( NiftiDeformationField, NibabelReadsASingleFileAsADisplacementVectorImage )
{
  TemporaryDirectory directory;
  const DeformationField::SmartPtr field = MakeTestField();
  // Compressed writing is on in the tests, so the file gets ".gz".
  ASSERT_TRUE( XformIO::WriteNIFTI( field, directory / "field.nii" ) );
  // Compression must replace the plain file, not add a second one beside it.
  EXPECT_FALSE( FileExists( directory / "field.nii" ) );
  ExpectNiftiField( directory / "field.nii.gz", *field, false );
}

/// The toolkit's own image reader sees the first component of every node.
void
ExpectFieldXComponents( const std::string& headerPath, const DeformationField& field )
{
  // Keeps reader messages out of the test output. Their text is not examined here.
  StreamCapture capture( std::cerr );
  const plix::UniformVolume::SmartPtr volume = plix::VolumeIO::Read( headerPath );
  ASSERT_TRUE( volume ) << headerPath;
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_EQ( field.m_Dims[axis], volume->GetDims()[axis] ) << headerPath;
  // The count must be that of the nodes, not three times as many. The reader takes the file as a
  // scalar volume, and the x components come first in the data.
  ASSERT_EQ( field.GetNumberOfControlPoints(), volume->GetNumberOfPixels() ) << headerPath;
  for ( size_t node = 0; node < volume->GetNumberOfPixels(); ++node )
    ASSERT_EQ( field.GetParameter( 3 * node ), volume->GetDataAt( node ) ) << headerPath << " node " << node;
}

TEST( NiftiDeformationField, PairsAreBothPlainOrBothCompressedAsTheNameAsksSoNibabelAndTheToolkitReadThem )
{
  TemporaryDirectory directory;
  const DeformationField::SmartPtr field = MakeTestField();
  const struct
  {
    const char* m_Name;
    const char* m_Header;
    const char* m_Image;
  } cases[] = {
    // Compressed writing is on in the tests; a pair still stays plain unless its name ends in ".gz".
    { "plain.img", "plain.hdr", "plain.img" },
    { "named.hdr", "named.hdr", "named.img" },
    { "zipped.img.gz", "zipped.hdr.gz", "zipped.img.gz" },
    { "header.hdr.gz", "header.hdr.gz", "header.img.gz" },
  };
  for ( const auto& c : cases )
    {
      ASSERT_TRUE( XformIO::WriteNIFTI( field, directory / c.m_Name ) ) << c.m_Name;
      // Keeps the name up to and including its first dot, so "zipped.img.gz" gives "zipped.". All
      // cases share one directory, and this prefix picks out the files of the current case only.
      const std::string stem = std::string( c.m_Name ).substr( 0, std::string( c.m_Name ).find( '.' ) + 1 );
      std::vector<std::string> files;
      for ( const auto& entry : std::filesystem::directory_iterator( directory.GetPath() ) )
        if ( entry.path().filename().string().starts_with( stem ) )
          files.push_back( entry.path().filename().string() );
      // Directory iteration has no defined order. Sorted, the ".hdr" name comes before the ".img"
      // name, as in the expected list.
      std::sort( files.begin(), files.end() );
      EXPECT_EQ( ( std::vector<std::string>{ c.m_Header, c.m_Image } ), files ) << c.m_Name;

      // The header: the 348 bytes and the empty extension flag.
      const std::string header = std::string( c.m_Header ).ends_with( ".gz" ) ? plix::Testing::ReadGzipFile( directory / c.m_Header )
                                                                              : ReadFile( directory / c.m_Header );
      EXPECT_EQ( 352u, header.size() ) << c.m_Name;
      // The header path is passed even when the case was written under its image name, because the
      // reader finds the image file from the header.
      ExpectNiftiField( directory / c.m_Header, *field, true );
      ExpectFieldXComponents( directory / c.m_Header, *field );
    }

  // A pair of a plain header and a compressed image file, as written before, still reads.
  ASSERT_EQ( 0, RunChild( { "/usr/bin/gzip", directory / "plain.img" } ).m_ExitCode );
  ASSERT_TRUE( FileExists( directory / "plain.img.gz" ) );
  ExpectFieldXComponents( directory / "plain.hdr", *field );
}

TEST( NiftiDeformationField, SuffixesCountOnlyAtTheEndOfTheName )
{
  TemporaryDirectory directory;
  // The directory name contains ".img." in the middle. A search for the suffix anywhere in the
  // path would take this single file for a header and image pair.
  ASSERT_EQ( 0, mkdir( ( directory / "run.img.d" ).c_str(), 0755 ) );
  ASSERT_TRUE( XformIO::WriteNIFTI( MakeTestField(), directory / "run.img.d/field.nii" ) );
  EXPECT_TRUE( FileExists( directory / "run.img.d/field.nii.gz" ) );
  EXPECT_FALSE( FileExists( directory / "run.hdr" ) );
  EXPECT_FALSE( FileExists( directory / "run.img.d/field.hdr" ) );
  // The magic string fills the last 4 bytes of the 348-byte header, from offset 344. The explicit
  // length keeps the closing null byte in the comparison, and "n+1" marks a single file.
  EXPECT_EQ( std::string( "n+1\0", 4 ), plix::Testing::ReadGzipFile( directory / "run.img.d/field.nii.gz" ).substr( 344, 4 ) );
}

TEST( NiftiDeformationField, RefusesWhatTheHeaderCannotHold )
{
  TemporaryDirectory directory;
  DeformationField::GridDimsType dims;
  // One more than 32767, the largest value of the signed 16-bit dimensions in the header. With one
  // node on the other axes the field still has only 98304 parameters, so the limit is reached
  // cheaply.
  dims[0] = 32768;
  dims[1] = dims[2] = 1;
  const DeformationField wide( V( 32767, 0, 0 ), dims );
  const AffineXform affine;
  const DeformationField::SmartPtr field = MakeTestField();
  // A file where a directory must be: nothing can be created below it, not even by the superuser.
  plix::Testing::WriteFile( directory / "blocker", "" );
  // The table holds raw pointers that own nothing, so the two stack objects and the smart pointer
  // above must outlive the loop.
  const struct
  {
    const Xform* m_Xform;
    std::string m_Path;
    const char* m_Message;
  } cases[] = {
    { &wide, directory / "wide.nii", "exceeds the largest dimension 32767" },
    { &affine, directory / "affine.nii", "ERROR: XformIO::WriteNIFTI can only write DeformationField objects so far.\n" },
    { field.GetConstPtr(), directory / "blocker/field.nii", "ERROR: could not open file '" },
    { field.GetConstPtr(), directory / "blocker/pair.img", "ERROR: NIFTI header file '" },
  };
  for ( const auto& c : cases )
    {
      // A fresh capture per case keeps an earlier case's message from satisfying a later check.
      StreamCapture capture( std::cerr );
      EXPECT_FALSE( XformIO::WriteNIFTI( c.m_Xform, c.m_Path ) ) << c.m_Path;
      EXPECT_NE( std::string::npos, capture.GetText().find( c.m_Message ) ) << c.m_Path << ":\n" << capture.GetText();
      // A ".nii" output would get the compressed suffix added, so a leftover file is looked for
      // under that name.
      EXPECT_FALSE( FileExists( c.m_Path + ".gz" ) ) << c.m_Path;
    }
}

} // namespace
