// splatrecon: one volume reconstructed from a reference image and several co-registered images by forward
// volume injection.

#include <apps/Main.h>

#include <recon/VolumeInjectionReconstruction.h>

#include <registration/framework/OutputPathCheck.h>

#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/TransformChangeFromSpaceAffine.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/LibraryErrorReport.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

bool ExcludeFirstImage = false;

/// A later weight for the same pass replaces an earlier one; a negative pass number becomes a huge key, which
/// the check against the number of passes rejects.
std::map<uint64_t, float> PassWeights;

plix::UniformVolume::SmartPtr ReconGrid;
const char* ReconstructionGridPath = nullptr;

bool UseCropRegion = false;
plix::DataGrid::RegionType CropRegion;

bool VolumeInjectionIsotropic = false;
double VolumeInjectionSigma = 1.0;
int VolumeInjectionRadius = 0;

const char* OutputImagePath = "splatrecon.nii";
bool WriteImagesAsFloat = false;

std::vector<const char*> ImagePaths;
std::vector<const char*> XformPaths;

std::vector<plix::UniformVolume::SmartPtr> Images;
std::vector<plix::Xform::SmartPtr> Xforms;

void
CallbackSetPassWeight( const char* argument )
{
  int pass = 0;
  float weight = 0;
  if ( 2 == sscanf( argument, "%4d:%10f", &pass, &weight ) )
    {
      // Not a number would silently exclude the pass, an infinity make every pixel it reaches not a number.
      if ( !std::isfinite( weight ) )
        {
          plix::StdErr << "ERROR: pass weight '" << argument << "' (--pass-weight) must be a finite number\n";
          throw plix::ExitException( 1 );
        }
      PassWeights[static_cast<uint64_t>( static_cast<int64_t>( pass ) )] = weight;
      return;
    }

  plix::StdErr
      << "ERROR: pass weights must be given as 'pass:weight', where 'pass' is an integer and 'weight' is a number between 0 and 1.\n"
      << "       Parameter provided was '" << argument << "'\n";
  throw plix::ExitException( 1 );
}

void
CallbackCrop( const char* argument )
{
  int region[6];
  if ( 6 == sscanf( argument, "%6d,%6d,%6d,%6d,%6d,%6d", region, region + 1, region + 2, region + 3, region + 4, region + 5 ) )
    {
      UseCropRegion = true;
      for ( int axis = 0; axis < 3; ++axis )
        {
          CropRegion.From()[axis] = region[axis];
          CropRegion.To()[axis] = region[3 + axis];
        }
      return;
    }

  plix::StdErr << "ERROR: string '" << argument << "' does not describe a valid crop region\n";
  throw plix::ExitException( 1 );
}

void
CallbackReconGrid( const char* argument )
{
  int dims[3] = { 0, 0, 0 };
  float delta[3] = { 0, 0, 0 };
  float offset[3] = { 0, 0, 0 };
  const int fields = sscanf( argument, "%6d,%6d,%6d:%15f,%15f,%15f:%15f,%15f,%15f", dims, dims + 1, dims + 2, delta, delta + 1, delta + 2,
                             offset, offset + 1, offset + 2 );
  if ( fields != 6 && fields != 9 )
    {
      plix::StdErr << "ERROR: reconstruction volume definition must be int,int,int:float,float,float or "
                      "int,int,int:float,float,float:float,float,float\n";
      throw plix::ExitException( 1 );
    }

  long long numberOfPixels = 1;
  for ( int axis = 0; axis < 3; ++axis )
    {
      const bool sizeValid = std::isfinite( delta[axis] ) && delta[axis] > 0 && std::isfinite( offset[axis] );
      if ( dims[axis] < 1 || !sizeValid || __builtin_mul_overflow( numberOfPixels, static_cast<long long>( dims[axis] ), &numberOfPixels ) )
        {
          plix::StdErr << "ERROR: reconstruction grid '" << argument
                       << "' needs dimensions of at least 1 and finite pixel sizes larger than 0\n";
          throw plix::ExitException( 1 );
        }
    }

  plix::DataGrid::IndexType gridDims;
  for ( int axis = 0; axis < 3; ++axis )
    gridDims[axis] = dims[axis];
  ReconGrid = plix::UniformVolume::SmartPtr( new plix::UniformVolume( gridDims, delta[0], delta[1], delta[2] ) );
  for ( const char* key : { "SPACE", "SPACE_ORIGINAL", "IMAGE_ORIENTATION", "IMAGE_ORIENTATION_ORIGINAL" } )
    ReconGrid->SetMetaInfo( key, "RAS" );
  if ( fields == 9 )
    {
      plix::UniformVolume::CoordinateVectorType gridOffset;
      for ( int axis = 0; axis < 3; ++axis )
        gridOffset[axis] = offset[axis];
      ReconGrid->SetOffset( gridOffset );
    }
}

