/*
 * Tests XformIO as the front end that picks a reader from what a file holds and a writer from the
 * suffix of its name. Small factories build one transformation of each kind; the tests write them,
 * read them back and compare dynamic type, space label and mapped points. Failures fall into two
 * groups that callers must tell apart: damaged or refused content gives null after one message on
 * std::cerr, while a missing file or an unsupported format throws ExitException. Message checks
 * capture std::cerr per case, so output from one case cannot leak into the next.
 */
#include <io/xform/XformIO.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/archive/ClassStreamStudyList.h>
#include <io/image/FileFormat.h>
#include <io/image/StudyList.h>

#include <base/xform/AffineXform.h>
#include <base/xform/DeformationField.h>
#include <base/xform/PolynomialXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/ExitException.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/DamagedArchive.h>
#include <tests/io/archive/GzipTestFile.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <sys/stat.h>

namespace
{

using plix::AffineXform;
using plix::ClassStreamOutput;
using plix::DeformationField;
using plix::FileFormat;
using plix::PolynomialXform;
using plix::SplineWarpXform;
using plix::Xform;
using plix::XformIO;
using plix::Testing::ChildResult;
using plix::Testing::ReadFile;
using plix::Testing::RunChild;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::Vec3;
using plix::Testing::WriteFile;

/// Archives keep the significant digits of their number format, not every bit.
constexpr double ArchiveTolerance = 1e-6;

const std::string FieldDir = std::string( PLIX_TEST_DATA_DIR ) + "/xform/";
// This file has to be installed. If it were absent, the tests below would get the message for a
// missing file instead of the one for an unsupported format, and fail.
const std::string NibabelAnatomical = "/usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii";

// Returns false for whatever reason stat fails, including a path that leads through a regular
// file. Symbolic links are followed, so a dangling link counts as absent.
bool
PathExists( const std::string& path )
{
  struct stat status;
  return !stat( path.c_str(), &status );
}

AffineXform::SmartPtr
MakeAffine()
{
  return AffineXform::SmartPtr( new AffineXform( plix::Testing::GeneralAffine() ) );
}

PolynomialXform::SmartPtr
MakePolynomial()
{
  PolynomialXform::SmartPtr polynomial( new PolynomialXform( 2 ) );
  // The coefficients are 0.001, 0.002, 0.003 and so on, all different, so a reader that swaps or
  // drops one changes the mapping. They are small enough to keep the mapped points in a moderate
  // range.
  for ( size_t i = 0; i < polynomial->ParamVectorDim(); ++i )
    polynomial->SetParameter( i, 0.001 * ( i + 1 ) );
  return polynomial;
}

SplineWarpXform::SmartPtr
MakeWarp()
{
  const AffineXform initial = plix::Testing::GeneralAffine();
  // The warp gets both an initial affine transformation and perturbed control points, so neither
  // part can be lost in an archive unnoticed. The domain of 40 x 30 x 20 is the line that later
  // tests overwrite with "40 0 20".
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( V( 40, 30, 20 ), 10.0, &initial ) );
  plix::Testing::Perturb( *warp, 67, 1.0 );
  return warp;
}

DeformationField::SmartPtr
MakeField()
{
  DeformationField::GridDimsType dims;
  dims[0] = 5;
  dims[1] = 4;
  dims[2] = 3;
  // Five, four and three grid points over extents of 8, 6 and 4 give 4, 3 and 2 intervals, hence a
  // grid spacing of 2 on each axis. The points in ExpectSameMapping lie inside this domain, the
  // smallest in use here.
  DeformationField::SmartPtr field( new DeformationField( V( 8, 6, 4 ), dims ) );
  const AffineXform affine = plix::Testing::GeneralAffine();
  field->InitControlPoints( &affine );
  return field;
}

