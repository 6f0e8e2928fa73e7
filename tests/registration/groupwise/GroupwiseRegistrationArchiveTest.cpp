/*
 * Tests how groupwise functionals are written to and read from typed-stream archives, which hold a
 * template section and then each target's path followed by its transformation. Images of the test
 * pattern go into a temporary directory, and archives are made either by the output stream or from
 * literal text. Reading pairs each affine with the target before it; a broken pairing or a missing
 * image ends in an ExitException, whereas an unusable template is only reported on stderr. In both
 * cases the functional must stay empty, with nothing half read.
 */
#include <registration/groupwise/GroupwiseRegistrationArchive.h>

#include <io/image/VolumeIO.h>

#include <system/ExitException.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::GroupwiseRegistrationFunctionalXformTemplate;
using plix::SplineWarpXform;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::GroupwiseTestAffine;
using plix::Testing::GroupwiseTestParameters;
using plix::Testing::GroupwiseTestPattern;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

// Both read the same affine archives. The affine functional takes the transformations as its own,
// while the spline functional keeps them as initial affines from which its warps are built later.
typedef GroupwiseRegistrationFunctionalXformTemplate<AffineXform> GroupwiseArchiveAffineFunctional;
typedef GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform> GroupwiseArchiveWarpFunctional;

/// Written archives keep 10 significant digits.
constexpr double GroupwiseArchiveDigits = 1e-8;

/// Image files of the test pattern, of a different size each, so that their order shows; their paths.
std::vector<std::string>
GroupwiseArchiveWriteImages( const TemporaryDirectory& directory, const size_t count )
{
  std::vector<std::string> paths;
  for ( size_t n = 0; n < count; ++n )
    {
      paths.push_back( directory / ( "image" + std::to_string( n ) + ".nii" ) );
      // Image n is 5 + n voxels wide, so a swapped pair shows in the dimensions as well as in the
      // path.
      plix::VolumeIO::Write( *plix::Testing::GroupwiseTestVolume( Dims( 5 + n, 4, 3 ), GroupwiseTestPattern ), paths.back() );
    }
  return paths;
}

/// An archive text of the given body.
std::string
GroupwiseArchiveText( const TemporaryDirectory& directory, const std::string& body )
{
  // The header line must come first for the text to be taken as an archive. Each call writes to
  // the same path, so the cases of a loop replace one another.
  plix::Testing::WriteFile( directory / "groupwise", "! TYPEDSTREAM 2.4\n\n" + body );
  return directory / "groupwise";
}

// The delta deliberately contradicts the other entries: the spacing follows from the size over
// dims - 1, here 9/9 = 1, 14/7 = 2 and 2.5/5 = 0.5.
const std::string GroupwiseArchiveTemplateSection = "template {\n\tdims 10 8 6\n\tdelta 7 7 7\n\tsize 9 14 2.5\n\torigin 1 -2 3\n}\n";

// One row of 15 parameters per target. The rows differ from each other, so an affine attached to
// the wrong target is noticed.
const std::vector<std::vector<double>> GroupwiseArchiveAffineParameters
    = { { 1.5, -2, 0.25, 10, -5, 20, 0.1, -0.05, 0.02, 0.01, 0, -0.02, 4, 3, 2 },
        { -3, 1, 2, -15, 7.5, 3, -0.08, 0.03, 0.06, 0, 0.02, 0.01, 5, 2, 1 },
        { 0.5, 0.5, -1, 0, 30, -12, 0.04, 0.04, -0.04, -0.01, 0.03, 0, 2, 2, 2 } };

