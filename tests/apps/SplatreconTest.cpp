// splatrecon end to end on passes cut from a real brain with NumPy and written with nibabel by
// fixtures/SplatreconPasses.py, which the build runs once into PLIX_SPLATRECON_INPUTS. Images are read back in the
// process, the data types of the written files also by nibabel.

#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TextLines.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using plix::UniformVolume;
using plix::Testing::ChildResult;
using plix::Testing::NibabelView;
using plix::Testing::RunChild;
using plix::Testing::TemporaryDirectory;

namespace
{

/// Size of the brain block of the fixture script (x, y, z) and its number of interleaved passes along z.
constexpr long long SplatreconBlock[3] = { 40, 48, 24 };
constexpr int SplatreconPasses = 4;

class SplatreconTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_Original = ReadValues( Input( "original.nii" ) );
    ASSERT_EQ( static_cast<size_t>( SplatreconBlock[0] * SplatreconBlock[1] * SplatreconBlock[2] ), s_Original.size() );
  }

  static std::string Input( const std::string& name ) { return std::string( PLIX_SPLATRECON_INPUTS ) + "/" + name; }

  /// The values of an image file, x fastest, padding as infinity.
  static std::vector<double> ReadValues( const std::string& path )
  {
    const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( path );
    std::vector<double> values( volume->GetNumberOfPixels() );
    for ( size_t offset = 0; offset < values.size(); ++offset )
      if ( !volume->GetDataAt( values[offset], offset ) )
        values[offset] = std::numeric_limits<double>::infinity();
    return values;
  }

  /// The positional arguments that follow the reference image: transformation and image of every pass.
  static std::vector<std::string> Passes( const std::string& image, const std::string& xformSuffix = ".xform" )
  {
    std::vector<std::string> arguments;
    for ( int pass = 0; pass < SplatreconPasses; ++pass )
      {
        arguments.push_back( Input( image + std::to_string( pass ) + xformSuffix ) );
        arguments.push_back( Input( image + std::to_string( pass ) + ".nii" ) );
      }
    return arguments;
  }

  /// Runs splatrecon with the options, the reference image and the pass arguments; the values of the result, with
  /// padding as infinity. The path of the written file is left in m_LastOutput.
  std::vector<double> Reconstruct( const std::vector<std::string>& options, const std::vector<std::string>& positional,
                                   const plix::Testing::EnvironmentChanges& environment = {} )
  {
    const std::string output = m_Outputs / ( "result" + std::to_string( m_Runs++ ) + ".nii" );
    m_LastOutput = output + ".gz";
    std::vector<std::string> argv = { PLIX_SPLATRECON, "-o", output };
    argv.insert( argv.end(), options.begin(), options.end() );
    argv.insert( argv.end(), positional.begin(), positional.end() );
    const ChildResult result = RunChild( argv, environment );
    EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
    if ( result.m_ExitCode != 0 )
      return {};
    return ReadValues( m_LastOutput );
  }

  static std::vector<std::string> WithReference( const std::vector<std::string>& passes )
  {
    std::vector<std::string> positional = { Input( "original.nii" ) };
    positional.insert( positional.end(), passes.begin(), passes.end() );
    return positional;
  }

  static long long PlaneZ( const size_t offset ) { return offset / ( SplatreconBlock[0] * SplatreconBlock[1] ); }

  /// Root mean square difference from the original over the eroded brain mask.
  static double BrainError( const std::vector<double>& result, const std::vector<double>& mask )
  {
    double sum = 0;
    size_t count = 0;
    for ( size_t offset = 0; offset < mask.size(); ++offset )
      if ( mask[offset] > 0 )
        {
          const double difference = result[offset] - s_Original[offset];
          sum += difference * difference;
          ++count;
        }
    return std::sqrt( sum / count );
  }

  static std::vector<double> s_Original;
  TemporaryDirectory m_Outputs;
  std::string m_LastOutput;
  int m_Runs = 0;
};

std::vector<double> SplatreconTest::s_Original;

} // namespace

