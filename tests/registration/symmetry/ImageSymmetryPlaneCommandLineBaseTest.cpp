/*
 * Runs the symmetry plane tool as a child process and checks what its user sees: exit code, error
 * text, progress lines and written files. The tests build argument lists, hand them to one run
 * helper, then read plane archives, volumes or transformations back with the library's own
 * readers. Input volumes come from the shared symmetric and rotated test images, or from a Python
 * script that also measures the symmetry of the results. Apart from the first test and the runs
 * meant to fail, a plane given by --output-only or its file form replaces the search, so expected
 * values follow from the given numbers.
 */
#include <registration/symmetry/ImageSymmetryPlaneCommandLineBase.h>

#include <base/numerics/ParametricPlane.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>
#include <tests/registration/symmetry/SymmetryPlaneTestImages.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Takes the arguments by value and puts the program's path in front of them, so callers pass
// options and input paths only. The path then holds position 0 and the caller's first argument is
// number 1, which is how the expected parser messages count.
plix::Testing::ChildResult
ImageSymmetryPlaneCommandLineTestRun( std::vector<std::string> arguments )
{
  arguments.insert( arguments.begin(), PLIX_SYMMETRY_PROBE );
  return plix::Testing::RunChild( arguments, {}, 300 );
}

/// The plane of an archive, or null.
std::unique_ptr<plix::ParametricPlane>
ImageSymmetryPlaneCommandLineTestReadPlane( const std::string& path )
{
  plix::ClassStreamInput stream( path );
  // Starts as null so that an archive that cannot be opened gives an empty pointer, which callers
  // check with ASSERT_TRUE before they use the plane. Whatever the extraction stores here is owned
  // by the returned pointer.
  plix::ParametricPlane* plane = nullptr;
  if ( stream.IsValid() )
    stream >> plane;
  return std::unique_ptr<plix::ParametricPlane>( plane );
}

// The search itself is under test here, without a given plane: the levels must be reported from
// coarse to fine, and the plane found must match the known one in both direction and position.
TEST( ImageSymmetryPlaneCommandLineBaseTest, DefaultSearchRecoversATurnedAndShiftedMirrorPlane )
{
  const plix::Testing::SymmetryPlaneTestImages& images = plix::Testing::SymmetryPlaneTestImages::Get();
  plix::Testing::TemporaryDirectory output;
  const plix::Testing::ChildResult result
      = ImageSymmetryPlaneCommandLineTestRun( { "--verbose", "--outfile", output / "plane", images.GetRotatedPath() } );
  ASSERT_EQ( result.m_ExitCode, 0 ) << result.m_StdErr;

  size_t position = 0;
  for ( const std::string level :
        { "Entering level 1 out of 4 (4.00 mm voxel size)\n", "Entering level 2 out of 4 (2.00 mm voxel size)\n",
          "Entering level 3 out of 4 (1.00 mm voxel size)\n", "Entering level 4 out of 4 (original voxel size)\n" } )
    {
      // Each search begins where the previous level was found, so the lines must also come in this
      // order. Afterwards position stands at level 4, and the "rho=" below has to follow it.
      position = result.m_StdOut.find( level, position );
      ASSERT_NE( position, std::string::npos ) << level << result.m_StdOut;
    }
  EXPECT_NE( result.m_StdOut.find( "rho=", position ), std::string::npos );

  const std::unique_ptr<plix::ParametricPlane> plane = ImageSymmetryPlaneCommandLineTestReadPlane( output / "plane" );
  ASSERT_TRUE( plane );
  const double angle = 4 * M_PI / 180;
  const plix::FixedVector<3, double>& normal = plane->GetNormal();
  // The absolute value is taken because a normal and its negative describe the same plane. The z
  // component is left out of the product because the true normal has none.
  const double cosine = std::abs( normal[0] * std::cos( angle ) + normal[1] * std::sin( angle ) );
  // Rounding can lift the cosine of two unit vectors slightly above 1, where acos gives NaN and
  // the comparison would fail, hence the cap at 1.
  EXPECT_LE( std::acos( std::min( 1.0, cosine ) ) * 180 / M_PI, 0.5 ) << normal;

  // Where the found plane crosses the normal through the centre of mass (its origin), measured from the true plane.
  double distance = 0;
  for ( int axis = 0; axis < 3; ++axis )
    {
      const double trueNormal = ( axis == 0 ) ? std::cos( angle ) : ( ( axis == 1 ) ? std::sin( angle ) : 0.0 );
      // Adds up the dot product of the true normal with the vector from the known plane point to
      // the found one. Shifts within the true plane drop out, so the origin need not equal the
      // known point. Reversing the found normal together with rho gives the same product rho *
      // normal.
      distance += trueNormal * ( plane->GetOrigin()[axis] + plane->GetRho() * normal[axis] - images.m_RotatedPlanePoint[axis] );
    }
  EXPECT_LE( std::abs( distance ), 0.3 );
}

