/*
 * Tests what a single DICOM file yields once read: its path parts, element values,
 * vendor-dependent acquisition parameters and pattern matching, and how reading fails. Real
 * Siemens mosaics are checked against pydicom through a child Python process, while vendor rules
 * are checked on edited copies of one small MR file. Small helpers turn oracle output into numbers
 * and binary values into the hexadecimal text that the edit script takes. The edited copies are
 * all made in one call before any of them is read, and a case and its file share an index.
 */
#include <io/dicom/ImageFileDICOM.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/CSABlockBuilder.h>
#include <tests/io/dicom/DICOMSeriesFixtures.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using plix::DICOMTag;
using plix::ImageFileDICOM;
using plix::Testing::PydicomData;
using plix::Testing::TemporaryDirectory;

/// Slice times (0019,1029) and diffusion gradient (0019,100E) of a file as pydicom reads them, printed exactly.
const char* const FileDICOMTestOracleScript = R"PY(
import sys
import numpy as np
import pydicom
d = pydicom.dcmread(sys.argv[1])
def values(tag):
    if tag not in d:
        return []
    v = d[tag].value
    return list(np.frombuffer(v, '<f8')) if isinstance(v, bytes) else list(v)
print(' '.join(repr(float(t)) for t in values((0x19, 0x1029))))
print(' '.join(repr(float(t)) for t in values((0x19, 0x100e))))
)PY";

// Parses numbers separated by blanks until the text ends or something is not a number; an empty
// line, which the oracle prints for an absent element, gives an empty vector. Python's repr prints
// enough digits to restore the same double, which is why callers can compare with exact equality.
std::vector<double>
FileDICOMTestNumbers( const std::string& line )
{
  std::istringstream stream( line );
  std::vector<double> numbers;
  double value;
  while ( stream >> value )
    numbers.push_back( value );
  return numbers;
}

/// The bytes as hexadecimal text, as the fixture script takes binary values.
std::string
FileDICOMTestHex( const std::string& bytes )
{
  std::string hex;
  // The unsigned type matters: where char is signed, a byte 0x80 would be widened to ffffff80, and
  // the buffer would keep just "ff". The text "2800" becomes 32383030.
  for ( const unsigned char byte : bytes )
    {
      // Two digits and the terminating null that snprintf writes.
      char two[3];
      snprintf( two, sizeof( two ), "%02x", byte );
      hex += two;
    }
  return hex;
}

// Copies the raw memory of the doubles, so three values give 24 bytes and then 48 hexadecimal
// digits. The byte order is that of the host; it agrees with the '<f8' layout of the oracle script
// on little-endian machines.
std::string
FileDICOMTestDoubles( const std::vector<double>& values )
{
  std::string bytes( values.size() * sizeof( double ), '\0' );
  memcpy( bytes.data(), values.data(), bytes.size() );
  return bytes;
}