TEST_F( SplatreconTest, ThinInterleavedPassesReconstructTheOriginal )
{
  // Anisotropic with radius 0: each grid pixel takes the one pass pixel on it, in the first pass's type.
  EXPECT_EQ( s_Original, Reconstruct( { "-x", "-r", "0" }, WithReference( Passes( "pass" ) ) ) );
  NibabelView written;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( m_LastOutput, written ) );
  EXPECT_EQ( "uint16", written.m_DataType );
  // The grid lies where the first pass image puts it: at the origin of the original.
  NibabelView original;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( Input( "original.nii" ), original ) );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_EQ( original.m_Qform[axis][3], written.m_Qform[axis][3] );

  // Isotropic: neighbours 1 mm away weigh e^-200; pass pixels on the last grid plane of an axis lie in the last
  // cell.
  const std::vector<double> isotropic
      = Reconstruct( { "-x", "-F", "--isotropic-injection", "-r", "1", "-S", "0.05" }, WithReference( Passes( "pass" ) ) );
  ASSERT_EQ( s_Original.size(), isotropic.size() );
  for ( size_t offset = 0; offset < isotropic.size(); ++offset )
    ASSERT_NEAR( s_Original[offset], isotropic[offset], 1e-4 ) << "offset " << offset;
}

TEST_F( SplatreconTest, PassWeightsOfZeroLeaveTheirPlanesEmpty )
{
  const std::vector<double> weighted = Reconstruct( { "-x", "-F", "-W", "1:0", "-W", "3:0" }, WithReference( Passes( "pass" ) ) );
  // Floating-point output although the first pass is stored as uint16.
  EXPECT_EQ( plix::TYPE_FLOAT, plix::VolumeIO::Read( m_LastOutput )->GetData()->GetType() );
  ASSERT_EQ( s_Original.size(), weighted.size() );
  for ( size_t offset = 0; offset < weighted.size(); ++offset )
    {
      if ( PlaneZ( offset ) % 2 )
        ASSERT_TRUE( std::isinf( weighted[offset] ) ) << "expected padding at offset " << offset;
      else
        ASSERT_EQ( s_Original[offset], weighted[offset] ) << "offset " << offset;
    }
}

TEST_F( SplatreconTest, GridOptionsPlaceAndCropTheReconstruction )
{
  struct Case
  {
    std::vector<std::string> m_Options;
    long long m_From[3];
    long long m_Dims[3];
  };
  // A grid of its own replaces the first image's grid, but that image (the original, 1 mm pixels) still places
  // it and, as pass 0 with radius 0, agrees with the others on every grid pixel.
  const Case cases[] = {
    { { "--recon-grid", "24,20,10:1,1,1:4,5,6" }, { 4, 5, 6 }, { 24, 20, 10 } },
    { { "-x", "--crop", "3,2,1,13,12,11" }, { 3, 2, 1 }, { 10, 10, 10 } },
  };
  const UniformVolume::SmartPtr original = plix::VolumeIO::Read( Input( "original.nii" ) );
  for ( const Case& c : cases )
    {
      const std::vector<double> values = Reconstruct( c.m_Options, WithReference( Passes( "pass" ) ) );
      const UniformVolume::SmartPtr written = plix::VolumeIO::Read( m_LastOutput );
      ASSERT_EQ( c.m_Dims[0] * c.m_Dims[1] * c.m_Dims[2], static_cast<long long>( values.size() ) ) << c.m_Options[1];
      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_EQ( c.m_Dims[axis], written->m_Dims[axis] );
          EXPECT_EQ( original->m_IndexToPhysicalMatrix[3][axis] + c.m_From[axis], written->m_IndexToPhysicalMatrix[3][axis] )
              << c.m_Options[1];
        }
      size_t offset = 0;
      for ( long long k = 0; k < c.m_Dims[2]; ++k )
        for ( long long j = 0; j < c.m_Dims[1]; ++j )
          for ( long long i = 0; i < c.m_Dims[0]; ++i, ++offset )
            {
              const size_t source
                  = ( i + c.m_From[0] ) + SplatreconBlock[0] * ( ( j + c.m_From[1] ) + SplatreconBlock[1] * ( k + c.m_From[2] ) );
              ASSERT_EQ( s_Original[source], values[offset] ) << c.m_Options[1] << " " << i << "," << j << "," << k;
            }
    }
}

TEST_F( SplatreconTest, TransformationInAnotherSpaceIsConvertedAgainstTheFirstImageWithoutGridOption )
{
  // The copy from column 2 on carries its true origin; the identity ITK transformation is physical, so the
  // conversion must see both images' placement.
  const std::vector<double> result
      = Reconstruct( { "-F", "-r", "1", "-S", "0.05" }, { Input( "original.nii" ), Input( "identity.tfm" ), Input( "cut.nii" ) } );
  ASSERT_EQ( s_Original.size(), result.size() );
  for ( size_t offset = 0; offset < result.size(); ++offset )
    ASSERT_NEAR( s_Original[offset], result[offset], 1e-4 ) << "offset " << offset;
}

