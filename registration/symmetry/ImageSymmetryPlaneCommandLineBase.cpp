/*
 * Turns the command line into a symmetry plane and the files derived from it. Parsing fills the
 * members the constructor registered; the plane then comes either from given parameters or from a
 * coarse-to-fine search that refines one parameter vector level by level. The result is stored in
 * m_SymmetryPlane, which the writers read, so it has to be set before they run. Three writers map
 * each output voxel into the input image and interpolate there, while the marking writer compares
 * the sides of neighbouring voxels. A derived tool takes part through CreateFunctional, called
 * once per level.
 */
#include <registration/symmetry/ImageSymmetryPlaneCommandLineBase.h>

#include <registration/framework/BestNeighbourOptimizer.h>

#include <base/filter/ReformatVolume.h>
#include <base/numerics/TypedArray.h>
#include <base/xform/AffineXform.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/LibraryErrorReport.h>
#include <system/Progress.h>
#include <system/ProgressConsole.h>

#include <cmath>
#include <cstdio>

namespace plix
{

// Options are bound to the addresses of members, so the defaults in the initialiser list hold when
// an option is absent, and the object must stay in place while it parses. Output file names start
// as null, which the run later takes as output not requested.
ImageSymmetryPlaneCommandLineBase::ImageSymmetryPlaneCommandLineBase()
    : m_MinValue( 0 ), m_MinValueSet( false ), m_MaxValue( 0 ), m_MaxValueSet( false ), m_Sampling( 1.0 ), m_Accuracy( 0.1 ),
      m_Interpolation( Interpolators::LINEAR ), m_Levels( 4 ), m_DisableOptimization( false ), m_Rho( 0 ), m_Theta( 0 ), m_Phi( 0 ),
      m_FixOffset( false ), m_MirrorOutFile( nullptr ), m_AlignedOutFile( nullptr ), m_MarkPlaneAligned( false ),
      m_MarkedOutFile( nullptr ), m_DifferenceOutFile( nullptr ), m_WriteXformPath( nullptr ), m_MarkPlaneValue( 4095 ),
      m_PadOutValueSet( false ), m_PadOutValue( 0 ), m_SymmetryOutFileName( nullptr ), m_SymmetryParameters( nullptr ),
      m_SymmetryParametersFile( nullptr ), m_InitialPlane( INITIAL_PLANE_SAGITTAL ), m_CommandLine( 0 )
{
  m_CommandLine.SetProgramInfo( CommandLine::PROGRAM_TITLE, "Symmetry plane computation" );
  m_CommandLine.SetProgramInfo(
      CommandLine::PROGRAM_DESCRIPTION,
      "Compute the approximate symmetry plane of an image to determine, for example, the mid-sagittal plane in human "
      "brain images. Various forms of output are supported, e.g., writing the input image with the symmetry plane "
      "drawn into it, or the input image realigned along the symmetry plane." );
  m_CommandLine.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Registration" );

  typedef CommandLine::Key Key;
  m_CommandLine.BeginGroup( "Optimization", "Optimization" );
  // This is the step of the last level; Search multiplies it by a power of two on the coarser
  // ones.
  m_CommandLine.AddOption( Key( 'a', "accuracy" ), &m_Accuracy, "Accuracy (final optimization step size in [mm])." );
  m_CommandLine.AddOption( Key( 's', "sampling" ), &m_Sampling,
                           "Resampled image resolution. This is the resolution [in mm] of the first (finest) resampled image in the "
                           "multi-scale pyramid, which is derived directly from the original full-resolution images." );
  // A value of 1 means no resampled image at all: the search then runs on the original alone.
  m_CommandLine.AddOption( Key( 'l', "levels" ), &m_Levels,
                           "Number of resolution levels. The algorithm will create (levels-1) resampled images with increasingly coarse "
                           "resolution and use these in successive order of increasing resolution before using the original images at the "
                           "final level." );
  m_CommandLine.AddSwitch( Key( "fix-offset" ), &m_FixOffset, true,
                           "Fix symmetry plane offset. Reduces computation time and forces symmetry plane to cross center of mass, but may "
                           "lead to less-than-accurate result." );
  m_CommandLine.EndGroup();

  m_CommandLine.BeginGroup( "Initial", "Initial approximate symmetry plane orientation" );
  // The choice sets the starting angles of the search and also the axis used for the aligned
  // image, so it matters even when the search is skipped.
  SmartPointer<CommandLine::EnumGroup<InitialPlaneEnum>> initialPlane = m_CommandLine.AddEnum(
      "initial-plane", &m_InitialPlane,
      "Initial orientation of symmetry plane. This should be the closest orthogonal plane to the expected actual symmetry plane." );
  initialPlane->AddSwitch( Key( "initial-axial" ), INITIAL_PLANE_AXIAL, "Approximately axial symmetry" );
  initialPlane->AddSwitch( Key( "initial-coronal" ), INITIAL_PLANE_CORONAL, "Approximately coronal symmetry" );
  initialPlane->AddSwitch( Key( "initial-sagittal" ), INITIAL_PLANE_SAGITTAL, "Approximately sagittal symmetry" );
  // The switches named after coordinate planes are synonyms: they store the same enum values as
  // the anatomical ones, so the rest of the code has three cases to handle.
  initialPlane->AddSwitch( Key( "initial-xy" ), INITIAL_PLANE_AXIAL, "Approximately XY plane symmetry" );
  initialPlane->AddSwitch( Key( "initial-xz" ), INITIAL_PLANE_CORONAL, "Approximately XZ plane symmetry" );
  initialPlane->AddSwitch( Key( "initial-yz" ), INITIAL_PLANE_SAGITTAL, "Approximately YZ plane symmetry" );
  m_CommandLine.EndGroup();

  m_CommandLine.BeginGroup( "Pre-computed", "Pre-computed symmetry" )
      ->SetProperties( CommandLine::PROPERTY_ADVANCED | CommandLine::PROPERTY_NO_XML );
  // The last argument is a flag that is raised when the option occurs. This option and the file
  // option share one flag, so either of them makes the run skip Search.
  m_CommandLine.AddOption( Key( "output-only" ), &m_SymmetryParameters, "Give symmetry parameters [Rho Theta Phi] as option, skip search.",
                           &m_DisableOptimization );
  m_CommandLine.AddOption( Key( "output-only-file" ), &m_SymmetryParametersFile, "Read symmetry parameters from file, skip search.",
                           &m_DisableOptimization );
  m_CommandLine.EndGroup();

  m_CommandLine.BeginGroup( "Preprocessing", "Data pre-processing" )->SetProperties( CommandLine::PROPERTY_ADVANCED );
  // The separate flags are needed because 0 is both the default and a legitimate bound: the number
  // alone could not tell --min-value 0 from an absent option.
  m_CommandLine.AddOption( Key( "min-value" ), &m_MinValue, "Force minimum data value.", &m_MinValueSet );
  m_CommandLine.AddOption( Key( "max-value" ), &m_MaxValue, "Force maximum data value.", &m_MaxValueSet );
  m_CommandLine.EndGroup();

  m_CommandLine.BeginGroup( "OutputImages", "Output of Images" );
  // Governs the aligned, mirror and subtraction images; the marked image is a copy of the voxels
  // and needs no interpolation.
  SmartPointer<CommandLine::EnumGroup<Interpolators::InterpolationEnum>> interpolation
      = m_CommandLine.AddEnum( "interpolation", &m_Interpolation, "Interpolation method used for reformatted output data" );
  interpolation->AddSwitch( Key( 'L', "linear" ), Interpolators::LINEAR, "Use linear image interpolation for output." );
  interpolation->AddSwitch( Key( 'C', "cubic" ), Interpolators::CUBIC, "Use cubic image interpolation for output." );
  interpolation->AddSwitch( Key( 'S', "sinc" ), Interpolators::COSINE_SINC, "Use cosine-windowed sinc image interpolation for output." );
  m_CommandLine.AddOption( Key( 'P', "pad-out" ), &m_PadOutValue, "Padding value for output images.", &m_PadOutValueSet )
      ->SetProperties( CommandLine::PROPERTY_ADVANCED );
  m_CommandLine.AddOption( Key( "mark-value" ), &m_MarkPlaneValue, "Data value to mark (draw) symmetry plane." );
  m_CommandLine.AddOption( Key( "write-marked" ), &m_MarkedOutFile, "File name for output image with marked symmetry plane." )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
  m_CommandLine.AddOption( Key( "write-aligned" ), &m_AlignedOutFile, "File name for symmetry plane-aligned output image." )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
  m_CommandLine.AddSwitch( Key( "mark-aligned" ), &m_MarkPlaneAligned, true, "Mark symmetry plane in aligned output image." );
  m_CommandLine.AddOption( Key( "write-subtract" ), &m_DifferenceOutFile, "File name for mirror subtraction image." )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
  m_CommandLine.AddOption( Key( "write-mirror" ), &m_MirrorOutFile, "File name for image mirrored w.r.t. symmetry plane." )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
  m_CommandLine.EndGroup();

  m_CommandLine.BeginGroup( "OutputParameters", "Output of Parameters" )->SetProperties( CommandLine::PROPERTY_ADVANCED );
  m_CommandLine.AddOption( Key( 'o', "outfile" ), &m_SymmetryOutFileName, "File name for symmetry plane parameter output." )
      ->SetProperties( CommandLine::PROPERTY_FILE | CommandLine::PROPERTY_OUTPUT );
  m_CommandLine.AddOption( Key( "write-xform" ), &m_WriteXformPath, "Write affine alignment transformation to file" )
      ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OUTPUT )
      .SetAttribute( "reference", "InputImage" );
  m_CommandLine.EndGroup();