// Reads two diffusion mosaics, one weighted and one with b-value 0, and a third mosaic without
// diffusion data. Slice times and gradient are compared with pydicom's reading of the private
// elements, the other values with constants.
TEST( ImageFileDICOM, ReadsTheSiemensDiffusionMosaics )
{
  TemporaryDirectory directory;
  const std::string dwi1000 = plix::Testing::GunzipNibabelFile( "siemens_dwi_1000.dcm.gz", directory );
  const std::string dwi0 = plix::Testing::GunzipNibabelFile( "siemens_dwi_0.dcm.gz", directory );

  const ImageFileDICOM file( dwi1000 );
  EXPECT_EQ( directory.GetPath(), file.GetFileDir() );
  EXPECT_EQ( "siemens_dwi_1000.dcm", file.GetFileName() );
  EXPECT_TRUE( file.IsMultislice() );
  EXPECT_TRUE( file.IsDWI() );
  EXPECT_TRUE( file.HasBVector() );
  EXPECT_EQ( 1000, file.GetBValue() );
  EXPECT_EQ( "POS", file.GetPhaseEncodeDirectionSign() );
  // The dwell time is the reciprocal of a stored 2800, not the stored number itself.
  EXPECT_DOUBLE_EQ( 1.0 / 2800, file.GetDwellTime() );
  EXPECT_EQ( "unknown", file.GetRawDataType() );
  EXPECT_EQ( 2, file.GetInstanceNumber() );
  EXPECT_EQ( 2, file.GetAcquisitionNumber() );
  EXPECT_EQ( "MR", file.GetTagValue( DICOMTag( 0x0008, 0x0060 ) ) );
  // Several values of one element come back as one text joined by backslashes, and numeric
  // elements such as the columns below come back as decimal text. The 896 columns hold seven tiles
  // of 128 pixels side by side.
  EXPECT_EQ( "128\\0\\0\\128", file.GetTagValue( DICOMTag( 0x0018, 0x1310 ) ) );
  EXPECT_EQ( "896", file.GetTagValue( DICOMTag( 0x0028, 0x0011 ) ) );

  const plix::Testing::ChildResult oracle = plix::Testing::RunChild( { "/usr/bin/python3", "-c", FileDICOMTestOracleScript, dwi1000 } );
  ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
  // The script prints one line for each element, slice times first, so the two lines must be taken
  // in this order.
  std::istringstream lines( oracle.m_StdOut );
  std::string sliceTimeLine, gradientLine;
  std::getline( lines, sliceTimeLine );
  std::getline( lines, gradientLine );

  const std::vector<double> sliceTimes = FileDICOMTestNumbers( sliceTimeLine );
  // The size is asserted first, so that two empty lists cannot pass as equal.
  ASSERT_EQ( 48u, sliceTimes.size() );
  EXPECT_EQ( sliceTimes, file.GetSliceTimes() );

  const std::vector<double> gradient = FileDICOMTestNumbers( gradientLine );
  ASSERT_EQ( 3u, gradient.size() );
  // These constants are rounded to eight decimals, hence the tolerance of 1e-8 below, whereas
  // pydicom's values must match to the last bit.
  const double published[3] = { 0.99997449, 0.00505012, -0.00505012 };
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( gradient[axis], file.GetBVector()[axis] ) << axis;
      EXPECT_NEAR( published[axis], file.GetBVector()[axis], 1e-8 ) << axis;
    }

  // A b-value of 0 does not make a file lose its diffusion status: it still counts as a diffusion
  // image with a gradient, and that gradient is zero.
  const ImageFileDICOM b0( dwi0 );
  EXPECT_TRUE( b0.IsDWI() );
  EXPECT_TRUE( b0.HasBVector() );
  EXPECT_EQ( 0, b0.GetBValue() );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_EQ( 0, b0.GetBVector()[axis] );

  // This mosaic has none of the Siemens private elements (its group 0019 is anonymised) and its CSA header lists
  // "B_value", "DiffusionGradientDirection" and "DiffusionDirectionality" without items: it is no diffusion
  // image. Dwell time and phase-encoding sign come from the CSA header.
  const ImageFileDICOM sliceNorm( plix::Testing::NibabelDicomData + "csa_slice_norm.dcm" );
  EXPECT_TRUE( sliceNorm.IsMultislice() );
  EXPECT_EQ( "magnitude", sliceNorm.GetRawDataType() );
  EXPECT_DOUBLE_EQ( 1.0 / 5000, sliceNorm.GetDwellTime() );
  EXPECT_EQ( "POS", sliceNorm.GetPhaseEncodeDirectionSign() );
  EXPECT_FALSE( sliceNorm.IsDWI() );
  EXPECT_FALSE( sliceNorm.HasBVector() );
  EXPECT_EQ( 0, sliceNorm.GetBValue() );
  EXPECT_TRUE( sliceNorm.GetSliceTimes().empty() );
}

