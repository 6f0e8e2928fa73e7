#pragma once

#include <base/numerics/Histogram.h>

#include <algorithm>
#include <cmath>

namespace plix
{

/// Histogram with logarithmically spaced bins: low values spread over many bins, high values compressed into few.
template <class T> class LogHistogram : public Histogram<T>
{
public:
  typedef LogHistogram<T> Self;
  typedef Histogram<T> Superclass;
  typedef SmartPointer<Self> SmartPtr;

  explicit LogHistogram( const size_t numberOfBins = 0 )
      : Superclass( numberOfBins ), m_LogNumBins( std::log( static_cast<double>( numberOfBins ) ) )
  {}

  ~LogHistogram() override = default;

  void Resize( const size_t numberOfBins, const bool reset = true ) override
  {
    this->Superclass::Resize( numberOfBins, reset );
    m_LogNumBins = std::log( static_cast<double>( numberOfBins ) );
  }

  /// (bins - 1) * ln (1 + linear position) / ln bins, the quotient clamped to [0, 1].
  double ValueToBinFractional( const double value ) const override
  {
    const double linear = this->Superclass::ValueToBinFractional( value );
    const double relative = std::max( 0.0, std::min( 1.0, std::log( 1 + linear ) / m_LogNumBins ) );
    return ( this->m_Bins.size() - 1 ) * relative;
  }

  size_t ValueToBin( const double value ) const override { return static_cast<size_t>( this->Self::ValueToBinFractional( value ) ); }

  /// Linear centre of the linear bin that a logarithmic bin starts at.
  double BinToValue( const size_t bin ) const override
  {
    const double linearBin = std::exp( bin / static_cast<double>( this->m_Bins.size() - 1 ) * m_LogNumBins ) - 1;
    return this->Superclass::BinToValue( static_cast<size_t>( linearBin ) );
  }

  Types::Range<double> GetRangeBin( const size_t bin ) const override
  {
    return Types::Range<double>( this->BinToValue( bin ), this->BinToValue( bin + 1 ) );
  }

  Self* CloneVirtual() const override { return new Self( *this ); }

private:
  double m_LogNumBins;
};

} // namespace plix