  m_CommandLine.AddParameter( &m_InFileName, "InputImage", "Input image path" )->SetProperties( CommandLine::PROPERTY_IMAGE );
}

// The length checks come after the whole line has been parsed, so they see the final values, given
// or default. A false return ends the run before the image is read.
bool
ImageSymmetryPlaneCommandLineBase::ParseCommandLine( const int argc, const char* argv[] )
{
  try
    {
      if ( !m_CommandLine.Parse( argc, argv ) )
        return false;
    }
  catch ( const CommandLine::Exception& e )
    {
      StdErr << e << "\n";
      return false;
    }

  // Both scale the search; zero or less would make the pyramid or the optimiser steps degenerate.
  const struct
  {
    const char* m_Option;
    double m_Value;
  } lengths[] = { { "--sampling", m_Sampling }, { "--accuracy", m_Accuracy } };
  // The test is written as !( value > 0 ) because a comparison with NaN is false, so NaN is
  // refused too; infinity would pass it and needs isfinite.
  for ( const auto& length : lengths )
    if ( !( length.m_Value > 0 ) || !std::isfinite( length.m_Value ) )
      {
        StdErr << "ERROR: " << length.m_Option << " must be a finite number of millimetres larger than 0, not " << length.m_Value << "\n";
        return false;
      }

  if ( m_SymmetryParameters )
    {
      // Both angles are given in degrees: "2.5 10 90" sets rho to 2.5, theta to 10 and phi to 90.
      // The members are assigned only after all three numbers have been converted.
      double rho, theta, phi;
      if ( 3 == sscanf( m_SymmetryParameters, "%20lf %20lf %20lf", &rho, &theta, &phi ) )
        {
          m_Rho = rho;
          m_Theta = Units::Degrees( theta );
          m_Phi = Units::Degrees( phi );
        }
    }
  return true;
}