/// In the data type of the first pass image unless floating-point output was asked for; false when the image was
/// not written completely.
bool
WriteOutputImage( const plix::UniformVolume::SmartPtr& volume, const std::string& path )
{
  const plix::ScalarDataType inputType = Images[0]->GetData()->GetType();
  if ( !WriteImagesAsFloat && volume->GetData()->GetType() != inputType )
    {
      plix::UniformVolume::SmartPtr converted = volume->CloneGrid();
      converted->SetData( volume->GetData()->Convert( inputType ) );
      return plix::VolumeIO::Write( *converted, path );
    }
  return plix::VolumeIO::Write( *volume, path );
}

/// Declares the options and collects the positional arguments; false after a printed command-line error.
bool
ParseCommandLine( plix::CommandLine& cl, const int argc, const char* argv[] )
{
  typedef plix::CommandLine::Key Key;
  cl.SetProgramInfo( plix::CommandLine::PROGRAM_TITLE, "Volume injection" );
  cl.SetProgramInfo(
      plix::CommandLine::PROGRAM_DESCRIPTION,
      "Reconstruct a high-resolution volume from multiple co-registered (low-resolution) images using forward volume injection" );
  cl.SetProgramInfo( plix::CommandLine::PROGRAM_SYNTAX, "splatrecon [options] refImage xform0 inImage0 [xform1 inImage1 ...]" );

  cl.BeginGroup( "Input", "Input Options" );
  cl.AddSwitch( Key( 'x', "exclude-first-image" ), &ExcludeFirstImage, true,
                "Exclude first image from reconstruction as a separate registration target image" );
  cl.AddCallback( Key( 'W', "pass-weight" ), CallbackSetPassWeight, "Set contribution weight for a pass in the form 'pass:weight'" );
  cl.EndGroup();

  cl.BeginGroup( "Grid", "Reconstruction Grid Options" );
  cl.AddCallback( Key( "recon-grid" ), CallbackReconGrid,
                  "Define reconstruction grid as Nx,Ny,Nz:dX,dY,dZ[:Ox,Oy,Oz] (dims:pixel:offset)" );
  cl.AddOption( Key( 'R', "recon-grid-path" ), &ReconstructionGridPath,
                "Give path to grid that defines reconstructed image grid [including offset]" );
  cl.AddCallback( Key( "crop" ), CallbackCrop, "Crop reference to pixel region x0,y0,z0,x1,y1,z1" );
  cl.EndGroup();

  cl.BeginGroup( "Injection", "Volume Injection Options" );
  cl.AddSwitch( Key( "isotropic-injection" ), &VolumeInjectionIsotropic, true,
                "Use isotropic volume injection [default: scaled with pass image pixel size per dimension]" );
  cl.AddOption( Key( 'S', "injection-kernel-sigma" ), &VolumeInjectionSigma, "Gauss contribution" );
  cl.AddOption( Key( 'r', "injection-kernel-radius" ), &VolumeInjectionRadius, "Radius of affected pixels" );
  cl.EndGroup();

  cl.BeginGroup( "Output", "Output Options" );
  cl.AddOption( Key( 'o', "output" ), &OutputImagePath, "Output image path" );
  cl.AddSwitch( Key( 'F', "write-images-as-float" ), &WriteImagesAsFloat, true,
                "Write output images as floating point [default: same as input]" );
  cl.EndGroup();

  try
    {
      if ( !cl.Parse( argc, argv ) )
        return false;

      ImagePaths.push_back( cl.GetNext() );
      XformPaths.push_back( nullptr );

      // At least one pair; a trailing transformation path without its image is ignored.
      const char* xformPath = cl.GetNext();
      const char* imagePath = cl.GetNext();
      while ( xformPath && imagePath )
        {
          XformPaths.push_back( xformPath );
          ImagePaths.push_back( imagePath );
          xformPath = cl.GetNextOptional();
          imagePath = xformPath ? cl.GetNextOptional() : nullptr;
        }
    }
  catch ( const plix::CommandLine::Exception& ex )
    {
      plix::StdErr << ex << "\n";
      return false;
    }
  return true;
}

/// The kernel settings that have a meaning; a message and false otherwise.
bool
CheckInjectionSettings()
{
  if ( !( VolumeInjectionSigma > 0 ) || !std::isfinite( VolumeInjectionSigma ) )
    {
      plix::StdErr << "ERROR: injection kernel sigma must be a number larger than 0, not " << VolumeInjectionSigma << "\n";
      return false;
    }
  if ( VolumeInjectionRadius < 0 )
    {
      plix::StdErr << "ERROR: injection kernel radius must not be negative, not " << VolumeInjectionRadius << "\n";
      return false;
    }
  return true;
}