TEST( ImageSymmetryPlaneCommandLineBaseTest, PrecomputedParametersSkipTheSearch )
{
  const std::string input = plix::Testing::SymmetryPlaneTestImages::Get().GetSymmetricPath();
  plix::Testing::TemporaryDirectory files;
  {
    // The inner scope ends the stream's life, after an explicit Close, before a child process
    // reads the archive.
    plix::ParametricPlane given;
    given.SetRho( 1 );
    given.SetTheta( plix::Units::Degrees( 3 ) );
    given.SetPhi( plix::Units::Degrees( 88 ) );
    plix::ClassStreamOutput stream( files / "given", plix::ClassStreamOutput::CREATE_PLAIN );
    stream << given;
    stream.Close();
  }

  struct Case
  {
    std::vector<std::string> arguments;
    // Expected plane in the output archive: rho in mm, theta and phi in degrees.
    double rho, theta, phi;
  };
  // The parameter file wins over the inline values whichever option comes first. A string with two
  // numbers instead of three is not used in part: "2.5 0" gives 0, 0, 0 rather than a rho of 2.5,
  // and the run still succeeds.
  const std::vector<Case> cases = {
    { { "--output-only", "2.5 0 90" }, 2.5, 0, 90 },
    { { "--output-only", "2.5 0 90", "--output-only-file", files / "given" }, 1, 3, 88 },
    { { "--output-only-file", files / "given", "--output-only", "2.5 0 90" }, 1, 3, 88 },
    { { "--output-only", "2.5 0" }, 0, 0, 0 },
  };
  for ( const Case& c : cases )
    {
      // The case is const, so the common arguments are added to a copy. They go at the end, with
      // the input path last as the positional argument.
      std::vector<std::string> arguments = c.arguments;
      SCOPED_TRACE( arguments[1] + " " + arguments.back() );
      for ( const std::string& more : { std::string( "--verbose" ), std::string( "--outfile" ), files / "plane", input } )
        arguments.push_back( more );
      const plix::Testing::ChildResult result = ImageSymmetryPlaneCommandLineTestRun( arguments );
      EXPECT_EQ( result.m_ExitCode, 0 ) << result.m_StdErr;
      // Holds for the incomplete "2.5 0" as well: it is replaced by zeros without a message on the
      // error stream.
      EXPECT_EQ( result.m_StdErr, "" );
      EXPECT_EQ( result.m_StdOut.find( "Entering level" ), std::string::npos );

      const std::unique_ptr<plix::ParametricPlane> plane = ImageSymmetryPlaneCommandLineTestReadPlane( files / "plane" );
      ASSERT_TRUE( plane );
      // The tolerance of 1e-9 also covers the way through the archive, so the numbers have to be
      // written with enough digits to survive it.
      EXPECT_NEAR( plane->GetRho(), c.rho, 1e-9 );
      EXPECT_NEAR( plane->GetTheta().Value(), c.theta, 1e-9 );
      EXPECT_NEAR( plane->GetPhi().Value(), c.phi, 1e-9 );
      // The symmetric volume's centre of mass lies on its mirror plane, the middle of the grid along x.
      EXPECT_NEAR( plane->GetOrigin()[0], plix::Testing::SymmetryPlaneTestImages::Get().GetMirrorPlaneX(), 1e-6 );
    }
}