// Overwrites the same three members that ParseCommandLine may have filled, so it has to be called
// after it.
bool
ImageSymmetryPlaneCommandLineBase::ReadSymmetryParametersFile()
{
  ClassStreamInput inStream( m_SymmetryParametersFile );
  if ( !inStream.IsValid() )
    {
      StdErr << "ERROR: Could not open symmetry parameter file " << m_SymmetryParametersFile << "\n";
      return false;
    }

  // Starting from null makes it recognisable that the stream delivered no plane. A delivered
  // object belongs to this method, hence the delete once its values are copied.
  ParametricPlane* plane = nullptr;
  inStream >> plane;
  if ( !plane )
    {
      // A refused value has been reported as such.
      if ( !inStream.HasRefusal() )
        StdErr << "ERROR: no symmetry plane in parameter file " << m_SymmetryParametersFile << "\n";
      return false;
    }

  m_Rho = plane->GetRho();
  m_Theta = plane->GetTheta();
  m_Phi = plane->GetPhi();
  delete plane;
  return true;
}

// The work is passed as a lambda so that a library error raised anywhere inside it reaches
// LibraryErrorReport, which turns it into a message and an exit code.
int
ImageSymmetryPlaneCommandLineBase::Run( const int argc, const char* argv[] )
{
  return LibraryErrorReport::Run( [&] { return this->RunReportingNothing( argc, argv ); } );
}