TEST_F( SplatreconTest, TransformationsInAnotherSpaceMeetAGivenGridWhereTheFirstImagePlacesIt )
{
  // The original, as the first image, only places the grid (its weight is 0); the interleaved passes fill it
  // through identity ITK transformations, which are physical, so each pass lands at its true origin.
  std::vector<std::string> passes;
  for ( int pass = 0; pass < SplatreconPasses; ++pass )
    {
      passes.push_back( Input( "identity.tfm" ) );
      passes.push_back( Input( "pass" + std::to_string( pass ) + ".nii" ) );
    }
  const std::vector<std::string> options = { "-W", "0:0", "-r", "0" };
  const std::vector<double> withoutGrid = Reconstruct( options, WithReference( passes ) );
  EXPECT_EQ( s_Original, withoutGrid );

  // The first image's own grid, given by its size: the same reconstruction.
  std::vector<std::string> gridOptions = options;
  gridOptions.push_back( "--recon-grid" );
  gridOptions.push_back( std::to_string( SplatreconBlock[0] ) + "," + std::to_string( SplatreconBlock[1] ) + ","
                         + std::to_string( SplatreconBlock[2] ) + ":1,1,1" );
  EXPECT_EQ( withoutGrid, Reconstruct( gridOptions, WithReference( passes ) ) );
}

TEST_F( SplatreconTest, KnownShiftsOfThickSlicePassesImproveTheReconstruction )
{
  const std::vector<double> mask = ReadValues( Input( "mask.nii" ) );

  const std::vector<std::string> options = { "-x", "-S", "0.5", "-r", "1" };
  const std::vector<double> shifted = Reconstruct( options, WithReference( Passes( "thick" ) ) );
  const std::vector<double> unshifted = Reconstruct( options, WithReference( Passes( "thick", "-noshift.xform" ) ) );
  std::vector<std::string> withItk = Passes( "thick" );
  withItk[6] = Input( "thick3.tfm" );
  const std::vector<double> itk = Reconstruct( options, WithReference( withItk ) );
  ASSERT_EQ( s_Original.size(), shifted.size() );
  ASSERT_EQ( s_Original.size(), unshifted.size() );
  ASSERT_EQ( s_Original.size(), itk.size() );

  // A model of the injection in NumPy gives about 0.65 and 0.5 for these ratios (the first against pass 0).
  const double error = BrainError( shifted, mask );
  for ( int pass = 0; pass < SplatreconPasses; ++pass )
    {
      const double alone = BrainError( ReadValues( Input( "baseline" + std::to_string( pass ) + ".nii" ) ), mask );
      std::printf( "brain error of pass %d alone %.3f, of the reconstruction %.3f\n", pass, alone, error );
      EXPECT_LE( error, 0.8 * alone ) << "pass " << pass;
    }
  EXPECT_LE( error, 0.7 * BrainError( unshifted, mask ) );

  for ( size_t offset = 0; offset < itk.size(); ++offset )
    {
      if ( std::isinf( shifted[offset] ) )
        ASSERT_TRUE( std::isinf( itk[offset] ) ) << "offset " << offset;
      else
        ASSERT_NEAR( shifted[offset], itk[offset], 1e-4 ) << "offset " << offset;
    }

  // The grid pixels are shared out over the workers; the result does not depend on how many there are.
  EXPECT_EQ( shifted, Reconstruct( options, WithReference( Passes( "thick" ) ), { { "PLIX_NUM_THREADS", "1" } } ) );
}