/// A typed-stream archive of the given transformations, in order.
void
WriteArchive( const std::string& path, const std::vector<const Xform*>& xforms,
              const ClassStreamOutput::Mode mode = ClassStreamOutput::CREATE_PLAIN )
{
  // The assertions in this helper leave the helper, not the test that calls it. After a failure
  // here the test goes on and also fails where it reads the file.
  ClassStreamOutput stream( path, mode );
  ASSERT_TRUE( stream.IsValid() );
  for ( const Xform* xform : xforms )
    {
      // The insertion operator is chosen by static type, so the dynamic type has to be found
      // first. What is neither affine nor polynomial is cast by reference, so a deformation field
      // passed by mistake throws std::bad_cast instead of being left out silently.
      if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( xform ) )
        stream << *affine;
      else if ( const PolynomialXform* polynomial = dynamic_cast<const PolynomialXform*>( xform ) )
        stream << *polynomial;
      else
        stream << dynamic_cast<const SplineWarpXform&>( *xform );
    }
  // Buffered data may reach the disk only on closing, so the result of Close is what tells whether
  // the archive is complete.
  ASSERT_TRUE( stream.Close() );
}

/// Both map a few points alike.
void
ExpectSameMapping( const Xform& expected, const Xform& actual, const double tolerance, const std::string& what )
{
  // Comparing mapped points works for all the kinds of transformation used here, whose parameters
  // have nothing in common. Three points are a spot check, not a proof that the parameters are
  // equal.
  for ( const Vec3 p : { V( 1, 2, 3 ), V( 5, 4, 2 ), V( 7.5, 0.5, 3.5 ) } )
    EXPECT_LT( plix::Testing::Distance( expected.Apply( p ), actual.Apply( p ) ), tolerance ) << what;
}

TEST( XformIO, ReadsEachKindOfFileWithTheReaderItNeeds )
{
  TemporaryDirectory directory;
  const AffineXform::SmartPtr affine = MakeAffine();
  const PolynomialXform::SmartPtr polynomial = MakePolynomial();
  const SplineWarpXform::SmartPtr warp = MakeWarp();
  const DeformationField::SmartPtr field = MakeField();

  // Archive sections are probed warp first, then polynomial, then affine, wherever they stand in the file.
  WriteArchive( directory / "all-three", { affine, polynomial, warp } );
  WriteArchive( directory / "affine-then-warp", { affine, warp } );
  WriteArchive( directory / "affine-then-polynomial", { affine, polynomial } );
  WriteArchive( directory / "affine", { affine } );
  // The stream gets the plain name, while the compressed archive is found under "compressed.gz".
  // The table below reads it by both names.
  WriteArchive( directory / "compressed", { affine }, ClassStreamOutput::CREATE_GZIP );
  ASSERT_TRUE( XformIO::WriteNrrd( field, directory / "field.nrrd" ) );
  ASSERT_TRUE( XformIO::Write( affine, directory / "affine.tfm" ) );

  plix::StudyList affineOnly, withWarp;
  affineOnly.AddXform( "/data/reference.nii", "/data/floating.nii", affine );
  // Adds the affine and the nonrigid transformation for the same pair of studies. Reading such a
  // list must give the warp, in line with the order in which archive sections are probed.
  withWarp.AddXform( "/data/reference.nii", "/data/floating.nii", affine, warp );
  ASSERT_TRUE( plix::ClassStreamStudyList::Write( directory / "affine.list", affineOnly ) );
  ASSERT_TRUE( plix::ClassStreamStudyList::Write( directory / "warp.list", withWarp ) );

  // The expected pointers do not own anything; the smart pointers at the top of the test keep the
  // objects alive. In the archives with several sections the affine one is written first, so a
  // reader that took the first section would return the wrong type.
  const struct
  {
    const char* m_Name;
    const Xform* m_Expected;
    const char* m_Space;
  } cases[] = {
    { "all-three", warp, "RAS" },
    { "affine-then-warp", warp, "RAS" },
    { "affine-then-polynomial", polynomial, "RAS" },
    { "affine", affine, "RAS" },
    { "compressed", affine, "RAS" },
    { "field.nrrd", field, "RAS" },
    { "affine.list", affine, "RAS" },
    { "warp.list", warp, "RAS" },
    { "affine.tfm", affine, "LPS" },
    // Compressed archives also by the names they have.
    { "compressed.gz", affine, "RAS" },
    { "warp.list/registration.gz", warp, "RAS" },
  };
  for ( const auto& c : cases )
    {
      StreamCapture capture( std::cerr );
      const Xform::SmartPtr xform = XformIO::Read( directory / c.m_Name );
      ASSERT_TRUE( xform ) << c.m_Name;
      EXPECT_EQ( "", capture.GetText() ) << c.m_Name;
      // Applied to the dereferenced pointers, typeid gives the dynamic type. The mapping check
      // alone would accept a different class that happens to map the three points alike.
      EXPECT_EQ( typeid( *c.m_Expected ), typeid( *xform ) ) << c.m_Name;
      // The ITK file comes back labelled "LPS" while its numbers map the same points as before.
      // Writing through XformIO therefore does not convert between spaces; a caller who needs
      // "LPS" values has to convert first.
      EXPECT_EQ( c.m_Space, xform->GetMetaInfo( "SPACE" ) ) << c.m_Name;
      // The ITK file holds six significant digits.
      ExpectSameMapping( *c.m_Expected, *xform, std::string( c.m_Name ) == "affine.tfm" ? 1e-3 : ArchiveTolerance, c.m_Name );
    }
}