// A given parameter file is read before the image, so a bad one ends the run without the cost of
// loading the volume.
int
ImageSymmetryPlaneCommandLineBase::RunReportingNothing( const int argc, const char* argv[] )
{
  if ( !this->ParseCommandLine( argc, argv ) )
    return 2;
  // The plane the user gave instead of a search: without it there is nothing sound to write.
  if ( m_SymmetryParametersFile && !this->ReadSymmetryParametersFile() )
    return 1;

  const UniformVolume::SmartPtr originalVolume = VolumeIO::ReadOriented( m_InFileName );

  // Layout of the vector: entry 0 is the offset rho, 1 is theta and 2 is phi, both in degrees, and
  // 3 to 5 hold the centre of mass. An offset of 0 puts the plane through that centre.
  Functional::ParameterVectorType parameters( 6 );
  parameters[0] = 0;
  // The angles give the direction of the plane's normal: (0, 0) points along z, (90, 90) along y
  // and (0, 90) along x, which yields the XY, XZ and YZ planes.
  switch ( m_InitialPlane )
    {
    case INITIAL_PLANE_AXIAL:
      parameters[1] = 0;
      parameters[2] = 0;
      break;
    case INITIAL_PLANE_CORONAL:
      parameters[1] = 90;
      parameters[2] = 90;
      break;
    case INITIAL_PLANE_SAGITTAL:
    default:
      parameters[1] = 0;
      parameters[2] = 90;
      break;
    }
  // Measured on the original image, not on a resampled level. It is kept with given parameters
  // too, where it remains the point from which rho counts.
  const UniformVolume::CoordinateVectorType centerOfMass = originalVolume->GetCenterOfMass();
  for ( int axis = 0; axis < 3; ++axis )
    parameters[3 + axis] = centerOfMass[axis];

  // Given values replace the first three entries only, so the initial angles chosen above have no
  // effect on the plane in this case.
  if ( m_DisableOptimization )
    {
      parameters[0] = m_Rho;
      parameters[1] = m_Theta.Value();
      parameters[2] = m_Phi.Value();
    }
  else
    {
      this->Search( originalVolume, parameters );
    }

  m_SymmetryPlane.SetParameters( parameters );

  // Every requested output is attempted; one that could not be written fails the run.
  bool written = true;
  // A later success does not reset the flag, so a single failed report is enough for exit code 1.
  const auto report = [&written]( const bool success, const char* what, const char* path ) {
    if ( !success )
      {
        StdErr << "ERROR: could not write the " << what << " to " << path << "\n";
        written = false;
      }
  };
  if ( m_SymmetryOutFileName )
    {
      ClassStreamOutput stream( m_SymmetryOutFileName, ClassStreamOutput::CREATE_PLAIN );
      const bool opened = stream.IsValid();
      if ( opened )
        stream << m_SymmetryPlane;
      // Close stands first in the condition so that it is called even if opening failed; both
      // results have to be good for the file to count as written.
      report( stream.Close() && opened, "symmetry plane parameters", m_SymmetryOutFileName );
    }

  if ( m_AlignedOutFile )
    report( this->WriteAligned( originalVolume ), "aligned image", m_AlignedOutFile );
  if ( m_MarkedOutFile )
    report( this->WriteMarkPlane( originalVolume ), "image with the marked plane", m_MarkedOutFile );
  if ( m_DifferenceOutFile )
    report( this->WriteDifference( originalVolume ), "difference image", m_DifferenceOutFile );
  if ( m_MirrorOutFile )
    report( this->WriteMirror( originalVolume ), "mirror image", m_MirrorOutFile );

  if ( m_WriteXformPath )
    {
      const SmartPointer<AffineXform> alignment( m_SymmetryPlane.GetAlignmentXform( 0 ) );
      report( XformIO::Write( alignment, m_WriteXformPath ), "alignment transformation", m_WriteXformPath );
    }

  return written ? 0 : 1;
}