TEST( GroupwiseRegistrationArchiveTest, AffineArchiveReadsIntoTheSplineFunctionalInFileOrder )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 3 );
  {
    // The archive is written compressed but opened below under the same name, so the reader has to
    // deal with the compression itself. The enclosing block destroys the output stream, and so
    // finishes the file, before it is opened for reading.
    ClassStreamOutput stream( directory / "groupwise", ClassStreamOutput::CREATE_GZIP );
    const int64_t dims[3] = { 10, 8, 6 };
    const double delta[3] = { 7, 7, 7 }, size[3] = { 9, 14, 2.5 }, origin[3] = { 1, -2, 3 };
    stream.Begin( "template" );
    stream.WriteIntArray( "dims", dims, 3, 10 );
    stream.WriteCoordinateArray( "delta", delta, 3, 10 );
    stream.WriteCoordinateArray( "size", size, 3, 10 );
    stream.WriteCoordinateArray( "origin", origin, 3, 10 );
    stream.End();
    for ( size_t n = 0; n < 3; ++n )
      {
        // The order matters: the target comes first, then the affine that belongs to it.
        stream.WriteString( "target", paths[n] );
        stream << *GroupwiseTestAffine( GroupwiseArchiveAffineParameters[n] );
      }
  }

  ClassStreamInput stream( directory / "groupwise" );
  ASSERT_TRUE( stream.IsValid() );
  GroupwiseArchiveWarpFunctional functional;
  // The archive holds affines only, yet the spline functional must accept it and store them as its
  // initial transformations.
  stream >> functional;

  ASSERT_EQ( 3u, functional.GetNumberOfTargetImages() );
  ASSERT_EQ( 3u, functional.GetInitialAffineXforms().size() );
  for ( size_t n = 0; n < 3; ++n )
    {
      EXPECT_EQ( paths[n], functional.GetOriginalTargetImage( n )->GetMetaInfo( "FILESYSTEM_PATH" ) );
      // The width comes from the image itself, so this also shows that the file was loaded and not
      // just its path recorded.
      EXPECT_EQ( 5 + static_cast<long long>( n ), functional.GetOriginalTargetImage( n )->GetDims()[0] );
      const std::vector<double> read = GroupwiseTestParameters( *functional.GetInitialAffineXforms()[n] );
      for ( size_t p = 0; p < 15; ++p )
        EXPECT_NEAR( GroupwiseArchiveAffineParameters[n][p], read[p], GroupwiseArchiveDigits ) << "target " << n << ", parameter " << p;
    }

  // "delta" is not read: 10 pixels over 9 mm are 1 mm apart.
  const UniformVolume& grid = *functional.GetTemplateGrid();
  EXPECT_EQ( Dims( 10, 8, 6 ), grid.GetDims() );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_DOUBLE_EQ( V( 1, 2, 0.5 )[axis], grid.Deltas()[axis] );
      EXPECT_DOUBLE_EQ( V( 1, -2, 3 )[axis], grid.m_Offset[axis] );
    }

  // The affines that were read are enough to build the warps, and they are still there afterwards.
  functional.InitializeXforms( 4, true );
  EXPECT_EQ( 3u, functional.GetInitialAffineXforms().size() );
  EXPECT_GT( functional.ParamVectorDim(), 0u );
}

TEST( GroupwiseRegistrationArchiveTest, AffineFunctionalRoundTripsThroughItsArchive )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 2 );

  GroupwiseArchiveAffineFunctional written;
  // The targets are read from files because the archive stores their paths and not their voxels;
  // the path travels with the image as meta information.
  written.SetTargetImages( { plix::VolumeIO::ReadOriented( paths[0] ), plix::VolumeIO::ReadOriented( paths[1] ) } );
  UniformVolume::SmartPtr grid( new UniformVolume( Dims( 10, 8, 6 ), V( 9, 14, 2.5 ) ) );
  grid->SetOffset( V( 1, -2, 3 ) );
  written.SetTemplateGrid( grid );
  written.SetXforms(
      { GroupwiseTestAffine( GroupwiseArchiveAffineParameters[0] ), GroupwiseTestAffine( GroupwiseArchiveAffineParameters[1] ) } );
  {
    ClassStreamOutput stream( directory / "groupwise", ClassStreamOutput::CREATE_PLAIN );
    stream << written;
  }

  GroupwiseArchiveAffineFunctional read;
  ClassStreamInput stream( directory / "groupwise" );
  stream >> read;

  ASSERT_EQ( 2u, read.GetNumberOfTargetImages() );
  const UniformVolume& readGrid = *read.GetTemplateGrid();
  EXPECT_EQ( grid->GetDims(), readGrid.GetDims() );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_DOUBLE_EQ( grid->m_Size[axis], readGrid.m_Size[axis] );
      EXPECT_DOUBLE_EQ( grid->m_Offset[axis], readGrid.m_Offset[axis] );
    }
  for ( size_t n = 0; n < 2; ++n )
    {
      EXPECT_EQ( paths[n], read.GetOriginalTargetImage( n )->GetMetaInfo( "FILESYSTEM_PATH" ) );
      const AffineXform& before = *written.GetXformByIndex( n );
      const AffineXform& after = *read.GetXformByIndex( n );
      // Mappings are compared at points rather than parameter by parameter, because the read
      // transformation is centred on its image and so may have other parameters for the same
      // mapping. The points are two opposite corners of a box of the template's size and one
      // outside it. The tolerance is wider than for parameters, since a rounded matrix entry is
      // multiplied by coordinates of up to 30.
      for ( const auto& point : { V( 0, 0, 0 ), V( 9, 14, 2.5 ), V( -20, 30, 7 ) } )
        for ( int axis = 0; axis < 3; ++axis )
          EXPECT_NEAR( before.Apply( point )[axis], after.Apply( point )[axis], 1e-7 );
      const auto center = read.GetOriginalTargetImage( n )->GetCenterCropRegion();
      // Reading leaves each transformation with the centre of its own target image.
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( center[axis], after.RetCenter()[axis], 1e-12 );
    }
}