TEST( XformIO, AnArchiveWithoutTransformationReadsAsNullAfterTheReadersMessage )
{
  const std::string path = FieldDir + "archive-without-transformation.xform";
  StreamCapture capture( std::cerr );
  EXPECT_FALSE( XformIO::Read( path ) );
  // The whole text is compared, so the reader's own explanation must appear after the general
  // part, on the same line and once.
  EXPECT_EQ( "ERROR: archive " + path + " holds no transformation: Did not find 'registration' section in affine xform archive\n",
             capture.GetText() );
}

TEST( XformIO, ADamagedFileOrARefusedTransformationReadsAsNullAfterOneErrorLineWithNoOtherSectionInItsPlace )
{
  TemporaryDirectory directory;
  WriteFile( directory / "cut", "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate 1 2" );
  WriteFile( directory / "no-version", "! TYPEDSTREAM\naffine_xform {\n}\n" );

  // Each file also holds an affine transformation that a reader falling back to another section would return.
  const AffineXform::SmartPtr affine = MakeAffine();
  const SplineWarpXform::SmartPtr warp = MakeWarp();
  {
    // The block ends the stream's life before the file is read back below. Without it, part of the
    // text might still be in the stream's buffer and the edited copies would start from a cut
    // file.
    ClassStreamOutput stream( directory / "registration", ClassStreamOutput::CREATE_PLAIN );
    stream.Begin( "registration" );
    stream << *affine << *warp;
    stream.End();
  }
  const std::string registration = ReadFile( directory / "registration" );
  WriteFile( directory / "zero-domain", plix::Testing::ReplaceArchiveValues( registration, "domain", "40 0 20" ) );
  // The first "xlate" is the registration's own affine transformation, the second the warp's initial one.
  const size_t warpSection = registration.find( "spline_warp" );
  WriteFile( directory / "warp-initial-short",
             registration.substr( 0, warpSection )
                 + plix::Testing::ReplaceArchiveValues( registration.substr( warpSection ), "xlate", "1 2" ) );
  // A complete, valid section, appended after the refused ones. It turns a wrong fallback into a
  // non-null result, which the loop below detects.
  const std::string affineSection = "affine_xform {\n\txlate 1 2 3\n}\n";
  WriteFile( directory / "polynomial-degree-seven", "! TYPEDSTREAM 2.4\n\npolynomial_xform {\n\tdegree 7\n}\n" + affineSection );
  WriteFile( directory / "linear-warp",
             ReadFile( std::string( PLIX_TEST_DATA_DIR ) + "/archive/linear-warp-reads-as-no-warp.txt" ) + affineSection );
  WriteFile( directory / "affine-short", "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate 1 2\n\trotate 0 0 10\n}\n" );
  WriteFile( directory / "composite.tfm",
             "#Insight Transform File V1.0\n#Transform 0\nTransform: CompositeTransform_double_3_3\n#Transform 1\n"
             "Transform: AffineTransform_double_3_3\nParameters: 1 0 0 0 1 0 0 0 1 0 0 0\n"
             "FixedParameters: 0 0 0\n" );
  plix::StudyList withWarp;
  withWarp.AddXform( "/data/reference.nii", "/data/floating.nii", affine, warp );
  ASSERT_TRUE( plix::ClassStreamStudyList::Write( directory / "zero-domain.list", withWarp ) );
  // The list was written compressed, so the registration has to be unpacked, edited and packed
  // again. The expected message still uses the name without ".gz", because that is the name it
  // reports.
  const std::string listRegistration = directory / "zero-domain.list/registration";
  plix::Testing::WriteGzipFile(
      listRegistration + ".gz",
      plix::Testing::ReplaceArchiveValues( plix::Testing::ReadGzipFile( listRegistration + ".gz" ), "domain", "40 0 20" ) );

  ASSERT_EQ( 0, mkdir( ( directory / "empty.list" ).c_str(), 0755 ) );
  WriteFile( directory / "empty.list/studylist", "! TYPEDSTREAM 2.4\n\nsource {\n\tstudyname \"/data/reference.nii\"\n}\n" );
  // Names both studies but contains no transformation section. Each file is well formed, so the
  // fault is reported for the list as a whole and not as damage to an archive.
  WriteFile(
      directory / "empty.list/registration",
      "! TYPEDSTREAM 2.4\n\nregistration {\n\treference_study \"/data/reference.nii\"\n\tfloating_study \"/data/floating.nii\"\n}\n" );

  const auto zeroDomain = []( const std::string& path ) {
    return "ERROR: spline warp in archive \"" + path + "\" has domain 40 x 0 x 20; expected a finite positive extent per axis\n";
  };
  // In the messages, '/' binds tighter than '+', so directory / "cut" is joined to a path before
  // the surrounding text is added. Replacing it by an operator of lower precedence would need
  // parentheses.
  const struct
  {
    const char* m_Name;
    std::string m_Message;
  } cases[] = {
    { "cut",
      "ERROR: archive \"" + directory / "cut" + "\" is damaged or truncated: it ends inside the section 'affine_xform' begun on line 3\n" },
    { "no-version",
      "ERROR: " + directory / "no-version" + " is not a plain or gzip-compressed typedstream archive with a usable identification line\n" },
    { "zero-domain", zeroDomain( directory / "zero-domain" ) },
    { "zero-domain.list", zeroDomain( listRegistration ) },
    { "empty.list", "ERROR: studylist " + directory / "empty.list" + " holds no transformation\n" },
    { "warp-initial-short", "ERROR: archive \"" + directory / "warp-initial-short" + "\" is damaged: read 2 of the 3 values of 'xlate'\n" },
    { "polynomial-degree-seven",
      "ERROR: polynomial xform archive \"" + directory / "polynomial-degree-seven" + "\" has degree 7; expected 0 to 4\n" },
    { "linear-warp",
      "ERROR: archive \"" + directory / "linear-warp" + "\" holds a 'linear_warp' section; piecewise-linear warps are no longer read\n" },
    { "affine-short", "ERROR: archive \"" + directory / "affine-short" + "\" is damaged: read 2 of the 3 values of 'xlate'\n" },
    { "composite.tfm", "ERROR: ITK transform file " + directory / "composite.tfm"
                           + ", line 3: the transform type 'CompositeTransform_double_3_3' is not read; the types read are "
                             "AffineTransform_double_3_3 and AffineTransform_float_3_3\n" },
  };
  for ( const auto& c : cases )
    {
      StreamCapture capture( std::cerr );
      EXPECT_FALSE( XformIO::Read( directory / c.m_Name ) ) << c.m_Name;
      // Equality with the full text enforces the single error line: a second message from a reader
      // tried afterwards would make the strings differ.
      EXPECT_EQ( c.m_Message, capture.GetText() ) << c.m_Name;
    }

  // The same files unedited read whole.
  StreamCapture capture( std::cerr );
  // This is the control for the edited copies. It shows that the unedited registration gives the
  // warp with its initial affine transformation, so the refusals above come from the edits and not
  // from the way the fixture was built.
  const SplineWarpXform::SmartPtr whole = SplineWarpXform::SmartPtr::DynamicCastFrom( XformIO::Read( directory / "registration" ) );
  ASSERT_TRUE( whole );
  ASSERT_TRUE( whole->GetInitialAffineXform() );
  ExpectSameMapping( *warp, *whole, ArchiveTolerance, "registration" );
  EXPECT_EQ( "", capture.GetText() );
}