// The vector is input and output at once: each level starts from what the coarser one found, so a
// rough plane is located on few voxels and then refined. The levels must therefore run from coarse
// to fine.
void
ImageSymmetryPlaneCommandLineBase::Search( const UniformVolume::SmartPtr& volume, Functional::ParameterVectorType& parameters )
{
  {
    // The enclosing block ends the lifetime of the optimiser and the progress display before the
    // result is printed below.
    BestNeighbourOptimizer optimizer( 0.5 );
    ProgressConsole progressIndicator( "Symmetry Plane Computation" );
    Progress::Begin( 0, m_Levels, 1, "Symmetry Plane Computation" );

    for ( int level = 0; level < m_Levels; ++level )
      {
        UniformVolume::SmartPtr levelVolume;
        if ( level < m_Levels - 1 )
          {
            // The exponent falls by one per level and reaches 0 on the last resampled one, whose
            // voxel size is then m_Sampling itself. With 4 levels and --sampling 1.5, the sizes
            // are 6, 3 and 1.5 mm.
            const double voxelSize = m_Sampling * std::pow( 2.0, m_Levels - level - 2 );
            DebugOutput( 1 ).GetStream().printf( "Entering level %d out of %d (%.2f mm voxel size)\n", level + 1, m_Levels, voxelSize );
            levelVolume = UniformVolume::SmartPtr( volume->GetResampled( voxelSize, false ) );
          }
        else
          {
            DebugOutput( 1 ).GetStream().printf( "Entering level %d out of %d (original voxel size)\n", level + 1, m_Levels );
            // The last level takes the image as it is, so m_Sampling has no influence here.
            levelVolume = volume;
          }

        ImageSymmetryPlaneFunctionalBase::SmartPtr functional;
        if ( m_MinValueSet || m_MaxValueSet )
          {
            // Starting from the range of this level's own data means that a bound the user left
            // out clips nothing: data from 0 to 255 with --min-value 10 alone gives 10 to 255.
            Types::Range<double> valueRange = levelVolume->GetData()->GetRange();
            if ( m_MinValueSet )
              valueRange.m_LowerBound = m_MinValue;
            if ( m_MaxValueSet )
              valueRange.m_UpperBound = m_MaxValue;
            functional = this->CreateFunctional( levelVolume, valueRange );
          }
        else
          {
            functional = this->CreateFunctional( levelVolume );
          }

        // Each level has a new functional, so the setting has to be applied again before
        // optimising.
        functional->SetFixOffset( m_FixOffset );
        optimizer.SetFunctional( functional );
        // Exploration and final step shrink together, keeping the ratio m_Accuracy. With 4 levels
        // and an accuracy of 0.1 they are 8 and 0.8, then 4 and 0.4, 2 and 0.2, and finally 1 and
        // 0.1 on the original image.
        const double exploration = std::pow( 2.0, m_Levels - level - 1 );
        optimizer.Optimize( parameters, exploration, m_Accuracy * exploration );

        Progress::SetProgress( level );
      }

    Progress::Done();
  }
  DebugOutput( 1 ).GetStream().printf( "rho=%f, theta=%f, phi=%f\n", parameters[0], parameters[1], parameters[2] );
}

// The enum values cannot serve as axis numbers because they run the other way: axial is 0, but its
// plane is perpendicular to axis 2. The default branch has to agree with the one that picks the
// initial angles, which is sagittal as well.
unsigned char
ImageSymmetryPlaneCommandLineBase::GetAlignmentAxis() const
{
  switch ( m_InitialPlane )
    {
    case INITIAL_PLANE_AXIAL:
      return 2;
    case INITIAL_PLANE_CORONAL:
      return 1;
    case INITIAL_PLANE_SAGITTAL:
    default:
      return 0;
    }
}

// Works backwards from the output grid: the alignment transformation carries each output voxel to
// a position in the input, where a value is interpolated. Every output voxel is thus set exactly
// once, whereas pushing input voxels forward could leave holes.
bool
ImageSymmetryPlaneCommandLineBase::WriteAligned( const UniformVolume::SmartConstPtr& volume ) const
{
  const TypedArray& originalData = *volume->GetData();
  const TypedArray::SmartPtr data = TypedArray::Create( originalData.GetType(), originalData.GetDataSize() );
  if ( m_PadOutValueSet )
    data->SetPaddingValue( m_PadOutValue );
  const UniformVolume::SmartPtr aligned = volume->CloneGrid();
  aligned->SetData( data );

  const double maxData = originalData.GetRange().m_UpperBound;
  const SmartPointer<AffineXform> alignment( m_SymmetryPlane.GetAlignmentXform( this->GetAlignmentAxis() ) );
  const UniformVolumeInterpolatorBase::SmartPtr interpolator = ReformatVolume::CreateInterpolator( m_Interpolation, volume );

  const DataGrid::IndexType& dims = volume->GetDims();
  // r follows x, y and z with x running fastest, which has to match the storage order of the data.
  // With 10 by 10 voxels per slice, x = 3, y = 2, z = 1 is element 123.
  size_t r = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++r )
        {
          // Has no usable content when GetDataAt returns false, so that branch must not read it
          // and stores padding instead.
          double value;
          if ( interpolator->GetDataAt( alignment->Apply( volume->GetGridLocation( x, y, z ) ), value ) )
            data->Set( ( m_MarkPlaneAligned && x == dims[0] / 2 ) ? 2 * maxData : value, r );
          else
            data->SetPaddingAt( r );
        }

  return VolumeIO::Write( *aligned, m_AlignedOutFile );
}

