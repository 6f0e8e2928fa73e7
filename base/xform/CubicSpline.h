#pragma once

namespace plix
{

/// The uniform cubic B-spline basis on one control-point cell, as functions of the position t in [0, 1] inside
/// the cell. Function k weighs the k-th control point of the 4-wide support: 0 the one before the cell, 1 and 2 the
/// cell's ends, 3 the one after. Outside [0, 1] the same polynomials extrapolate.
class CubicSpline
{
public:
  static double ApproxSpline0( const double t ) { return ( 1 - t ) * ( 1 - t ) * ( 1 - t ) / 6; }
  static double ApproxSpline1( const double t ) { return ( 4 + t * t * ( 3 * t - 6 ) ) / 6; }
  static double ApproxSpline2( const double t ) { return ( 1 + t * ( 3 + t * ( 3 - 3 * t ) ) ) / 6; }
  static double ApproxSpline3( const double t ) { return t * t * t / 6; }

  static double DerivApproxSpline0( const double t ) { return -( 1 - t ) * ( 1 - t ) / 2; }
  static double DerivApproxSpline1( const double t ) { return 3 * t * t / 2 - 2 * t; }
  static double DerivApproxSpline2( const double t ) { return ( 1 + 2 * t - 3 * t * t ) / 2; }
  static double DerivApproxSpline3( const double t ) { return t * t / 2; }

  static double SecondDerivApproxSpline0( const double t ) { return 1 - t; }
  static double SecondDerivApproxSpline1( const double t ) { return 3 * t - 2; }
  static double SecondDerivApproxSpline2( const double t ) { return 1 - 3 * t; }
  static double SecondDerivApproxSpline3( const double t ) { return t; }

  /// Function k of t; 0 for k outside 0..3.
  static double ApproxSpline( const int k, const double t )
  {
    switch ( k )
      {
      case 0:
        return ApproxSpline0( t );
      case 1:
        return ApproxSpline1( t );
      case 2:
        return ApproxSpline2( t );
      case 3:
        return ApproxSpline3( t );
      default:
        return 0;
      }
  }

  static double DerivApproxSpline( const int k, const double t )
  {
    switch ( k )
      {
      case 0:
        return DerivApproxSpline0( t );
      case 1:
        return DerivApproxSpline1( t );
      case 2:
        return DerivApproxSpline2( t );
      case 3:
        return DerivApproxSpline3( t );
      default:
        return 0;
      }
  }

  static double SecondDerivApproxSpline( const int k, const double t )
  {
    switch ( k )
      {
      case 0:
        return SecondDerivApproxSpline0( t );
      case 1:
        return SecondDerivApproxSpline1( t );
      case 2:
        return SecondDerivApproxSpline2( t );
      case 3:
        return SecondDerivApproxSpline3( t );
      default:
        return 0;
      }
  }

  /// All four weights of t at once, in support order.
  static void ApproxSplineWeights( const double t, double ( &weights )[4] )
  {
    weights[0] = ApproxSpline0( t );
    weights[1] = ApproxSpline1( t );
    weights[2] = ApproxSpline2( t );
    weights[3] = ApproxSpline3( t );
  }

  static void DerivApproxSplineWeights( const double t, double ( &weights )[4] )
  {
    weights[0] = DerivApproxSpline0( t );
    weights[1] = DerivApproxSpline1( t );
    weights[2] = DerivApproxSpline2( t );
    weights[3] = DerivApproxSpline3( t );
  }

  static void SecondDerivApproxSplineWeights( const double t, double ( &weights )[4] )
  {
    weights[0] = SecondDerivApproxSpline0( t );
    weights[1] = SecondDerivApproxSpline1( t );
    weights[2] = SecondDerivApproxSpline2( t );
    weights[3] = SecondDerivApproxSpline3( t );
  }
};

} // namespace plix
