#pragma once

#include <registration/groupwise/GroupwiseRegistrationArchive.h>
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>

#include <base/filter/ReformatVolume.h>
#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

#include <tests/common/ChildProcess.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// An affine groupwise archive at path over the given target files, with a template grid of dims pixels of the
/// given spacing from the origin, and the given affine transformations (identities when none).
inline void
CohortfitWriteArchive( const std::string& path, const std::vector<std::string>& targetPaths, const DataGrid::IndexType& dims,
                       const double spacing = 1.0, std::vector<AffineXform::SmartPtr> xforms = {} )
{
  GroupwiseRegistrationFunctionalXformTemplate<AffineXform> functional;
  GroupwiseRegistrationFunctionalBase::ImageVectorType images;
  for ( const std::string& target : targetPaths )
    {
      images.push_back( UniformVolume::SmartPtr( new UniformVolume( dims, spacing, spacing, spacing ) ) );
      images.back()->SetMetaInfo( "FILESYSTEM_PATH", target );
    }
  functional.SetTargetImages( images );
  functional.SetTemplateGrid( UniformVolume::SmartPtr( new UniformVolume( dims, spacing, spacing, spacing ) ) );
  if ( xforms.empty() )
    for ( size_t n = 0; n < targetPaths.size(); ++n )
      xforms.push_back( AffineXform::SmartPtr( new AffineXform ) );
  functional.SetXforms( xforms );

  ClassStreamOutput stream( path, ClassStreamOutput::CREATE_PLAIN );
  GroupwiseRegistrationArchive::Write( stream, functional );
  stream.Close();
}

/// The transformations of a groupwise archive written by cohortfit (path without ".gz"), in target order: successive
/// reads of the warp reader walk through the archive's warp sections.
inline std::vector<WarpXform::SmartPtr>
CohortfitReadWarps( const std::string& path )
{
  std::vector<WarpXform::SmartPtr> warps;
  ClassStreamInput stream( path );
  if ( !stream.IsValid() )
    return warps;
  for ( WarpXform::SmartPtr warp; stream >> warp, warp; )
    warps.push_back( warp );
  return warps;
}

/// A population with a known truth, made by tests/apps/fixtures/CohortfitPopulation.py from a real brain S: target i
/// is S(w_i(x)) with w_i(x) = z + s_i u_k(z), z = A_i^-1(x), and the archive starts every target from A_i with a
/// small rigid error.
class CohortfitPopulation
{
public:
  /// Writes the images (pixels of the given whole number of millimetres) and the truth into the directory and the
  /// affine archive "affine.xforms" beside them.
  CohortfitPopulation( const std::string& directory, const std::string& script, const int pixelSize = 3, const size_t targets = 6 )
      : m_Directory( directory )
  {
    const ChildResult result
        = RunChild( { "/usr/bin/python3", script, directory, std::to_string( pixelSize ), std::to_string( targets ) }, {}, 300 );
    if ( result.m_ExitCode != 0 )
      throw std::runtime_error( "population script failed:\n" + result.m_StdErr );

    std::ifstream truth( directory + "/truth.txt" );
    std::string line;
    std::vector<AffineXform::SmartPtr> initial;
    while ( std::getline( truth, line ) )
      {
        std::istringstream fields( line );
        std::string key;
        fields >> key;
        if ( key == "grid" )
          fields >> m_Dims[0] >> m_Dims[1] >> m_Dims[2] >> m_Spacing;
        else if ( key == "term" )
          {
            Term term;
            fields >> term.m_Field >> term.m_Component >> term.m_Amplitude >> term.m_Waves[0] >> term.m_Waves[1] >> term.m_Waves[2];
            m_Terms.push_back( term );
          }
        else if ( key == "target" )
          {
            Target target;
            int index;
            fields >> index >> target.m_Field >> target.m_Sign;
            m_Targets.push_back( target );
          }
        else if ( key == "exact" || key == "initial" )
          {
            double m[4][4];
            for ( int n = 0; n < 16; ++n )
              fields >> m[n / 4][n % 4];
            if ( key == "exact" )
              m_Targets.back().m_ExactInverse = AffineXform( m ).GetInverse();
            else
              initial.push_back( AffineXform::SmartPtr( new AffineXform( m ) ) );
          }
      }
    if ( m_Targets.size() != targets || initial.size() != targets || m_Terms.empty() )
      throw std::runtime_error( "incomplete truth file in " + directory );

    std::vector<std::string> paths;
    for ( size_t i = 0; i < m_Targets.size(); ++i )
      paths.push_back( directory + "/target" + std::to_string( i ) + ".nii" );
    CohortfitWriteArchive( directory + "/affine.xforms", paths, m_Dims, m_Spacing, initial );

    m_Template = VolumeIO::ReadOriented( directory + "/S.nii" );
    m_Mask = VolumeIO::ReadOriented( directory + "/mask.nii" );
    for ( const std::string& path : paths )
      m_TargetImages.push_back( VolumeIO::ReadOriented( path ) );
  }

  std::string GetArchive() const { return m_Directory + "/affine.xforms"; }
  size_t GetNumberOfTargets() const { return m_Targets.size(); }
  const UniformVolume& GetTemplate() const { return *m_Template; }