// Applies small sets of element changes to one source file and checks the derived parameters for
// GE, Philips, Siemens and other vendors. The manufacturer element selects the rules, and case
// does not matter in it: "ge medical" and "Philips Medical Systems" are both recognised.
TEST( ImageFileDICOM, TakesTheVendorsAcquisitionParameters )
{
  const std::string source = PydicomData + "MR_small.dcm";
  const std::vector<std::string> ge = { "00080070", "LO", "GE MEDICAL SYSTEMS" };
  const std::vector<std::string> philips = { "00080070", "LO", "Philips Medical Systems" };
  const std::vector<std::string> siemens = { "00080070", "LO", "SIEMENS" };
  // Diffusion elements shared by two GE cases. The z component (0019,10BD) is left out on purpose,
  // so that one case can add it and the other can show that an incomplete gradient clears
  // HasBVector.
  const std::vector<std::string> geDiffusion[]
      = { { "001910E0", "DS", "1" }, { "00431039", "IS", "1000\\8\\0\\0" }, { "001910BB", "DS", "0.6" }, { "001910BC", "DS", "0.0" } };

  // A CSA header with four tags, matching the count given to the builder. It must give a dwell
  // time of 1/2600, the sign "NEG" from the 0, and a diffusion image without gradient direction
  // because of "ISOTROPIC".
  const std::string csaIsotropic = plix::Testing::CSABlockBuilder( true, 4 )
                                       .Tag( "RealDwellTime", 1 )
                                       .Item( "2600" )
                                       .Tag( "PhaseEncodingDirectionPositive", 1 )
                                       .Item( "0" )
                                       .Tag( "B_value", 1 )
                                       .Item( "0" )
                                       .Tag( "DiffusionDirectionality", 1 )
                                       .Item( "ISOTROPIC" )
                                       .Bytes();
  // A dwell entry of 0 has no reciprocal; the case that uses this block expects a dwell time of 0.
  const std::string csaNoDwell = plix::Testing::CSABlockBuilder( true, 1 ).Tag( "RealDwellTime", 1 ).Item( "0" ).Bytes();

  const struct
  {
    const char* m_Name;
    // Edits in the form tag, value representation, value. They are applied in list order to a
    // fresh copy of the source.
    std::vector<std::vector<std::string>> m_Changes;
    // For GE MR files, 7 gives "imaginary", while -2 or no setting at all gives "magnitude". The
    // same GE element in a CT file is ignored and the type stays "unknown".
    const char* m_RawDataType;
    // For GE, the echo spacing is multiplied by the first acceleration value and scaled by 1e-6:
    // 500 * 0.5 * 1e-6 = 0.00025. For Siemens it is a reciprocal, and the private element with
    // 2800 wins over the 2600 of the CSA header.
    double m_DwellTime;
    const char* m_PhaseEncodeDirectionSign;
    // This flag and the next are independent. A Philips gradient of two values sets HasBVector but
    // not IsDWI, and an isotropic Philips image does the reverse.
    bool m_IsDWI;
    bool m_HasBVector;
    double m_BValue;
    // Components may be filled even where HasBVector is false, as in the isotropic Philips case.
    // For GE the z component changes sign: a stored 0.8 is expected as -0.8.
    double m_BVector[3];
    // Two routes lead here: the Siemens mosaic element, and a number of frames such as 20 in a
    // file of another vendor.
    bool m_IsMultislice;
  } cases[] = {
    { "GE raw data type 7", { ge, { "0043102F", "SS", "7" } }, "imaginary", 0, "", false, false, 0, { 0, 0, 0 }, false },
    { "GE raw data type -2, vendor in lower case",
      { { "00080070", "LO", "ge medical" }, { "0043102F", "SS", "-2" } },
      "magnitude",
      0,
      "",
      false,
      false,
      0,
      { 0, 0, 0 },
      false },
    { "GE echo spacing and acceleration",
      { ge, { "0043102C", "SS", "500" }, { "00431083", "DS", "0.5\\1" } },
      "magnitude",
      0.00025,
      "",
      false,
      false,
      0,
      { 0, 0, 0 },
      false },
    { "GE diffusion gradient",
      { ge, geDiffusion[0], geDiffusion[1], geDiffusion[2], geDiffusion[3], { "001910BD", "DS", "0.8" } },
      "magnitude",
      0,
      "",
      true,
      true,
      1000,
      { 0.6, 0, -0.8 },
      false },
    { "GE diffusion gradient without z",
      { ge, geDiffusion[0], geDiffusion[1], geDiffusion[2], geDiffusion[3] },
      "magnitude",
      0,
      "",
      true,
      false,
      1000,
      { 0.6, 0, 0 },
      false },
    { "GE CT", { ge, { "00080060", "CS", "CT" }, { "0043102F", "SS", "3" } }, "unknown", 0, "", false, false, 0, { 0, 0, 0 }, false },
    { "Philips diffusion, vendor in mixed case",
      { philips, { "00189087", "FD", "1000" }, { "00189089", "FD", "0.6\\0\\0.8" } },
      "unknown",
      0,
      "",
      true,
      true,
      1000,
      { 0.6, 0, 0.8 },
      false },
    { "Philips isotropic diffusion",
      { philips, { "00189087", "FD", "1000" }, { "00189089", "FD", "0.6\\0\\0.8" }, { "20011004", "CS", "I" } },
      "unknown",
      0,
      "",
      true,
      false,
      1000,
      { 0.6, 0, 0.8 },
      false },
    { "Philips gradient of two values",
      { philips, { "00189087", "FD", "1000" }, { "00189089", "FD", "0.6\\0" } },
      "unknown",
      0,
      "",
      false,
      true,
      1000,
      { 0.6, 0, 0 },
      false },
    { "Philips b-value 0", { philips, { "00189087", "FD", "0" } }, "unknown", 0, "", true, true, 0, { 0, 0, 0 }, false },
    { "Siemens magnitude",
      { siemens, { "00080008", "CS", "ORIGINAL\\PRIMARY\\M\\ND" } },
      "magnitude",
      0,
      "",
      false,
      false,
      0,
      { 0, 0, 0 },
      false },
    { "Siemens without type letter", { siemens }, "unknown", 0, "", false, false, 0, { 0, 0, 0 }, false },
    { "Siemens CSA header only",
      { siemens, { "00291010", "OB", FileDICOMTestHex( csaIsotropic ) } },
      "unknown",
      1.0 / 2600,
      "NEG",
      true,
      false,
      0,
      { 0, 0, 0 },
      false },
    { "Siemens CSA dwell time 0",
      { siemens, { "00291010", "OB", FileDICOMTestHex( csaNoDwell ) } },
      "unknown",
      0,
      "",
      false,
      false,
      0,
      { 0, 0, 0 },
      false },
    { "Siemens private elements before the CSA header",
      { siemens,
        { "00291010", "OB", FileDICOMTestHex( csaIsotropic ) },
        { "00211142", "UN", FileDICOMTestHex( "2800" ) },
        { "0021111C", "UN", FileDICOMTestHex( "1 " ) },
        { "0019100C", "UN", FileDICOMTestHex( "700 " ) },
        { "0019100E", "UN", FileDICOMTestHex( FileDICOMTestDoubles( { 0.25, -0.5, 0.75 } ) ) },
        { "0019100D", "UN", FileDICOMTestHex( "DIRECTIONAL " ) },
        { "00191029", "FD", "12.5" } },
      "unknown",
      1.0 / 2800,
      "POS",
      true,
      true,
      700,
      { 0.25, -0.5, 0.75 },
      false },
    { "Siemens mosaic count", { siemens, { "0019100A", "UN", "3000" } }, "unknown", 0, "", false, false, 0, { 0, 0, 0 }, true },
    { "Frames of another vendor", { { "00280008", "IS", "20" } }, "unknown", 0, "", false, false, 0, { 0, 0, 0 }, true },
  };

  TemporaryDirectory directory;
  std::vector<plix::Testing::PydicomEdit> edits;
  // The case index goes into the file name and is also the index into edits, which the checks
  // below use to find the file again.
  for ( size_t n = 0; n < std::size( cases ); ++n )
    edits.push_back( { source, directory / ( "case" + std::to_string( n ) + ".dcm" ), cases[n].m_Changes } );
  // The assertions inside the helper return from the helper alone; this wrapper also stops the
  // test, so that missing files are not read afterwards.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );

  for ( size_t n = 0; n < std::size( cases ); ++n )
    {
      const auto& c = cases[n];
      const ImageFileDICOM file( edits[n].m_Target );
      EXPECT_EQ( c.m_RawDataType, file.GetRawDataType() ) << c.m_Name;
      EXPECT_DOUBLE_EQ( c.m_DwellTime, file.GetDwellTime() ) << c.m_Name;
      EXPECT_EQ( c.m_PhaseEncodeDirectionSign, file.GetPhaseEncodeDirectionSign() ) << c.m_Name;
      EXPECT_EQ( c.m_IsDWI, file.IsDWI() ) << c.m_Name;
      EXPECT_EQ( c.m_HasBVector, file.HasBVector() ) << c.m_Name;
      EXPECT_EQ( c.m_BValue, file.GetBValue() ) << c.m_Name;
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_DOUBLE_EQ( c.m_BVector[axis], file.GetBVector()[axis] ) << c.m_Name << " axis " << axis;
      EXPECT_EQ( c.m_IsMultislice, file.IsMultislice() ) << c.m_Name;
    }

  // The echo spacing is stored as the decimal number it was read as; the slice time of a single slice is kept.
  EXPECT_EQ( "500", ImageFileDICOM( edits[2].m_Target ).GetTagValue( DICOMTag( 0x0043, 0x102C ) ) );
  // Index 14 is the case with private elements before the CSA header, and index 2 above is the GE
  // echo spacing case. Inserting or removing a case before them means changing these numbers.
  EXPECT_EQ( std::vector<double>{ 12.5 }, ImageFileDICOM( edits[14].m_Target ).GetSliceTimes() );
}