// Separates two kinds of failure by exit code: 1 for a parameter file that is missing or holds no
// plane, 2 for a value the command line does not accept. In both kinds the output archive must not
// exist afterwards.
TEST( ImageSymmetryPlaneCommandLineBaseTest, UnusableValuesAndParameterFilesEndTheRunBeforeAnyOutput )
{
  const std::string input = plix::Testing::SymmetryPlaneTestImages::Get().GetSymmetricPath();
  plix::Testing::TemporaryDirectory files;
  {
    // A well-formed archive with a section but no plane in it. It opens without trouble, so it
    // reaches a later check than the missing file does and needs its own message.
    plix::ClassStreamOutput stream( files / "planeless", plix::ClassStreamOutput::CREATE_PLAIN );
    stream.Begin( "registration" );
    stream.WriteInt( "levels", 1 );
    stream.End();
    stream.Close();
  }

  struct Case
  {
    std::vector<std::string> arguments;
    int exitCode;
    /// A line of the error stream; the archive reader may write a line of its own before it, the parser a warning
    /// about the arguments it did not reach after it.
    std::string line;
  };
  // Argument numbers in the parser's messages count from 1 after the program: in "--levels 2
  // --accuracy many" the word "many" is number 4, and "foo" after --interpolation is number 2. The
  // second case also shows that valid inline values do not rescue a parameter file without a
  // plane.
  const std::vector<Case> cases = {
    // A pre-computed plane that cannot be had leaves nothing sound to write: an input error.
    { { "--output-only-file", files / "missing" }, 1, "ERROR: Could not open symmetry parameter file " + files / "missing" + "\n" },
    { { "--output-only", "2.5 0 90", "--output-only-file", files / "planeless" },
      1,
      "ERROR: no symmetry plane in parameter file " + files / "planeless" + "\n" },
    // Values outside their range are command-line errors; they used to end in an uncaught exception.
    { { "--sampling", "0" }, 2, "ERROR: --sampling must be a finite number of millimetres larger than 0, not 0\n" },
    { { "--sampling", "-1" }, 2, "ERROR: --sampling must be a finite number of millimetres larger than 0, not -1\n" },
    { { "--sampling", "nan" }, 2, "ERROR: --sampling must be a finite number of millimetres larger than 0, not nan\n" },
    { { "--accuracy", "0" }, 2, "ERROR: --accuracy must be a finite number of millimetres larger than 0, not 0\n" },
    { { "-a", "-0.5" }, 2, "ERROR: --accuracy must be a finite number of millimetres larger than 0, not -0.5\n" },
    { { "--interpolation", "foo" },
      2,
      "Value 'foo' of option --interpolation is not one of the supported values \"linear\", \"cubic\", \"sinc\" [argument #2]\n" },
    { { "--levels", "2", "--accuracy", "many" }, 2, "Option expects a floating point argument, not 'many' [argument #4]\n" },
  };
  for ( const Case& c : cases )
    {
      // The arguments under test stay in front and the output option and input follow, so the
      // argument numbers expected in the messages do not shift.
      std::vector<std::string> arguments = c.arguments;
      SCOPED_TRACE( arguments[0] + " " + arguments.back() );
      for ( const std::string& more : { std::string( "--outfile" ), files / "plane", input } )
        arguments.push_back( more );
      const plix::Testing::ChildResult result = ImageSymmetryPlaneCommandLineTestRun( arguments );
      // An exception that nobody catches aborts the process, which shows up as a signal rather
      // than as an exit code.
      EXPECT_EQ( result.m_Signal, 0 );
      EXPECT_EQ( result.m_ExitCode, c.exitCode ) << result.m_StdErr;
      EXPECT_NE( result.m_StdErr.find( c.line ), std::string::npos ) << result.m_StdErr;
      // All cases share one directory and one output name, so a plane written by any of them would
      // also make the later cases fail here.
      EXPECT_FALSE( std::filesystem::exists( files / "plane" ) );
    }
}