  /// w_i(x).
  Xform::SpaceVectorType TrueWarp( const size_t i, const Xform::SpaceVectorType& x ) const
  {
    const Target& target = m_Targets[i];
    const Xform::SpaceVectorType z = target.m_ExactInverse->Apply( x );
    Xform::SpaceVectorType w = z;
    for ( const Term& term : m_Terms )
      if ( term.m_Field == target.m_Field )
        {
          double product = term.m_Amplitude;
          for ( int axis = 0; axis < 3; ++axis )
            product *= std::sin( M_PI * term.m_Waves[axis] * z[axis] / ( ( m_Dims[axis] - 1 ) * m_Spacing ) );
          w[term.m_Component] += target.m_Sign * product;
        }
    return w;
  }

  /// Mean of |w_i(Phi_i(y)) - y| over the mask's template points and all targets.
  double CompositionError( const std::vector<WarpXform::SmartPtr>& warps ) const
  {
    double sum = 0;
    size_t count = 0;
    this->ForMask( [&]( const size_t, const Xform::SpaceVectorType& y ) {
      for ( size_t i = 0; i < warps.size(); ++i )
        {
          const Xform::SpaceVectorType d = this->TrueWarp( i, warps[i]->Apply( y ) ) - y;
          sum += std::sqrt( d[0] * d[0] + d[1] * d[1] + d[2] * d[2] );
          ++count;
        }
    } );
    return sum / count;
  }

  /// Mean over the mask of the per-pixel variance of the targets reformatted through the warps onto the template.
  double MeanVariance( const std::vector<WarpXform::SmartPtr>& warps ) const
  {
    std::vector<TypedArray::SmartPtr> reformatted;
    for ( size_t i = 0; i < warps.size(); ++i )
      {
        ReformatVolume reformat;
        reformat.SetReferenceVolume( m_Template );
        reformat.SetFloatingVolume( m_TargetImages[i] );
        reformat.SetWarpXform( warps[i] );
        reformatted.push_back( reformat.PlainReformat()->GetData() );
      }
    double sum = 0;
    size_t count = 0;
    this->ForMask( [&]( const size_t px, const Xform::SpaceVectorType& ) {
      double s = 0, ss = 0;
      for ( const TypedArray::SmartPtr& data : reformatted )
        {
          const double v = data->ValueAt( px, 0.0 );
          s += v;
          ss += v * v;
        }
      const double n = static_cast<double>( reformatted.size() );
      sum += ss / n - ( s / n ) * ( s / n );
      ++count;
    } );
    return sum / count;
  }

  /// Mean gradient magnitude (central differences) of an image on the template grid over the mask.
  double MeanGradient( const UniformVolume& image ) const
  {
    double sum = 0;
    size_t count = 0;
    const DataGrid::IndexType dims = image.GetDims();
    for ( long long k = 1; k + 1 < dims[2]; ++k )
      for ( long long j = 1; j + 1 < dims[1]; ++j )
        for ( long long i = 1; i + 1 < dims[0]; ++i )
          if ( m_Mask->GetDataAt( i, j, k ) > 0 )
            {
              const double gx = image.GetDataAt( i + 1, j, k ) - image.GetDataAt( i - 1, j, k );
              const double gy = image.GetDataAt( i, j + 1, k ) - image.GetDataAt( i, j - 1, k );
              const double gz = image.GetDataAt( i, j, k + 1 ) - image.GetDataAt( i, j, k - 1 );
              sum += std::sqrt( gx * gx + gy * gy + gz * gz ) / ( 2 * m_Spacing );
              ++count;
            }
    return sum / count;
  }

  /// Normalised cross-correlation of an image on the template grid with S over the mask.
  double CorrelationWithTemplate( const UniformVolume& image ) const
  {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    size_t n = 0;
    this->ForMask( [&]( const size_t px, const Xform::SpaceVectorType& ) {
      const double a = image.GetDataAt( px, 0.0 ), b = m_Template->GetDataAt( px, 0.0 );
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
      ++n;
    } );
    const double cov = sab / n - ( sa / n ) * ( sb / n );
    return cov / std::sqrt( ( saa / n - ( sa / n ) * ( sa / n ) ) * ( sbb / n - ( sb / n ) * ( sb / n ) ) );
  }

private:
  struct Term
  {
    int m_Field = 0;
    int m_Component = 0;
    double m_Amplitude = 0;
    int m_Waves[3] = { 1, 1, 1 };
  };

  struct Target
  {
    int m_Field = 0;
    int m_Sign = 1;
    AffineXform::SmartPtr m_ExactInverse;
  };

  template <class F> void ForMask( const F& f ) const
  {
    const DataGrid::IndexType dims = m_Mask->GetDims();
    for ( long long k = 0; k < dims[2]; ++k )
      for ( long long j = 0; j < dims[1]; ++j )
        for ( long long i = 0; i < dims[0]; ++i )
          {
            const size_t px = m_Mask->GetOffsetFromIndex( i, j, k );
            if ( m_Mask->GetDataAt( px, 0.0 ) > 0 )
              f( px, m_Template->GetGridLocation( i, j, k ) );
          }
  }

  std::string m_Directory;
  DataGrid::IndexType m_Dims;
  double m_Spacing = 1;
  std::vector<Term> m_Terms;
  std::vector<Target> m_Targets;
  UniformVolume::SmartPtr m_Template;
  UniformVolume::SmartPtr m_Mask;
  std::vector<UniformVolume::SmartPtr> m_TargetImages;
};

} // namespace Testing
} // namespace plix