TEST( XformIO, MissingAndUnsupportedFilesEndTheProgram )
{
  TemporaryDirectory directory;
  const struct
  {
    std::string m_Path;
    std::string m_Message;
  } cases[] = {
    { directory / "missing", "The file/directory " + ( directory / "missing" ) + " does not exist or cannot be read\n" },
    { NibabelAnatomical, "The file/directory " + NibabelAnatomical + " does not seem to be in a supported transformation format\n" },
    // Deformation fields are written as NIfTI files but never read from them: hostile headers go to no reader.
    { FieldDir + "nifti-field-dims-negative.nii",
      "The file/directory " + FieldDir + "nifti-field-dims-negative.nii does not seem to be in a supported transformation format\n" },
    { FieldDir + "nifti-field-dims-huge.nii",
      "The file/directory " + FieldDir + "nifti-field-dims-huge.nii does not seem to be in a supported transformation format\n" },
  };
  for ( const auto& c : cases )
    {
      StreamCapture capture( std::cerr );
      try
        {
          // Returning at all is the failure here, null included. Callers can therefore take a null
          // result to mean content that was recognised but could not be used.
          XformIO::Read( c.m_Path );
          ADD_FAILURE() << "no exit for " << c.m_Path;
        }
      catch ( const plix::ExitException& exit )
        {
          EXPECT_EQ( 1, exit.ExitCode() ) << c.m_Path;
        }
      // The capture is declared outside the try block, so the text written before the exception is
      // still available after it has been caught.
      EXPECT_EQ( c.m_Message, capture.GetText() );
    }

  // The same in a program of its own.
  const ChildResult result = RunChild( { PLIX_XFORMIO_PROBE, "read", NibabelAnatomical } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_NE( std::string::npos, result.m_StdErr.find( "does not seem to be in a supported transformation format\n" ) ) << result.m_StdErr;
  EXPECT_EQ( "", result.m_StdOut );
}

TEST( XformIO, TheLastSuffixOfTheNameChoosesTheFormat )
{
  TemporaryDirectory directory;
  const AffineXform::SmartPtr affine = MakeAffine();
  const SplineWarpXform::SmartPtr warp = MakeWarp();
  const DeformationField::SmartPtr field = MakeField();
  const struct
  {
    const char* m_Name;
    const Xform* m_Xform;
    /// Where the file is found and what it is identified as.
    const char* m_Identified;
    // The identification looks at the file on disk, so it confirms the content and not merely the
    // name. For the ".nii" and ".img" cases the file to look at has another name than the one
    // requested.
    plix::FileFormatID m_Format;
    /// How closely the transformation read back maps as the one written; 0 for formats that are not read.
    double m_Tolerance;
  } cases[] = {
    { "field.nrrd", field, "field.nrrd", plix::FILEFORMAT_NRRD, 1e-12 },
    { "field.nhdr", field, "field.nhdr", plix::FILEFORMAT_NRRD, 1e-12 },
    // Compressed writing is on in the tests.
    { "field.nii", field, "field.nii.gz", plix::FILEFORMAT_NIFTI_SINGLEFILE, 0 },
    { "pair.img", field, "pair.hdr", plix::FILEFORMAT_NIFTI_DETACHED, 0 },
    // Six significant digits.
    { "affine.tfm", affine, "affine.tfm", plix::FILEFORMAT_ITK_TFM, 1e-3 },
    { "affine.txt", affine, "affine.txt", plix::FILEFORMAT_ITK_TFM, 1e-3 },
    { "affine.xform", affine, "affine.xform", plix::FILEFORMAT_TYPEDSTREAM, ArchiveTolerance },
    { "affine", affine, "affine", plix::FILEFORMAT_TYPEDSTREAM, ArchiveTolerance },
    { "warp.nii.gz", warp, "warp.nii.gz", plix::FILEFORMAT_TYPEDSTREAM, ArchiveTolerance },
    { "run.nii/warp", warp, "run.nii/warp", plix::FILEFORMAT_TYPEDSTREAM, ArchiveTolerance },
  };
  // In "warp.nii.gz" the last suffix is ".gz", which selects no image format, so an archive is
  // written. In "run.nii/warp" the dot belongs to a directory, which must not count as a suffix;
  // that directory does not exist beforehand, so the writer has to create it.
  for ( const auto& c : cases )
    {
      StreamCapture capture( std::cerr );
      EXPECT_TRUE( XformIO::Write( c.m_Xform, directory / c.m_Name ) ) << c.m_Name;
      EXPECT_EQ( "", capture.GetText() ) << c.m_Name;
      EXPECT_EQ( c.m_Format, FileFormat::Identify( directory / c.m_Identified, true ) ) << c.m_Name;
      // Skips the NIfTI outputs, which are written but not read as transformations. Calling Read
      // on them would throw ExitException and end the test.
      if ( c.m_Tolerance > 0 )
        {
          const Xform::SmartPtr xform = XformIO::Read( directory / c.m_Name );
          ASSERT_TRUE( xform ) << c.m_Name;
          ExpectSameMapping( *c.m_Xform, *xform, c.m_Tolerance, c.m_Name );
        }
    }
  // A typed-stream archive under exactly the name given, though it ends in ".gz".
  EXPECT_EQ( 0u, ReadFile( directory / "warp.nii.gz" ).find( "! TYPEDSTREAM" ) );
}

TEST( XformIO, WhatAFormatCannotHoldOrTheDiskCannotTakeIsReportedAndFalse )
{
  TemporaryDirectory directory;
  // An empty regular file that the cases below use as if it were a directory. Opening or creating
  // anything beneath it fails whatever the permissions are.
  WriteFile( directory / "file", "" );
  const AffineXform::SmartPtr affine = MakeAffine();
  const SplineWarpXform::SmartPtr warp = MakeWarp();
  const DeformationField::SmartPtr field = MakeField();
  // The first four cases pair a format with a kind of transformation it does not hold, the next
  // four fail on the path, and the last has nothing to write. "file/sub/affine.xform" needs a new
  // directory and so fails while creating it, whereas "file/affine.tfm" gets as far as opening the
  // file.
  const struct
  {
    const char* m_Name;
    const Xform* m_Xform;
    const char* m_Message;
  } cases[] = {
    { "warp.tfm", warp, "ERROR: ITK transform files hold only affine transformations" },
    { "field.xform", field, "ERROR: a transformation of this kind cannot be stored in a typedstream archive" },
    { "affine.nrrd", affine, "ERROR: XformIO::WriteNrrd can only write DeformationField objects so far." },
    { "affine.nii", affine, "ERROR: XformIO::WriteNIFTI can only write DeformationField objects so far." },
    { "file/sub/affine.xform", affine, "ERROR: could not recursively create path" },
    { "file/affine.tfm", affine, "ERROR: could not open ITK transform file" },
    { "file/field.nrrd", field, "ERROR: could not open NRRD file" },
    { "file/field.nii", field, "ERROR: could not open file" },
    { "nothing.xform", nullptr, "ERROR: no transformation to write" },
  };
  for ( const auto& c : cases )
    {
      StreamCapture capture( std::cerr );
      EXPECT_FALSE( XformIO::Write( c.m_Xform, directory / c.m_Name ) ) << c.m_Name;
      // Only the start is compared, because several messages go on with a path or a reason. A
      // message that is absent gives npos, which is not 0 either.
      EXPECT_EQ( 0u, capture.GetText().find( c.m_Message ) ) << c.m_Name << ":\n" << capture.GetText();
      // A refusal has to come before the output is opened, or an empty file would be left under
      // the requested name. For the paths below "file" this holds anyway, since nothing can exist
      // there.
      EXPECT_FALSE( PathExists( directory / c.m_Name ) ) << c.m_Name;
    }
}

} // namespace