TEST_F( SplatreconTest, WritesSplatreconNiftiWithoutOutputOption )
{
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path( m_Outputs.GetPath() );
  const ChildResult result = RunChild( { PLIX_SPLATRECON, Input( "original.nii" ), "--", Input( "pass0.nii" ) } );
  std::filesystem::current_path( previous );
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_TRUE( std::filesystem::exists( m_Outputs / "splatrecon.nii.gz" ) );
}
TEST_F( SplatreconTest, BadOptionsAndInputsFailWithAnErrorAndWriteNothing )
{
  const std::string unreadable = m_Outputs / "singular.tfm";
  plix::Testing::WriteFile( unreadable, "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
                                        "Parameters: 0 0 0 0 0 0 0 0 0 0 0 0\nFixedParameters: 0 0 0\n" );
  // Parameters that are not twelve finite numbers.
  const std::string itkHeader = "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\nParameters: ";
  const std::string word = m_Outputs / "word.tfm", ten = m_Outputs / "ten.tfm", nan = m_Outputs / "nan.tfm";
  plix::Testing::WriteFile( word, itkHeader + "1 0 0 0 1 0 0 0 1 -6 abc 3\n" );
  plix::Testing::WriteFile( ten, itkHeader + "1 0 0 0 1 0 0 0 1 -6\n" );
  plix::Testing::WriteFile( nan, itkHeader + "1 0 0 0 1 0 0 0 1 -6 nan 3\n" );
  const std::string composite = m_Outputs / "composite.tfm";
  plix::Testing::WriteFile( composite,
                            "#Insight Transform File V1.0\n#Transform 0\nTransform: CompositeTransform_double_3_3\n#Transform 1\n"
                            "Transform: AffineTransform_double_3_3\nParameters: 1 0 0 0 1 0 0 0 1 0 0 0\nFixedParameters: 0 0 0\n" );
  // Readable, but flattening x: isotropic injection needs its inverse.
  const std::string singular = m_Outputs / "singular.xform";
  plix::Testing::WriteFile( singular, "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate 0 0 0\n\trotate 0 0 0\n\tscale 0 1 1\n"
                                      "\tshear 0 0 0\n\tcenter 0 0 0\n}\n" );
  struct Case
  {
    std::vector<std::string> m_Options;
    /// When not empty, the transformation of one more pass (pass0.nii again).
    std::string m_Transformation;
    std::string m_Message;
  };
  const Case cases[] = {
    { { "--recon-grid", "64,64:1.5,1.5,2" },
      "",
      "ERROR: reconstruction volume definition must be int,int,int:float,float,float or "
      "int,int,int:float,float,float:float,float,float\n" },
    { { "--crop", "0,0,0:10,10,10" }, "", "ERROR: string '0,0,0:10,10,10' does not describe a valid crop region\n" },
    { { "-W", "1" },
      "",
      "ERROR: pass weights must be given as 'pass:weight', where 'pass' is an integer and 'weight' is a number between 0 and 1.\n"
      "       Parameter provided was '1'\n" },
    { { "-W", "7:0.5" }, "", "ERROR: pass weight given for pass 7, but there are only 4 passes\n" },
    { { "-W", "-1:0.5" }, "", "ERROR: pass weight given for pass -1, but there are only 4 passes\n" },
    { { "--recon-grid", "0,64,40:1,1,1" }, "", "ERROR: " },
    { { "--recon-grid", "64,64,40:1,-1,1" }, "", "ERROR: " },
    { { "--crop", "0,0,0,65,10,10" }, "", "ERROR: " },
    { { "--crop", "5,0,0,5,10,10" }, "", "ERROR: " },
    { { "-S", "0" }, "", "ERROR: " },
    { { "-r", "-1" }, "", "ERROR: " },
    { {}, unreadable, "ERROR: ITK transform file " + unreadable + ", line 4: the matrix is singular\n" },
    { {}, word, "ERROR: ITK transform file " + word + ", line 4: 'abc' in 'Parameters:' is not a finite number\n" },
    { {}, ten, "ERROR: ITK transform file " + ten + ", line 4: 'Parameters:' holds 10 numbers; expected 12\n" },
    { {}, nan, "ERROR: ITK transform file " + nan + ", line 4: 'nan' in 'Parameters:' is not a finite number\n" },
    { {},
      composite,
      "ERROR: ITK transform file " + composite
          + ", line 3: the transform type 'CompositeTransform_double_3_3' is not read; the types read are AffineTransform_double_3_3 and "
            "AffineTransform_float_3_3\n" },
    { { "--isotropic-injection" },
      singular,
      "ERROR: singular coordinate transformation matrix encountered in volume injection function\n" },
  };
  const std::string output = m_Outputs / "never.nii";
  for ( const Case& c : cases )
    {
      std::vector<std::string> argv = { PLIX_SPLATRECON, "-o", output, "-x" };
      argv.insert( argv.end(), c.m_Options.begin(), c.m_Options.end() );
      const std::vector<std::string> passes = Passes( "pass" );
      argv.push_back( Input( "original.nii" ) );
      argv.insert( argv.end(), passes.begin(), passes.end() );
      if ( !c.m_Transformation.empty() )
        {
          argv.push_back( c.m_Transformation );
          argv.push_back( Input( "pass0.nii" ) );
        }
      const std::string what = c.m_Options.empty() ? c.m_Transformation : c.m_Options.back();
      const ChildResult result = RunChild( argv );
      EXPECT_EQ( 1, result.m_ExitCode ) << what;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( c.m_Message ) ) << what << ":\n" << result.m_StdErr;
      // A transformation that cannot be read is reported once, by the reader that knows why.
      if ( !c.m_Transformation.empty() )
        {
          EXPECT_EQ( 1u, plix::Testing::ErrorLines( result.m_StdErr ).size() ) << what << ":\n" << result.m_StdErr;
        }
      EXPECT_FALSE( std::filesystem::exists( output + ".gz" ) ) << what;
    }
}