/// Whether an image holds at least one pixel value that is a finite number.
bool
HasFiniteValue( const plix::UniformVolume& image )
{
  const plix::TypedArray& data = *image.GetData();
  double value;
  for ( size_t offset = 0; offset < data.GetDataSize(); ++offset )
    if ( data.Get( value, offset ) && std::isfinite( value ) )
      return true;
  return false;
}

/// The weight of every pass. Refuses weights of passes that do not exist, weights that leave no pass to inject,
/// and a contributing pass without a single finite value, which would only be missing data.
bool
GetPassWeights( std::vector<double>& weights )
{
  weights.assign( Images.size(), 1.0 );
  for ( const auto& passWeight : PassWeights )
    {
      if ( passWeight.first >= Images.size() )
        {
          plix::StdErr << "ERROR: pass weight given for pass " << static_cast<long long>( passWeight.first ) << ", but there are only "
                       << Images.size() << " passes\n";
          return false;
        }
      weights[passWeight.first] = passWeight.second;
    }

  bool anyContributes = false;
  const size_t firstPassPath = ExcludeFirstImage ? 1 : 0;
  for ( size_t pass = 0; pass < Images.size(); ++pass )
    {
      if ( !( weights[pass] > 0 ) )
        continue;
      if ( !HasFiniteValue( *Images[pass] ) )
        {
          plix::StdErr << "ERROR: image " << ImagePaths[firstPassPath + pass] << " (pass " << pass
                       << ") has no pixel value that is a finite number; leave it out or give it --pass-weight " << pass << ":0\n";
          return false;
        }
      anyContributes = true;
    }
  if ( !anyContributes )
    {
      plix::StdErr << "ERROR: every pass has a weight of 0 or less (--pass-weight), so nothing would be injected; at least one weight "
                      "must be larger than 0\n";
      return false;
    }
  return true;
}

/// A radius that reaches beyond the reconstruction grid in every direction, from every grid pixel, cannot change
/// what the grid sees of it but costs with its cube (days for a radius of 100000); refused rather than cut, since
/// pass pixels beyond the grid would still count. In grid pixels, or in millimetres for isotropic injection.
bool
CheckInjectionRadius()
{
  double extent = 0;
  for ( int axis = 0; axis < 3; ++axis )
    extent = std::max( extent, ( ReconGrid->m_Dims[axis] - 1 ) * ( VolumeInjectionIsotropic ? ReconGrid->m_Delta[axis] : 1.0 ) );
  // Pixel sizes are decimal fractions that binary cannot hold exactly.
  const double largest = std::floor( extent + 1e-6 );
  if ( VolumeInjectionRadius <= largest )
    return true;

  plix::StdErr << "ERROR: injection kernel radius " << VolumeInjectionRadius
               << " (--injection-kernel-radius) reaches beyond the reconstruction grid in every direction; it can be at most "
               << static_cast<long long>( largest ) << ( VolumeInjectionIsotropic ? " mm with --isotropic-injection\n" : " pixels\n" );
  return false;
}

/// The transformation of one image, in the standard space; conversions of affine transformations stored in
/// another space take the reference grid as reference volume.
plix::Xform::SmartPtr
ReadTransformation( const char* path, const plix::UniformVolume& reference, const plix::UniformVolume& image )
{
  plix::Xform::SmartPtr xform( new plix::AffineXform );
  if ( path && strcmp( path, "--" ) )
    {
      try
        {
          xform = plix::XformIO::Read( path );
        }
      catch ( const plix::Exception& )
        {
          // A singular matrix, which the front end leaves to its callers.
          plix::StdErr << "ERROR: could not read transformation from " << path << "\n";
          throw plix::ExitException( 1 );
        }
      // The front end has said why it read nothing.
      if ( !xform )
        throw plix::ExitException( 1 );
    }

  plix::AffineXform::SmartPtr affine = plix::AffineXform::SmartPtr::DynamicCastFrom( xform );
  if ( affine && affine->GetMetaInfo( "SPACE" ) != "RAS" )
    {
      try
        {
          *affine = plix::TransformChangeFromSpaceAffine::InStandardSpace( *affine, reference, image );
        }
      catch ( const plix::AffineXform::MatrixType::SingularMatrixException& )
        {
          plix::StdErr << "ERROR: singular matrix encountered in plix::TransformChangeFromSpaceAffine constructor\n";
          throw plix::ExitException( 1 );
        }
    }
  return xform;
}

/// Grid placement relative to the first pass image: the grid's offset counts in that image's grid frame, and
/// the grid takes that image's axes and the physical position of that offset.
void
PlaceReconstructionGrid()
{
  if ( !ReconGrid )
    {
      ReconGrid = Images[0];
      return;
    }

  const plix::UniformVolume& first = *Images[0];
  const plix::UniformVolume::CoordinateVectorType q = plix::ComponentDivide( ReconGrid->m_Offset, first.m_Delta );
  ReconGrid->SetImageToPhysicalMatrix( first.GetImageToPhysicalMatrix() );
  const plix::UniformVolume::CoordinateVectorType origin = first.IndexToPhysical( q );
  for ( int axis = 0; axis < 3; ++axis )
    ReconGrid->m_IndexToPhysicalMatrix[3][axis] = origin[axis];
}