// Checks how a path is split: the directory has no trailing slash, a doubled slash collapses, and
// the full path is put together again from both parts.
TEST( ImageFileDICOM, SplitsThePathIntoDirectoryAndName )
{
  TemporaryDirectory directory;
  std::filesystem::create_directory( directory / "ser1" );
  std::filesystem::copy_file( PydicomData + "MR_small.dcm", directory / "ser1/img001.dcm" );

  const ImageFileDICOM doubled( directory / "ser1//img001.dcm" );
  EXPECT_EQ( directory / "ser1", doubled.GetFileDir() );
  EXPECT_EQ( "img001.dcm", doubled.GetFileName() );
  EXPECT_EQ( directory / "ser1/img001.dcm", doubled.GetFilePath() );

  // A bare name lies in the current directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed only while the file is
  // read by its bare name and put back before the checks. The getters must therefore work without
  // opening the file again.
  std::filesystem::current_path( directory / "ser1" );
  const ImageFileDICOM bare( "img001.dcm" );
  std::filesystem::current_path( previous );
  EXPECT_EQ( "", bare.GetFileDir() );
  EXPECT_EQ( "img001.dcm", bare.GetFileName() );
  EXPECT_EQ( "img001.dcm", bare.GetFilePath() );
}

// A gzip-compressed file, a text file and a missing file must each make the constructor throw the
// integer 0 and print nothing.
TEST( ImageFileDICOM, ThrowsZeroForFilesItDoesNotRead )
{
  TemporaryDirectory directory;
  const std::string compressed = directory / "MR_small.dcm";
  std::filesystem::copy_file( PydicomData + "MR_small.dcm", compressed );
  // gzip replaces the file by one with ".gz" appended, which is why the loop below asks for that
  // name.
  ASSERT_EQ( 0, plix::Testing::RunChild( { "/bin/gzip", compressed } ).m_ExitCode );
  plix::Testing::WriteFile( directory / "text.dcm", "no DICOM here\n" );

  for ( const std::string& path : { compressed + ".gz", directory / "text.dcm", directory / "missing.dcm" } )
    {
      plix::Testing::StreamCapture capture( std::cerr );
      try
        {
          const ImageFileDICOM file( path );
          // Reached only if the constructor returns normally; without it, a file that was read
          // after all would pass unnoticed.
          ADD_FAILURE() << path << " was read";
        }
      catch ( const int code )
        {
          EXPECT_EQ( 0, code ) << path;
        }
      // Staying silent is part of the contract: the caller learns of an unreadable file from the
      // exception alone.
      EXPECT_EQ( "", capture.GetText() ) << path;
    }
}