TEST( GroupwiseRegistrationArchiveTest, SplineFunctionalWritesWarpsWhichTheAffineReaderRefuses )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 2 );

  GroupwiseArchiveWarpFunctional written;
  written.SetTargetImages( { plix::VolumeIO::ReadOriented( paths[0] ), plix::VolumeIO::ReadOriented( paths[1] ) } );
  written.CreateTemplateGrid( Dims( 9, 9, 9 ), V( 8, 8, 8 ) );
  written.InitializeXformsFromAffine(
      4, { GroupwiseTestAffine( GroupwiseArchiveAffineParameters[0] ), GroupwiseTestAffine( GroupwiseArchiveAffineParameters[1] ) }, true );
  // A recognisable value in the first warp, looked up again in the written archive below.
  written.SetParameter( 0, 17, 0.625 );
  {
    ClassStreamOutput stream( directory / "groupwise", ClassStreamOutput::CREATE_PLAIN );
    // Through the base, as the output of any groupwise functional.
    stream << static_cast<const plix::GroupwiseRegistrationFunctionalBase&>( written );
  }

  // Each target followed by its warp section.
  const std::string text = plix::Testing::ReadFile( directory / "groupwise" );
  // find returns npos, the largest value, for text that is absent. The strict order of the four
  // positions together with the last check therefore also proves that all four were found.
  const size_t target0 = text.find( paths[0] ), warp0 = text.find( "spline_warp {" ), target1 = text.find( paths[1] ),
               warp1 = text.find( "spline_warp {", warp0 + 1 );
  EXPECT_LT( target0, warp0 );
  EXPECT_LT( warp0, target1 );
  EXPECT_LT( target1, warp1 );
  EXPECT_NE( std::string::npos, warp1 );
  {
    ClassStreamInput stream( directory / "groupwise" );
    plix::WarpXform::SmartPtr warp;
    // Asking for a warp skips the template and target entries and yields the first warp section,
    // that of image 0.
    stream >> warp;
    ASSERT_TRUE( warp );
    EXPECT_EQ( written.GetXformByIndex( 0 )->ParamVectorDim(), warp->ParamVectorDim() );
    EXPECT_NEAR( 0.625, warp->GetParameter( 17 ), 1e-8 );
  }

  ClassStreamInput stream( directory / "groupwise" );
  GroupwiseArchiveWarpFunctional read;
  StreamCapture errors( std::cerr );
  try
    {
      // Even the spline functional reads affines only, so an archive of warps cannot be read back
      // by either kind. The try block, unlike EXPECT_THROW, lets the exit code be checked too.
      stream >> read;
      ADD_FAILURE() << "no exit";
    }
  catch ( const plix::ExitException& e )
    {
      EXPECT_EQ( 1, e.ExitCode() );
    }
  // The first target is named, because the warp after it does not count as its affine.
  EXPECT_EQ( "ERROR: no affine transformation follows target " + paths[0] + "\n", errors.GetText() );
}