// Makes each of the six outputs fail in turn while the other five go to writable paths. The run
// has to report the failing one by its description and path, return 1, and still write the rest.
TEST( ImageSymmetryPlaneCommandLineBaseTest, AnOutputThatCannotBeWrittenFailsTheRunAndTheOthersAreWritten )
{
  const std::string input = plix::Testing::SymmetryPlaneTestImages::Get().GetSymmetricPath();
  plix::Testing::TemporaryDirectory files;
  plix::Testing::WriteFile( files / "file", "" );
  // The parent of this path is an ordinary file, not a directory, so nothing can be created below
  // it. Unlike removed write permission, this also stops a privileged user.
  const std::string unwritable = files / "file/out";

  struct Case
  {
    // The output option, the words the error message uses for that output, and the file name used
    // when it is meant to succeed.
    const char* m_Option;
    const char* m_What;
    const char* m_Name;
  };
  const Case cases[] = {
    { "--outfile", "symmetry plane parameters", "plane" },
    { "--write-aligned", "aligned image", "aligned.nii" },
    { "--write-marked", "image with the marked plane", "marked.nii" },
    { "--write-subtract", "difference image", "subtract.nii" },
    { "--write-mirror", "mirror image", "mirror.nii" },
    { "--write-xform", "alignment transformation", "alignment.xform" },
  };
  for ( const Case& failing : cases )
    {
      SCOPED_TRACE( failing.m_Option );
      std::vector<std::string> arguments = { "--output-only", "2.5 0 90" };
      for ( const Case& other : cases )
        if ( &other != &failing )
          arguments.insert( arguments.end(), { other.m_Option, files / other.m_Name } );
      arguments.insert( arguments.end(), { failing.m_Option, unwritable, input } );

      const plix::Testing::ChildResult result = ImageSymmetryPlaneCommandLineTestRun( arguments );
      EXPECT_EQ( result.m_ExitCode, 1 ) << result.m_StdErr;
      EXPECT_NE( result.m_StdErr.find( std::string( "ERROR: could not write the " ) + failing.m_What + " to " + unwritable + "\n" ),
                 std::string::npos )
          << result.m_StdErr;
      // Nothing else is lost for it.
      for ( const Case& other : cases )
        if ( &other != &failing )
          {
            // The image writer may store a volume compressed under the name with ".gz" added, so
            // either name counts as written.
            const std::string path = files / other.m_Name;
            EXPECT_TRUE( std::filesystem::exists( path ) || std::filesystem::exists( path + ".gz" ) ) << path;
            // Removing both names keeps the files of one run from satisfying the existence check
            // of the next. Removing a name that does not exist returns false and does not throw.
            std::filesystem::remove( path );
            std::filesystem::remove( path + ".gz" );
          }
    }
}

TEST( ImageSymmetryPlaneCommandLineBaseTest, CommandLineErrorsGiveExitCodeTwo )
{
  // In order: an unknown option, no arguments at all, and an option that ends the line without its
  // value. The image named in the first case does not exist, and the expected code 2 shows that
  // the option is refused before the missing image counts.
  for ( const std::vector<std::string>& arguments :
        std::vector<std::vector<std::string>>{ { "--no-such-option", "image.nii" }, {}, { "--levels" } } )
    {
      const plix::Testing::ChildResult result = ImageSymmetryPlaneCommandLineTestRun( arguments );
      EXPECT_EQ( result.m_ExitCode, 2 ) << result.m_StdErr;
      EXPECT_FALSE( result.m_StdErr.empty() );
    }
}

