#pragma once

#include <base/filter/FilterMaskPixel.h>

#include <base/numerics/FixedVector.h>
#include <base/numerics/Units.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace plix
{

/// The neighbours of a voxel within a sphere of given radius in world units, each with a spatial weight: the
/// shared neighbourhood of the masked and intensity-consistent filters (FilterVolume).
///
/// The neighbours are the integer offsets whose physical length (offset times spacing) is strictly below the
/// radius, enumerated with x fastest, then y, then z. The centre belongs to the mask whenever the radius is
/// positive; a radius of 0 gives an empty mask.
template <int DIM> class FilterMask : public std::vector<FilterMaskPixel<DIM>>
{
public:
  static_assert( DIM == 3, "filter masks are built for volumes" );

  typedef FilterMaskPixel<DIM> PixelType;
  typedef FixedVector<DIM, double> SpaceVectorType;

  /// Gaussian weight of a physical offset r: exp(-|r|^2 / (2 sigma^2)) / (sqrt(2 pi) sigma).
  class Gaussian
  {
  public:
    explicit Gaussian( const Units::GaussianSigma& sigma )
        : m_InverseSigma( 1.0 / sigma.Value() ), m_NormFactor( 1.0 / ( std::sqrt( 2.0 * Units::UnitBase::Pi() ) * sigma.Value() ) )
    {}

    double operator()( const SpaceVectorType& r ) const
    {
      return m_NormFactor * std::exp( -r.SumOfSquares() * m_InverseSigma * m_InverseSigma / 2 );
    }

  private:
    double m_InverseSigma;
    double m_NormFactor;
  };

  /// The mask for a grid of the given dims and spacing. Offsets of a grid dimension or more along an axis, which
  /// reach no voxel of the grid from any other, are left out: a radius far beyond the grid costs no more than
  /// one that spans it. Throws plix::Exception for a radius that is negative or not finite.
  template <class TWeightingFunction>
  FilterMask( const FixedVector<DIM, long long>& dims, const SpaceVectorType& delta, const double radius, const TWeightingFunction& weight )
  {
    if ( !( radius >= 0 ) || !std::isfinite( radius ) )
      throw Exception( "FilterMask: the radius must be finite and not negative, got " + std::to_string( radius ) );

    long long width[DIM];
    for ( int axis = 0; axis < DIM; ++axis )
      {
        const double steps = std::floor( radius / delta[axis] ) + 1;
        width[axis] = ( steps < static_cast<double>( dims[axis] ) ) ? static_cast<long long>( std::max( 0.0, steps ) ) : dims[axis] - 1;
      }

    for ( long long z = -width[2]; z <= width[2]; ++z )
      for ( long long y = -width[1]; y <= width[1]; ++y )
        for ( long long x = -width[0]; x <= width[0]; ++x )
          {
            SpaceVectorType r;
            r[0] = x * delta[0];
            r[1] = y * delta[1];
            r[2] = z * delta[2];
            if ( r.RootSumOfSquares() < radius )
              {
                typename PixelType::LocationType location;
                location[0] = static_cast<int>( x );
                location[1] = static_cast<int>( y );
                location[2] = static_cast<int>( z );
                this->push_back( PixelType( location, x + dims[0] * ( y + dims[1] * z ), weight( r ) ) );
              }
          }
  }
};

} // namespace plix