TEST( GroupwiseRegistrationArchiveTest, TargetsWithoutTheirOwnAffineEndTheProgram )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 2 );
  const std::string affine = "affine_xform {\n\txlate 1 2 3\n}\n";
  struct TargetCase
  {
    std::string Body;
    std::string Refused;
  };
  // The affine is missing after the last target, after the first of two targets, and after the
  // first of two equal targets. The last case shows that a repeated path does not merge the two
  // entries. Refused is the path the error must name.
  const std::vector<TargetCase> cases = {
    { "target \"" + paths[0] + "\"\n" + affine + "target \"" + paths[1] + "\"\n", paths[1] },
    { "target \"" + paths[0] + "\"\ntarget \"" + paths[1] + "\"\n" + affine, paths[0] },
    { "target \"" + paths[0] + "\"\ntarget \"" + paths[0] + "\"\n" + affine, paths[0] },
  };
  for ( const TargetCase& testCase : cases )
    {
      ClassStreamInput stream( GroupwiseArchiveText( directory, GroupwiseArchiveTemplateSection + testCase.Body ) );
      GroupwiseArchiveAffineFunctional functional;
      StreamCapture errors( std::cerr );
      EXPECT_THROW( stream >> functional, plix::ExitException ) << testCase.Body;
      EXPECT_EQ( "ERROR: no affine transformation follows target " + testCase.Refused + "\n", errors.GetText() );
      // In the first case target 0 was complete, but it must not be kept either.
      EXPECT_EQ( 0u, functional.GetNumberOfTargetImages() );
    }
}

TEST( GroupwiseRegistrationArchiveTest, AffineSectionsWithoutATargetEndTheProgram )
{
  // Each stands for an image its author meant to register, such as one under a misspelt "target" line.
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 2 );
  const std::string affine = "affine_xform {\n\txlate 1 2 3\n}\n";
  // The three bodies hide a target behind a misspelt keyword, put an affine before the first
  // target, and give one target two affines. The misspelt line raises no error of its own; it is
  // noticed only because its affine is then the second one in a row after the first target.
  for ( const std::string& body : {
            "target \"" + paths[0] + "\"\n" + affine + "tarqet \"" + paths[1] + "\"\n" + affine,
            affine + "target \"" + paths[0] + "\"\n" + affine + "target \"" + paths[1] + "\"\n" + affine,
            "target \"" + paths[0] + "\"\n" + affine + affine + "target \"" + paths[1] + "\"\n" + affine,
        } )
    {
      const std::string path = GroupwiseArchiveText( directory, GroupwiseArchiveTemplateSection + body );
      ClassStreamInput stream( path );
      GroupwiseArchiveAffineFunctional functional;
      StreamCapture errors( std::cerr );
      EXPECT_THROW( stream >> functional, plix::ExitException ) << body;
      // The message names the archive, as there is no target it could name.
      EXPECT_EQ( "ERROR: an affine transformation in " + path + " follows no target\n", errors.GetText() );
      EXPECT_EQ( 0u, functional.GetNumberOfTargetImages() );
    }
}

TEST( GroupwiseRegistrationArchiveTest, MissingImageEndsTheProgram )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 1 );
  const std::string missing = directory / "missing.nii";
  // The first target is valid and the second has no file. An empty affine section still counts as
  // a transformation, so the pairing is in order and only the image is at fault.
  ClassStreamInput stream( GroupwiseArchiveText( directory, GroupwiseArchiveTemplateSection + "target \"" + paths[0]
                                                                + "\"\naffine_xform {\n}\ntarget \"" + missing
                                                                + "\"\naffine_xform {\n}\n" ) );
  GroupwiseArchiveWarpFunctional functional;
  StreamCapture errors( std::cerr );
  try
    {
      stream >> functional;
      ADD_FAILURE() << "no exit";
    }
  catch ( const plix::ExitException& e )
    {
      EXPECT_EQ( 1, e.ExitCode() );
    }
  // Only part of the text is compared, so the message may go on after the path.
  EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: could not find file " + missing ) ) << errors.GetText();
  // The first image could be read, but it is dropped along with its affine.
  EXPECT_EQ( 0u, functional.GetNumberOfTargetImages() );
  EXPECT_TRUE( functional.GetInitialAffineXforms().empty() );
}