// Uses the plane with rho 0 and normal along x, which is the volume's own mirror plane. The mirror
// image must therefore equal the input, the difference must vanish and the alignment must be the
// identity.
TEST( ImageSymmetryPlaneCommandLineBaseTest, MirrorOfASymmetricVolumeIsTheVolume )
{
  const plix::Testing::SymmetryPlaneTestImages& images = plix::Testing::SymmetryPlaneTestImages::Get();
  plix::Testing::TemporaryDirectory output;
  const plix::Testing::ChildResult result = ImageSymmetryPlaneCommandLineTestRun(
      { "--output-only", "0 0 90", "--write-mirror", output / "mirror.nii", "--write-subtract", output / "difference.nii", "--write-xform",
        output / "alignment.xform", images.GetSymmetricPath() } );
  ASSERT_EQ( result.m_ExitCode, 0 ) << result.m_StdErr;

  // The plane is already the x plane through the centre of mass: its alignment changes nothing.
  const plix::Xform::SmartPtr alignment = plix::XformIO::Read( output / "alignment.xform" );
  ASSERT_TRUE( alignment );
  // A point with three different coordinates, so that a swap, a flip or a shift along any axis
  // would move it.
  const plix::Testing::Vec3 point = plix::Testing::V( 17, -3, 55 );
  EXPECT_LT( ( alignment->Apply( point ) - point ).MaxAbsValue(), 1e-9 );

  const plix::UniformVolume::SmartPtr input = plix::VolumeIO::ReadOriented( images.GetSymmetricPath() );
  const plix::UniformVolume::SmartPtr mirror = plix::VolumeIO::ReadOriented( output / "mirror.nii" );
  const plix::UniformVolume::SmartPtr difference = plix::VolumeIO::ReadOriented( output / "difference.nii" );
  // Equal grids are needed before the loop below, which uses one running offset r for the same
  // voxel in all three volumes.
  ASSERT_TRUE( mirror->GridMatches( *input ) );
  ASSERT_TRUE( difference->GridMatches( *input ) );
  // Scales with the brightest voxel: for a maximum of 100 the voxels may differ by 0.01.
  const double tolerance = 1e-4 * input->GetData()->GetRange().m_UpperBound;

  const plix::DataGrid::IndexType& dims = input->GetDims();
  size_t r = 0, compared = 0;
  // x runs fastest, then y, then z, and r advances with x, so r follows the storage order of the
  // voxels.
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++r )
        {
          double value, mirrored, differs;
          input->GetDataAt( value, r );
          // Padding reads back from the file as the float type's padding value, not finite.
          const bool hasMirror = mirror->GetDataAt( mirrored, r ) && std::isfinite( mirrored );
          const bool hasDifference = difference->GetDataAt( differs, r ) && std::isfinite( differs );
          EXPECT_EQ( hasMirror, hasDifference ) << x << " " << y << " " << z;
          // Every voxel has a mirror: the mirror of x = 0 lies on the last plane along x, up to the rounding of the
          // centre of mass, and the mirror of z = 0 on the first plane along z, up to cos(90 degrees), which is not
          // quite 0; both lie on those planes within rounding.
          ASSERT_TRUE( hasMirror ) << x << " " << y << " " << z;
          EXPECT_NEAR( mirrored, value, tolerance ) << x << " " << y << " " << z;
          EXPECT_NEAR( differs, 0, tolerance ) << x << " " << y << " " << z;
          ++compared;
        }
  EXPECT_EQ( compared, r );
}

/// Writes "input<c>.nii" into the directory for every pair of plane angles (theta, phi) given after it: Gaussian
/// blobs on an anisotropic grid, mirror-symmetric about the plane through the grid's centre and point-symmetric
/// about that centre, so that the centre is the centre of mass (the tool's plane origin). With "check" and one
/// axis per image it instead prints, for each "aligned<c>.nii" and "input<c>.nii", the summed absolute difference
/// from the image flipped along that axis, relative to the summed image.
constexpr const char* SymmetryPlaneAlignedScript = R"(
import os, sys, numpy as np, nibabel as nib
d = sys.argv[1]
def load(name):
    path = d + '/' + name
    a = np.asarray(nib.load(path if os.path.exists(path) else path + '.gz').dataobj, dtype=float)
    a[~np.isfinite(a)] = 0
    return a