TEST_F( SplatreconTest, RefusedValuesAndUnwritableOutputsEndWithExitOneWhileTheirControlsSucceed )
{
  const std::string file = m_Outputs / "a-file";
  plix::Testing::WriteFile( file, "not a directory\n" );
  const std::string folder = m_Outputs / "a-folder";
  std::filesystem::create_directory( folder );
  // 4 pixels of 2 mm per axis: 3 pixels or 6 mm from the first pixel to the last.
  const std::string smallGrid = "4,4,4:2,2,2";
  struct Case
  {
    const char* m_Name;
    std::vector<std::string> m_Refused;
    std::vector<std::string> m_Control;
    /// What the error line names: the option or the path.
    std::string m_Named;
  };
  // Without -x the reference is pass 0, so there are five passes.
  const Case cases[] = {
    { "every weight zero",
      { "-W", "0:0", "-W", "1:0", "-W", "2:0", "-W", "3:0", "-W", "4:0" },
      { "-W", "0:0", "-W", "1:0", "-W", "2:0", "-W", "3:0" },
      "--pass-weight" },
    { "weight not a number", { "-W", "2:nan" }, { "-W", "2:0.5" }, "--pass-weight" },
    { "infinite weight", { "-W", "2:inf" }, { "-W", "2:1e6" }, "--pass-weight" },
    { "radius far beyond the grid", { "-r", "100000" }, { "-r", "1" }, "--injection-kernel-radius" },
    { "radius beyond the grid in pixels",
      { "--recon-grid", smallGrid, "-r", "4" },
      { "--recon-grid", smallGrid, "-r", "3" },
      "--injection-kernel-radius" },
    { "radius beyond the grid in millimetres",
      { "--recon-grid", smallGrid, "--isotropic-injection", "-r", "7" },
      { "--recon-grid", smallGrid, "--isotropic-injection", "-r", "6" },
      "--injection-kernel-radius" },
    { "output below a file", { "-o", file + "/out.nii" }, { "-o", m_Outputs / "new/out.nii" }, file + "/out.nii" },
    { "output onto a folder", { "-o", folder }, { "-o", folder + "/out.nii" }, folder },
  };

  const auto run = [&]( const std::vector<std::string>& options, std::string& output ) {
    output = m_Outputs / ( "run" + std::to_string( m_Runs++ ) + ".nii" );
    std::vector<std::string> argv = { PLIX_SPLATRECON, "-o", output };
    argv.insert( argv.end(), options.begin(), options.end() );
    // A later -o replaces the earlier one.
    for ( size_t i = 0; i + 1 < options.size(); ++i )
      if ( options[i] == "-o" )
        output = options[i + 1];
    const std::vector<std::string> positional = WithReference( Passes( "pass" ) );
    argv.insert( argv.end(), positional.begin(), positional.end() );
    return RunChild( argv );
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      std::string output;
      const ChildResult refused = run( c.m_Refused, output );
      EXPECT_EQ( 1, refused.m_ExitCode ) << refused.m_StdErr;
      bool named = false;
      std::istringstream lines( refused.m_StdErr );
      for ( std::string line; std::getline( lines, line ); )
        named = named || ( line.rfind( "ERROR: ", 0 ) == 0 && line.find( c.m_Named ) != std::string::npos );
      EXPECT_TRUE( named ) << refused.m_StdErr;
      EXPECT_FALSE( std::filesystem::exists( output + ".gz" ) ) << output;

      const ChildResult control = run( c.m_Control, output );
      EXPECT_EQ( 0, control.m_ExitCode ) << control.m_StdErr;
      EXPECT_TRUE( std::filesystem::exists( output + ".gz" ) ) << output;
    }
}

