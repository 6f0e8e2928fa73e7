#pragma once

#include <base/numerics/Units.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace plix
{

/// Sampled, truncated Gaussian kernels for separable smoothing.
///
/// A half kernel h[0..r] holds the weight of the centre sample and then the weight of both samples at each distance
/// 1 .. r. The weights are samples of the normalised density, exp(-(i / sigma)^2 / 2) / (sqrt(2 pi) sigma), not
/// rescaled to sum to 1: the filtering normalises by the weights it uses.
template <class TFloat = double> class GaussianKernel
{
public:
  /// The distance at which normFactor exp(-d^2 / (2 sigma^2)) falls to maxError; 0 when the peak normFactor does
  /// not exceed maxError.
  static TFloat GetRadius( const Units::GaussianSigma& sigma, const TFloat normFactor, const TFloat maxError )
  {
    if ( normFactor <= maxError )
      return 0;
    return sigma.Value() * std::sqrt( -2.0 * std::log( maxError / normFactor ) );
  }

  /// The half kernel of a sigma in samples. Its radius is the distance where the density falls to maxError, an
  /// absolute bound on the weights: r = 2 for sigma 1, r = 10 for sigma 5 at maxError 0.01. That bound cuts wide
  /// kernels ever shorter (at sigma 40 and above it would leave the centre tap alone and so not smooth at all); where
  /// it would keep less than two sigmas, the kernel instead reaches to where the density falls to maxError times its
  /// peak, about three sigmas at 0.01, so that wide kernels smooth with close to their full variance.
  ///
  /// Taps beyond maxLength - 1 are left out (a caller filtering lines of n samples needs no more than n weights).
  /// A sigma of 0 gives the single tap 1 (no smoothing); a negative sigma, or a maxError that is not positive,
  /// throws plix::Exception.
  static std::vector<TFloat> GetHalfKernel( const Units::GaussianSigma& sigma, const TFloat maxError,
                                            const size_t maxLength = std::numeric_limits<size_t>::max() )
  {
    if ( !( sigma.Value() >= 0 ) || !std::isfinite( sigma.Value() ) )
      throw Exception( "GaussianKernel: the kernel width must be a finite number of 0 or more, got sigma "
                       + std::to_string( sigma.Value() ) );
    if ( !( maxError > 0 ) )
      throw Exception( "GaussianKernel: the truncation error bound must be positive, got " + std::to_string( maxError ) );
    if ( sigma.Value() == 0 )
      return std::vector<TFloat>( 1, 1 );

    const TFloat normFactor = 1.0 / ( 2.5066282746310002 * sigma.Value() );
    TFloat radius = GetRadius( sigma, normFactor, maxError );
    if ( ( radius < 2 * sigma.Value() ) && ( maxError < 1 ) )
      radius = sigma.Value() * std::sqrt( -2.0 * std::log( maxError ) );

    const TFloat wanted = std::floor( radius ) + 1;
    const size_t length = std::max<size_t>( 1, ( wanted < static_cast<TFloat>( maxLength ) ) ? static_cast<size_t>( wanted ) : maxLength );
    std::vector<TFloat> halfKernel( length );
    for ( size_t i = 0; i < length; ++i )
      {
        const TFloat distance = i / sigma.Value();
        halfKernel[i] = normFactor * std::exp( -distance * distance / 2 );
      }
    return halfKernel;
  }
};

} // namespace plix