if sys.argv[2] == 'check':
    for c, axis in enumerate(int(a) for a in sys.argv[3:]):
        for name in ('aligned', 'input'):
            a = load('%s%d.nii' % (name, c))
            print(np.abs(a - np.flip(a, axis)).sum() / np.abs(a).sum())
    sys.exit(0)
dims = np.array([41, 39, 37])
spacing = np.array([2.0, 2.2, 2.4])
centre = spacing * (dims - 1) / 2
x = np.stack(np.meshgrid(*[np.arange(k) * s for k, s in zip(dims, spacing)], indexing='ij'), -1)
affine = np.diag([*spacing, 1.0])
angles = [float(a) for a in sys.argv[2:]]
for c in range(len(angles) // 2):
    theta, phi = np.radians(angles[2 * c]), np.radians(angles[2 * c + 1])
    n = np.array([np.cos(theta) * np.sin(phi), np.sin(theta) * np.sin(phi), np.cos(phi)])
    mirror = np.eye(3) - 2 * np.outer(n, n)
    f = np.zeros(dims)
    for v, weight in (([12.0, 5.0, 9.0], 1.0), ([-4.0, 14.0, 3.0], 0.7), ([7.0, -10.0, -12.0], 0.5)):
        v = np.array(v)
        for b in (v, -v, mirror @ v, -(mirror @ v)):
            f += weight * np.exp(-((x - centre - b) ** 2).sum(-1) / (2 * 4.0 ** 2))
    image = nib.Nifti1Image((1000 * f).astype(np.float32), affine)
    image.set_qform(affine, code=1)
    image.set_sform(affine, code=1)
    nib.save(image, '%s/input%d.nii' % (d, c))
)";

// Works in three steps: Python writes one input per case, the tool aligns each with the plane it
// was built from, and Python measures how symmetric inputs and results are. The case index c
// appears in the file names and ties the steps together.
TEST( ImageSymmetryPlaneCommandLineBaseTest, AlignedImageOfAVolumeMirroredAboutATiltedPlaneIsSymmetricAboutTheCoordinatePlane )
{
  // Planes near each coordinate plane, tilted about both other axes, given with the plane's parameters (rho 0:
  // the plane passes through the centre of mass).
  struct Case
  {
    // The option that names the coordinate plane to align to. It has to fit m_Axis, the axis
    // across that plane, along which the script flips the image: 0 for sagittal, 1 for coronal, 2
    // for axial.
    const char* m_Initial;
    int m_Axis;
    double m_Theta, m_Phi;
  };
  // The normal is (cos theta sin phi, sin theta sin phi, cos phi). For 12 and 75 degrees this is
  // about (0.94, 0.20, 0.26), for 75 and 78 about (0.25, 0.94, 0.21), and for 30 and 16 about
  // (0.24, 0.14, 0.96). The largest component lies on the case's axis and the other two are
  // clearly not zero.
  const Case cases[] = { { "--initial-sagittal", 0, 12, 75 }, { "--initial-coronal", 1, 75, 78 }, { "--initial-axial", 2, 30, 16 } };
  plix::Testing::TemporaryDirectory files;
  std::vector<std::string> make = { "/usr/bin/python3", "-c", SymmetryPlaneAlignedScript, files.GetPath() };
  // The same script serves both purposes: with "check" as its second argument it measures,
  // otherwise it reads the arguments from there on as pairs of angles.
  std::vector<std::string> check = { "/usr/bin/python3", "-c", SymmetryPlaneAlignedScript, files.GetPath(), "check" };
  for ( const Case& c : cases )
    {
      make.push_back( std::to_string( c.m_Theta ) );
      make.push_back( std::to_string( c.m_Phi ) );
      check.push_back( std::to_string( c.m_Axis ) );
    }
  const plix::Testing::ChildResult made = plix::Testing::RunChild( make );
  ASSERT_EQ( made.m_ExitCode, 0 ) << made.m_StdErr;

  for ( size_t c = 0; c < std::size( cases ); ++c )
    {
      // The angles are formatted by std::to_string, as they were for the script, so the tool gets
      // the same digits the input was made with.
      const std::string parameters = "0 " + std::to_string( cases[c].m_Theta ) + " " + std::to_string( cases[c].m_Phi );
      const plix::Testing::ChildResult result = ImageSymmetryPlaneCommandLineTestRun(
          { "--output-only", parameters, cases[c].m_Initial, "--cubic", "--write-aligned",
            files / ( "aligned" + std::to_string( c ) + ".nii" ), files / ( "input" + std::to_string( c ) + ".nii" ) } );
      ASSERT_EQ( result.m_ExitCode, 0 ) << cases[c].m_Initial << ": " << result.m_StdErr;
    }

  const plix::Testing::ChildResult checked = plix::Testing::RunChild( check );
  ASSERT_EQ( checked.m_ExitCode, 0 ) << checked.m_StdErr;
  std::istringstream values( checked.m_StdOut );
  for ( const Case& c : cases )
    {
      // If the script prints too few numbers, a failed read at the end leaves these values as they
      // are, and both checks below then fail.
      double aligned = 1, input = 0;
      values >> aligned >> input;
      // The input is far from symmetric about its own coordinate plane, the aligned image is, up to interpolation.
      EXPECT_GT( input, 0.3 ) << c.m_Initial;
      // The measure is 0 for an image equal to its flip and grows with the difference. Cubic
      // interpolation onto the aligned grid keeps it from reaching 0, hence the bound of 3
      // percent.
      EXPECT_LT( aligned, 0.03 ) << c.m_Initial;
    }
}

