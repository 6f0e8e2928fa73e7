#pragma once

namespace plix
{

/// Unit-tagged numbers, so that call sites cannot mix up degrees, radians and kernel widths.
namespace Units
{

/// One plain number; the derived classes only say what it means.
class UnitBase
{
public:
  explicit UnitBase( const double value ) : m_Value( value ) {}

  double Value() const { return m_Value; }

  static constexpr double Pi() { return 3.141592653589793; }

private:
  double m_Value;
};

class Radians;

/// An angle in degrees.
class Degrees : public UnitBase
{
public:
  explicit Degrees( const double value ) : UnitBase( value ) {}

  /// Conversion from radians; implicit so that either unit can be passed where an angle is expected.
  Degrees( const Radians& radians );
};

/// An angle in radians.
class Radians : public UnitBase
{
public:
  explicit Radians( const double value ) : UnitBase( value ) {}

  /// Conversion from degrees; implicit so that either unit can be passed where an angle is expected.
  Radians( const Degrees& degrees ) : UnitBase( degrees.Value() * ( Pi() / 180 ) ) {}

  Radians operator-() const { return Radians( -this->Value() ); }
};

inline Degrees::Degrees( const Radians& radians ) : UnitBase( radians.Value() / ( Pi() / 180 ) ) {}

inline Radians
operator*( const double factor, const Radians& angle )
{
  return Radians( factor * angle.Value() );
}

/// Width of a Gaussian kernel: its standard deviation in world units.
class GaussianSigma : public UnitBase
{
public:
  explicit GaussianSigma( const double value ) : UnitBase( value ) {}
};

inline GaussianSigma
operator-( const GaussianSigma& lhs, const GaussianSigma& rhs )
{
  return GaussianSigma( lhs.Value() - rhs.Value() );
}

inline GaussianSigma
operator/( const GaussianSigma& sigma, const double divisor )
{
  return GaussianSigma( sigma.Value() / divisor );
}

inline bool
operator<( const GaussianSigma& lhs, const GaussianSigma& rhs )
{
  return lhs.Value() < rhs.Value();
}

} // namespace Units

} // namespace plix