TEST_F( SplatreconTest, PassPixelsThatAreNotNumbersAreMissingData )
{
  // nanpass1.nii is pass 1 with three pixels not a number. No run may leave more pixels without a finite value;
  // with radius 0, where every grid pixel takes just its own pass pixel, exactly those three stay without one.
  std::vector<std::string> passes = Passes( "pass" );
  passes[3] = Input( "nanpass1.nii" );
  struct Case
  {
    std::vector<std::string> m_Options;
    bool m_RadiusZero;
  };
  const Case cases[] = {
    { { "-x", "-F", "-r", "0" }, true },
    { { "-x", "-F", "-r", "1" }, false },
    { { "-x", "-F", "--isotropic-injection", "-r", "1", "-S", "0.05" }, false },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( ::testing::PrintToString( c.m_Options ) );
      const std::vector<double> result = Reconstruct( c.m_Options, WithReference( passes ) );
      ASSERT_EQ( s_Original.size(), result.size() );
      size_t notFinite = 0;
      for ( size_t offset = 0; offset < result.size(); ++offset )
        {
          if ( !std::isfinite( result[offset] ) )
            {
              ++notFinite;
            }
          else if ( c.m_RadiusZero )
            {
              ASSERT_EQ( s_Original[offset], result[offset] ) << "offset " << offset;
            }
        }
      EXPECT_EQ( c.m_RadiusZero ? 3u : 0u, notFinite );
    }
}

TEST_F( SplatreconTest, PassWithoutAnyFiniteValueIsRefusedUnlessItsWeightIsZero )
{
  std::vector<std::string> passes = Passes( "pass" );
  passes[5] = Input( "allnan.nii" );
  const std::string output = m_Outputs / "allnan.nii";
  std::vector<std::string> argv = { PLIX_SPLATRECON, "-o", output, "-x", Input( "original.nii" ) };
  argv.insert( argv.end(), passes.begin(), passes.end() );
  const ChildResult refused = RunChild( argv );
  EXPECT_EQ( 1, refused.m_ExitCode );
  EXPECT_EQ( "ERROR: image " + Input( "allnan.nii" )
                 + " (pass 2) has no pixel value that is a finite number; leave it out or give it "
                   "--pass-weight 2:0\n",
             refused.m_StdErr );
  EXPECT_FALSE( std::filesystem::exists( output + ".gz" ) );

  const std::vector<double> excluded = Reconstruct( { "-x", "-F", "-W", "2:0" }, WithReference( passes ) );
  ASSERT_EQ( s_Original.size(), excluded.size() );
  for ( size_t offset = 0; offset < excluded.size(); ++offset )
    {
      if ( PlaneZ( offset ) % 4 == 2 )
        ASSERT_TRUE( std::isinf( excluded[offset] ) ) << "expected padding at offset " << offset;
      else
        ASSERT_EQ( s_Original[offset], excluded[offset] ) << "offset " << offset;
    }
}

TEST_F( SplatreconTest, CommandLineErrorsGiveThePositionOfTheBadArgument )
{
  const std::vector<std::string> passes = Passes( "pass" );
  std::vector<std::string> argv = { PLIX_SPLATRECON, "-x", "-S", "0.5", "-r", "one", Input( "original.nii" ) };
  argv.insert( argv.end(), passes.begin(), passes.end() );
  const ChildResult result = RunChild( argv );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( 0u, result.m_StdErr.rfind( "Option expects an integer argument, not 'one' [argument #5]\n", 0 ) ) << result.m_StdErr;
}

TEST_F( SplatreconTest, HelpShowsTheCropFormatThatIsAccepted )
{
  const ChildResult result = RunChild( { PLIX_SPLATRECON, "--help" }, { { "PLIX_CONSOLE_LINE_WIDTH", "200" } } );
  EXPECT_EQ( 0, result.m_ExitCode );
  // The form GridOptionsPlaceAndCropTheReconstruction crops with.
  EXPECT_NE( std::string::npos, result.m_StdOut.find( "Crop reference to pixel region x0,y0,z0,x1,y1,z1\n" ) ) << result.m_StdOut;
}