// Covers two marks with different values: the marked image carries the value given on the command
// line, the marked aligned image twice the input's maximum.
TEST( ImageSymmetryPlaneCommandLineBaseTest, MarkedImagesShowThePlane )
{
  const plix::Testing::SymmetryPlaneTestImages& images = plix::Testing::SymmetryPlaneTestImages::Get();
  plix::Testing::TemporaryDirectory output;
  // The plane 2.5 mm beyond the mirror plane lies between two grid planes; the first one after it is marked.
  const long long markedX = static_cast<long long>( std::floor( ( images.GetMirrorPlaneX() + 2.5 ) / images.VoxelSize ) ) + 1;
  const plix::Testing::ChildResult result
      = ImageSymmetryPlaneCommandLineTestRun( { "--output-only", "2.5 0 90", "--mark-value", "999", "--write-marked", output / "marked.nii",
                                                "--write-aligned", output / "aligned.nii", "--mark-aligned", images.GetSymmetricPath() } );
  ASSERT_EQ( result.m_ExitCode, 0 ) << result.m_StdErr;

  const plix::UniformVolume::SmartPtr input = plix::VolumeIO::ReadOriented( images.GetSymmetricPath() );
  const plix::UniformVolume::SmartPtr marked = plix::VolumeIO::ReadOriented( output / "marked.nii" );
  const plix::UniformVolume::SmartPtr aligned = plix::VolumeIO::ReadOriented( output / "aligned.nii" );
  const double twiceMaximum = 2 * input->GetData()->GetRange().m_UpperBound;
  const plix::DataGrid::IndexType& dims = input->GetDims();
  size_t r = 0, markedInAligned = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++r )
        {
          // Checks both sides of the rule: every voxel at markedX holds exactly 999, and every
          // other voxel keeps its input value.
          EXPECT_EQ( marked->GetDataAt( r ), ( x == markedX ) ? 999 : input->GetDataAt( r ) ) << x << " " << y << " " << z;
          double value;
          // After alignment the plane sits at the middle index along x. Voxels there that received
          // no data are padding and are skipped, since they carry no mark.
          if ( x == dims[0] / 2 && aligned->GetDataAt( value, r ) && std::isfinite( value ) )
            {
              EXPECT_FLOAT_EQ( value, twiceMaximum );
              ++markedInAligned;
            }
        }
  // Without this count the loop would also pass if the whole middle plane were padding. More than
  // half of its dims[1] * dims[2] voxels must carry the mark.
  EXPECT_GT( markedInAligned, static_cast<size_t>( dims[1] * dims[2] / 2 ) );
}

} // namespace
