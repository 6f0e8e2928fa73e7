// A brain image pair with a known deformation, and the error of a recovered transformation against it; shared by
// `make demo` and the registration benchmark.
//
//   plix_brainpair make REFERENCE OUTDIR [AMPLITUDE]
//       writes OUTDIR/floating.nii (the reference deformed by a smooth random B-spline displacement on a 40 mm grid,
//       about AMPLITUDE mm per coordinate (default 3.5), on top of a small affine transformation) and OUTDIR/truth.xform
//       (the known transformation U from floating to reference coordinates: floating(y) = reference(U(y))).
//   plix_brainpair error REFERENCE OUTDIR [RESULT]
//       prints the mean and 95th percentile of |T(U(y)) - y| over the brain voxels y of the floating image, T being the
//       transformation read from RESULT (reference to floating, as a registration finds it) or the identity.

#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <base/filter/ReformatVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/ExitException.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{

int
BrainPairMake( const std::string& referencePath, const std::string& outDir, const double amplitude )
{
  const plix::UniformVolume::SmartPtr reference = plix::VolumeIO::ReadOriented( referencePath );

  plix::AffineXform affine;
  const plix::Xform::SpaceVectorType center = reference->GetCenterCropRegion();
  affine.SetCenter( center );
  affine.SetXlate( 1.5, -1.0, 2.0 );
  const double angles[3] = { 2.0, -1.5, 3.0 };
  affine.SetAngles( angles );
  affine.SetScales( 1.02, 0.98, 1.01 );

  const plix::SplineWarpXform::SmartPtr truth( new plix::SplineWarpXform( reference->m_Size, 40.0, &affine ) );
  std::mt19937 random( 20261217 );
  std::uniform_real_distribution<double> uniform( -amplitude, amplitude );
  for ( size_t i = 0; i < truth->ParamVectorDim(); ++i )
    truth->SetParameter( i, truth->GetParameter( i ) + uniform( random ) );

  plix::ReformatVolume reformat;
  reformat.SetInterpolation( plix::Interpolators::CUBIC );
  reformat.SetReferenceVolume( reference );
  reformat.SetFloatingVolume( reference );
  reformat.SetWarpXform( truth );
  // Where the warp reaches outside the reference the floating image shows background, as a scan would; left as
  // padding, those voxels would be written as the type's padding value (255 for bytes), a bright frame that the
  // registration would try to match.
  reformat.SetPaddingValue( 0 );
  reformat.SetUsePaddingValue( true );
  const plix::UniformVolume::SmartPtr floating = reformat.PlainReformat();
  floating->GetData()->ClearPaddingFlag();
  floating->CopyMetaInfo( *reference, "IMAGE_ORIENTATION_ORIGINAL" );

  plix::VolumeIO::Write( *floating, outDir + "/floating.nii" );
  return plix::XformIO::Write( truth.GetConstPtr(), outDir + "/truth.xform" ) ? 0 : 1;
}

int
BrainPairError( const std::string& referencePath, const std::string& outDir, const std::string& resultPath )
{
  const plix::UniformVolume::SmartPtr reference = plix::VolumeIO::ReadOriented( referencePath );
  const plix::Xform::SmartPtr truth = plix::XformIO::Read( outDir + "/truth.xform" );
  const plix::Xform::SmartPtr result
      = resultPath.empty() ? plix::Xform::SmartPtr( new plix::AffineXform ) : plix::XformIO::Read( resultPath );
  if ( !truth || !result )
    {
      fprintf( stderr, "ERROR: cannot read the known or the recovered transformation\n" );
      return 1;
    }

  // The brain of the floating image is where the reference, pulled through the known transformation, has data.
  const plix::TypedArray& data = *reference->GetData();
  std::vector<double> errors;
  const auto& dims = reference->m_Dims;
  for ( long long k = 0; k < dims[2]; k += 2 )
    for ( long long j = 0; j < dims[1]; j += 2 )
      for ( long long i = 0; i < dims[0]; i += 2 )
        {
          const plix::Xform::SpaceVectorType y = reference->GetGridLocation( i, j, k );
          const plix::Xform::SpaceVectorType x = truth->Apply( y );
          long long index[3];
          bool inside = true;
          for ( int axis = 0; axis < 3; ++axis )
            {
              index[axis] = std::llround( ( x[axis] - reference->m_Offset[axis] ) / reference->m_Delta[axis] );
              inside = inside && ( index[axis] >= 0 ) && ( index[axis] < dims[axis] );
            }
          double value = 0;
          if ( !inside || !data.Get( value, index[0] + dims[0] * ( index[1] + dims[1] * index[2] ) ) || !( value > 0 ) )
            continue;
          errors.push_back( ( result->Apply( x ) - y ).RootSumOfSquares() );
        }
  if ( errors.empty() )
    {
      fprintf( stderr, "ERROR: no brain voxel found\n" );
      return 1;
    }

  double sum = 0;
  for ( const double e : errors )
    sum += e;
  std::sort( errors.begin(), errors.end() );
  printf( "mean %.3f mm, 95th percentile %.3f mm over %zu brain voxels\n", sum / errors.size(), errors[errors.size() * 95 / 100],
          errors.size() );
  return 0;
}

int
BrainPairMain( const int argc, const char* argv[] )
{
  const std::string command = ( argc > 1 ) ? argv[1] : "";
  if ( ( command == "make" ) && ( argc >= 4 ) )
    return BrainPairMake( argv[2], argv[3], ( argc > 4 ) ? atof( argv[4] ) : 3.5 );
  if ( ( command == "error" ) && ( argc >= 4 ) )
    return BrainPairError( argv[2], argv[3], ( argc > 4 ) ? argv[4] : "" );
  fprintf( stderr, "usage: plix_brainpair make REFERENCE OUTDIR [AMPLITUDE] | error REFERENCE OUTDIR [RESULT]\n" );
  return 2;
}

} // namespace

int
main( const int argc, char* argv[] )
{
  try
    {
      return BrainPairMain( argc, const_cast<const char**>( argv ) );
    }
  catch ( const plix::ExitException& ex )
    {
      return ex.ExitCode();
    }
}