bool
CropReconstructionGrid()
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      if ( CropRegion.From()[axis] < 0 || CropRegion.From()[axis] >= CropRegion.To()[axis]
           || CropRegion.To()[axis] > ReconGrid->m_Dims[axis] )
        {
          plix::StdErr << "ERROR: crop region " << CropRegion.From()[0] << "," << CropRegion.From()[1] << "," << CropRegion.From()[2]
                       << " to " << CropRegion.To()[0] << "," << CropRegion.To()[1] << "," << CropRegion.To()[2]
                       << " does not lie within the reconstruction grid of " << ReconGrid->m_Dims[0] << "x" << ReconGrid->m_Dims[1] << "x"
                       << ReconGrid->m_Dims[2] << " pixels\n";
          return false;
        }
    }
  ReconGrid = ReconGrid->GetCroppedVolume( CropRegion );
  return true;
}

int
Run( const int argc, const char* argv[] )
{
  plix::CommandLine cl( plix::CommandLine::PROPERTY_NO_XML );
  if ( !ParseCommandLine( cl, argc, argv ) || !CheckInjectionSettings() )
    return 1;

  if ( ExcludeFirstImage )
    ReconstructionGridPath = ImagePaths[0];
  if ( ReconstructionGridPath )
    ReconGrid = plix::VolumeIO::ReadOriented( ReconstructionGridPath );

  const size_t firstPass = ExcludeFirstImage ? 1 : 0;
  for ( size_t idx = firstPass; idx < ImagePaths.size(); ++idx )
    Images.push_back( plix::VolumeIO::ReadOriented( ImagePaths[idx] ) );

  // The grid is the reference of every conversion out of another space, so a grid given by its size is placed
  // relative to the first image before any conversion; without a grid the first image becomes it. A grid read
  // from a file serves as read and is placed afterwards.
  if ( !ReconstructionGridPath )
    PlaceReconstructionGrid();
  for ( size_t idx = firstPass; idx < ImagePaths.size(); ++idx )
    Xforms.push_back( ReadTransformation( XformPaths[idx], *ReconGrid, *Images[idx - firstPass] ) );
  if ( ReconstructionGridPath )
    PlaceReconstructionGrid();
  if ( UseCropRegion && !CropReconstructionGrid() )
    return 1;

  std::vector<double> weights;
  if ( !GetPassWeights( weights ) || !CheckInjectionRadius()
       || !plix::OutputPathCheck::Prepare( { { "--output", OutputImagePath, plix::OutputPathCheck::KIND_IMAGE } } ) )
    return 1;

  plix::DebugOutput( 1 ).GetStream().printf(
      "Reconstruction grid: %dx%dx%d pixels, %fx%fx%f pixel size, offset=%f,%f,%f\n", static_cast<int>( ReconGrid->m_Dims[0] ),
      static_cast<int>( ReconGrid->m_Dims[1] ), static_cast<int>( ReconGrid->m_Dims[2] ), ReconGrid->m_Delta[0], ReconGrid->m_Delta[1],
      ReconGrid->m_Delta[2], ReconGrid->m_Offset[0], ReconGrid->m_Offset[1], ReconGrid->m_Offset[2] );

  plix::VolumeInjectionReconstruction recon( ReconGrid, Images );
  recon.SetTransformationsToPassImages( Xforms );

  for ( size_t pass = 0; pass < weights.size(); ++pass )
    recon.SetPassWeight( pass, weights[pass] );

  try
    {
      if ( VolumeInjectionIsotropic )
        recon.VolumeInjectionIsotropic( VolumeInjectionSigma, VolumeInjectionRadius );
      else
        recon.VolumeInjectionAnisotropic( VolumeInjectionSigma, VolumeInjectionRadius );
    }
  catch ( const plix::AffineXform::MatrixType::SingularMatrixException& )
    {
      plix::StdErr << "ERROR: singular coordinate transformation matrix encountered in volume injection function\n";
      throw plix::ExitException( 1 );
    }

  if ( !WriteOutputImage( recon.GetCorrectedImage(), OutputImagePath ) )
    {
      plix::StdErr << "ERROR: the reconstructed image was not written to " << OutputImagePath << " (--output)\n";
      return 1;
    }
  return 0;
}

} // namespace

int
doMain( const int argc, const char* argv[] )
{
  return plix::LibraryErrorReport::Run( [&] { return Run( argc, argv ); } );
}