TEST( GroupwiseRegistrationArchiveTest, UnusableTemplateSectionsLeaveTheFunctionalUnchanged )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = GroupwiseArchiveWriteImages( directory, 1 );
  // A valid target follows every template below, so the template alone is the reason why nothing
  // is read.
  const std::string target = "target \"" + paths[0] + "\"\naffine_xform {\n}\n";
  struct TemplateCase
  {
    std::string Body;
    std::string Error;
  };
  // Every dimension of 1073741824 (2^30) fits a 32-bit integer, so the product has to be checked:
  // 2^30 x 4 x 1 is 2^32 pixels, which wraps to 0 in 32 bits, and the cube is 2^90, which wraps to
  // 0 even in 64. The other cases cover dimensions of zero or less, a negative size, values that
  // are not finite, a malformed number, a short array and a missing size.
  const std::vector<TemplateCase> cases = {
    { target, "ERROR: no 'template' section in input archive\n" },
    { "template {\n\tdims 0 8 6\n\tsize 9 14 2.5\n\torigin 0 0 0\n}\n" + target, "ERROR: template grid of 0 x 8 x 6 pixels" },
    { "template {\n\tdims -5 8 6\n\tsize 9 14 2.5\n\torigin 0 0 0\n}\n" + target, "ERROR: template grid of -5 x 8 x 6 pixels" },
    { "template {\n\tdims 1073741824 1073741824 1073741824\n\tsize 9 14 2.5\n\torigin 0 0 0\n}\n" + target, "ERROR: template grid of" },
    { "template {\n\tdims 1073741824 4 1\n\tsize 9 14 2.5\n\torigin 0 0 0\n}\n" + target, "ERROR: template grid of" },
    { "template {\n\tdims 10 8 6\n\tsize 9 -14 2.5\n\torigin 0 0 0\n}\n" + target, "ERROR: template grid of" },
    { "template {\n\tdims 10 8 6\n\tsize 9 inf 2.5\n\torigin 0 0 0\n}\n" + target,
      "ERROR: archive \"" + directory / "groupwise" + "\" is damaged: 'inf' in 'size' is not a finite number\n" },
    { "template {\n\tdims 10 8 6\n\tsize 9 14 2.5\n\torigin 0 nan 0\n}\n" + target,
      "ERROR: archive \"" + directory / "groupwise" + "\" is damaged: 'nan' in 'origin' is not a finite number\n" },
    { "template {\n\tdims 4 4x 4\n\tsize 9 14 2.5\n\torigin 0 0 0\n}\n" + target,
      "ERROR: archive \"" + directory / "groupwise" + "\" is damaged: '4x' in 'dims' is not a 32-bit integer\n" },
    { "template {\n\tdims 10 8\n\tsize 9 14 2.5\n\torigin 0 0 0\n}\n" + target,
      "ERROR: archive \"" + directory / "groupwise" + "\" is damaged: read 2 of the 3 values of 'dims'\n" },
    { "template {\n\tdims 10 8 6\n\torigin 0 0 0\n}\n" + target, "ERROR: the 'template' section of" },
  };
  for ( const TemplateCase& testCase : cases )
    {
      ClassStreamInput stream( GroupwiseArchiveText( directory, testCase.Body ) );
      GroupwiseArchiveWarpFunctional functional;
      StreamCapture errors( std::cerr );
      // This returns normally: a bad template gives an error message but does not end the program,
      // unlike a bad target.
      stream >> functional;
      // Position 0 means that the output starts with the expected text, as several entries give
      // only the beginning of the message.
      EXPECT_EQ( 0u, errors.GetText().find( testCase.Error ) ) << errors.GetText();
      EXPECT_EQ( 0u, functional.GetNumberOfTargetImages() );
      EXPECT_TRUE( functional.GetInitialAffineXforms().empty() );
      // The grid pointer stays null, so callers can tell from it that no template was read.
      EXPECT_FALSE( functional.GetTemplateGrid() );
    }
}

TEST( GroupwiseRegistrationArchiveTest, TemplateWithoutTargetsGivesNoImagesAndNoTransformations )
{
  TemporaryDirectory directory;
  ClassStreamInput stream( GroupwiseArchiveText( directory, GroupwiseArchiveTemplateSection ) );
  GroupwiseArchiveAffineFunctional functional;
  // A template without targets is a valid archive: no error and no exit, just a functional that
  // has its grid but no images and therefore no parameters.
  stream >> functional;
  EXPECT_EQ( 0u, functional.GetNumberOfTargetImages() );
  EXPECT_EQ( 0u, functional.ParamVectorDim() );
  ASSERT_TRUE( functional.GetTemplateGrid() );
  EXPECT_EQ( Dims( 10, 8, 6 ), functional.GetTemplateGrid()->GetDims() );
}

} // namespace
