#pragma once

namespace plix
{

/// The uniform cubic B-spline basis on one control-point cell, as functions of the position t in [0, 1] inside
/// the cell. Function k weighs the k-th control point of the 4-wide support: 0 the one before the cell, 1 and 2 the
/// cell's ends, 3 the one after. Outside [0, 1] the same polynomials extrapolate.
class CubicSpline
{
  typedef double ( *Function )( double );

  static double Select( const Function ( &functions )[4], const int k, const double t )
  {
    return ( k >= 0 && k < 4 ) ? functions[k]( t ) : 0.0;
  }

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
    static constexpr Function functions[4] = { ApproxSpline0, ApproxSpline1, ApproxSpline2, ApproxSpline3 };
    return Select( functions, k, t );
  }

  static double DerivApproxSpline( const int k, const double t )
  {
    static constexpr Function functions[4] = { DerivApproxSpline0, DerivApproxSpline1, DerivApproxSpline2, DerivApproxSpline3 };
    return Select( functions, k, t );
  }

  static double SecondDerivApproxSpline( const int k, const double t )
  {
    static constexpr Function functions[4]
        = { SecondDerivApproxSpline0, SecondDerivApproxSpline1, SecondDerivApproxSpline2, SecondDerivApproxSpline3 };
    return Select( functions, k, t );
  }

  /// @name At a knot
  /// The values, first and second derivatives of the cubic B-spline at a knot, for the control points -1, 0, +1
  /// from it (the functions 0, 1, 2 at t = 0); the control points at +-2 contribute nothing there.
  ///@{
  static constexpr double KnotValues[3] = { 1.0 / 6, 2.0 / 3, 1.0 / 6 };
  static constexpr double KnotDerivatives[3] = { -0.5, 0, 0.5 };
  static constexpr double KnotSecondDerivatives[3] = { 1, -2, 1 };
  ///@}

  /// @name Interpolating cubic spline
  /// The Catmull-Rom basis over the four nodes around a cell, as functions of the position t inside the cell
  /// between nodes 1 and 2; function k weighs node k. Unlike the B-spline it passes through the node values: at
  /// t = 0 the weights are (0, 1, 0, 0).
  ///@{
  static double InterpSpline0( const double t ) { return 0.5 * ( t * ( t * ( 2 - t ) - 1 ) ); }
  static double InterpSpline1( const double t ) { return 0.5 * ( t * t * ( 3 * t - 5 ) ) + 1; }
  static double InterpSpline2( const double t ) { return 0.5 * ( t * ( t * ( 4 - 3 * t ) + 1 ) ); }
  static double InterpSpline3( const double t ) { return 0.5 * ( t * t * ( t - 1 ) ); }

  static double DerivInterpSpline0( const double t ) { return 0.5 * ( t * ( 4 - 3 * t ) - 1 ); }
  static double DerivInterpSpline1( const double t ) { return 0.5 * ( t * ( 9 * t - 10 ) ); }
  static double DerivInterpSpline2( const double t ) { return 0.5 * ( t * ( 8 - 9 * t ) + 1 ); }
  static double DerivInterpSpline3( const double t ) { return 0.5 * ( t * ( 3 * t - 2 ) ); }

  /// Function k of t; 0 for k outside 0..3.
  static double InterpSpline( const int k, const double t )
  {
    static constexpr Function functions[4] = { InterpSpline0, InterpSpline1, InterpSpline2, InterpSpline3 };
    return Select( functions, k, t );
  }

  static double DerivInterpSpline( const int k, const double t )
  {
    static constexpr Function functions[4] = { DerivInterpSpline0, DerivInterpSpline1, DerivInterpSpline2, DerivInterpSpline3 };
    return Select( functions, k, t );
  }
  ///@}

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