// Checks both ways of combining patterns, with elements that are kept in the object, elements
// looked up in the document and an element the file does not have.
TEST( ImageFileDICOM, MatchesPatternsOnAnyElement )
{
  const ImageFileDICOM file( PydicomData + "MR_small.dcm" );
  // Manufacturer is stored, Image Type and Patient ID are only in the document; Trigger Time is absent.
  const DICOMTag manufacturer( 0x0008, 0x0070 ), imageType( 0x0008, 0x0008 ), absent( 0x0018, 0x1060 );
  const struct
  {
    ImageFileDICOM::TagToStringMapType m_Patterns;
    // True if at least one pattern matches an element that is present; an empty set and an absent
    // element both give false.
    bool m_Any;
    // False as soon as a present element fails its pattern. An absent element does not count
    // against the file, so the pattern on the trigger time alone gives true, and so does an empty
    // set.
    bool m_All;
  } cases[] = {
    { {}, false, true },
    { { { manufacturer, "TOSHIBA" } }, true, true },
    { { { imageType, "SECONDARY" } }, true, true },
    { { { imageType, "PRIMARY" } }, false, false },
    { { { absent, "X" } }, false, true },
    { { { manufacturer, "TOSHIBA" }, { imageType, "PRIMARY" } }, true, false },
    { { { manufacturer, "SIEMENS" }, { absent, "X" } }, false, false },
  };
  for ( size_t n = 0; n < std::size( cases ); ++n )
    {
      EXPECT_EQ( cases[n].m_Any, file.MatchAnyPattern( cases[n].m_Patterns ) ) << "case " << n;
      EXPECT_EQ( cases[n].m_All, file.MatchAllPatterns( cases[n].m_Patterns ) ) << "case " << n;
    }
}

} // namespace