// Draws into a clone of the data, because the caller passes the same volume to the other writers
// and it must stay unmarked.
bool
ImageSymmetryPlaneCommandLineBase::WriteMarkPlane( const UniformVolume::SmartConstPtr& volume ) const
{
  const UniformVolume::SmartPtr marked = volume->CloneGrid();
  marked->SetData( volume->GetData()->Clone() );

  const DataGrid::IndexType& dims = volume->GetDims();
  size_t r = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      {
        // Starts afresh in each row, so the end of one row is not compared with the start of the
        // next. The first voxel has no predecessor and is left alone by the x != 0 test. Sides of
        // -1, -1, 1, 1 mark x = 2 only.
        int previousSide = 0;
        for ( long long x = 0; x < dims[0]; ++x, ++r )
          {
            const int side = m_SymmetryPlane.GetWhichSide( volume->GetGridLocation( x, y, z ) );
            if ( side != previousSide && x != 0 )
              marked->GetData()->Set( m_MarkPlaneValue, r );
            previousSide = side;
          }
      }

  return VolumeIO::Write( *marked, m_MarkedOutFile );
}

// Each voxel is compared with the interpolated value at its mirror position. A voxel of 100 whose
// mirror position reads 130 gives 30, and so does the reverse.
bool
ImageSymmetryPlaneCommandLineBase::WriteDifference( const UniformVolume::SmartConstPtr& volume ) const
{
  const TypedArray& originalData = *volume->GetData();
  const TypedArray::SmartPtr data = TypedArray::Create( GetSignedDataType( originalData.GetType() ), originalData.GetDataSize() );
  const UniformVolume::SmartPtr difference = volume->CloneGrid();
  difference->SetData( data );

  const UniformVolumeInterpolatorBase::SmartPtr interpolator = ReformatVolume::CreateInterpolator( m_Interpolation, volume );
  const DataGrid::IndexType& dims = volume->GetDims();
  size_t r = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++r )
        {
          double value, mirrorValue;
          // A voxel with no value of its own has nothing to compare and becomes padding. The
          // continue still advances r, since the increment sits in the loop header.
          if ( !originalData.Get( value, r ) )
            {
              data->SetPaddingAt( r );
              continue;
            }
          UniformVolume::CoordinateVectorType location = volume->GetGridLocation( x, y, z );
          m_SymmetryPlane.MirrorInPlace( location );
          if ( interpolator->GetDataAt( location, mirrorValue ) )
            data->Set( std::fabs( value - mirrorValue ), r );
          else
            data->SetPaddingAt( r );
        }

  return VolumeIO::Write( *difference, m_DifferenceOutFile );
}

// A reflection is its own inverse, so the operation that sends an input point to its mirror image
// also finds, for an output voxel, the input point to sample.
bool
ImageSymmetryPlaneCommandLineBase::WriteMirror( const UniformVolume::SmartConstPtr& volume ) const
{
  const TypedArray& originalData = *volume->GetData();
  const TypedArray::SmartPtr data = TypedArray::Create( originalData.GetType(), originalData.GetDataSize() );

  const UniformVolumeInterpolatorBase::SmartPtr interpolator = ReformatVolume::CreateInterpolator( m_Interpolation, volume );
  const DataGrid::IndexType& dims = volume->GetDims();
  size_t r = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++r )
        {
          UniformVolume::CoordinateVectorType location = volume->GetGridLocation( x, y, z );
          m_SymmetryPlane.MirrorInPlace( location );
          double value;
          // Near the borders the mirrored position can fall outside the image when the plane is
          // oblique or off centre; there is no source value then.
          if ( interpolator->GetDataAt( location, value ) )
            data->Set( value, r );
          else
            data->SetPaddingAt( r );
        }

  const UniformVolume::SmartPtr mirror = volume->CloneGrid();
  mirror->SetData( data );
  return VolumeIO::Write( *mirror, m_MirrorOutFile );
}

} // namespace plix
