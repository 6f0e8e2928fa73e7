#pragma once

#include <base/numerics/HistogramBase.h>

#include <system/SmartPointer.h>

#include <cmath>
#include <vector>

namespace plix
{

/// One-dimensional histogram with bins of type T. The increments are inline because they run once per voxel.
template <class T> class Histogram : public HistogramBase
{
public:
  typedef Histogram<T> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef T BinType;

  /// Bin width 1, bounds 0, all bins 0.
  explicit Histogram( const size_t numberOfBins = 0 ) : m_Bins( numberOfBins, static_cast<T>( 0 ) ) {}

  ~Histogram() override = default;

  /// Change the number of bins (new ones 0); the geometry is kept and must be set again.
  virtual void Resize( const size_t numberOfBins, const bool reset = true );

  /// An independent copy of the same class.
  SmartPtr Clone() const;

  size_t GetNumberOfBins() const override { return m_Bins.size(); }

  size_t ValueToBin( const double value ) const override { return this->LinearValueToBin( value, m_Bins.size() ); }
  double ValueToBinFractional( const double value ) const override { return this->LinearValueToBinFractional( value, m_Bins.size() ); }

  void Reset();

  const T& operator[]( const size_t index ) const { return m_Bins[index]; }
  T& operator[]( const size_t index ) { return m_Bins[index]; }

  /// Sum of all bins.
  T SampleCount() const;

  /// First bin with the largest value.
  size_t GetMaximumBinIndex() const;
  T GetMaximumBinValue() const { return m_Bins[this->GetMaximumBinIndex()]; }

  /// -sum p ln p over the non-empty bins; not a number for an empty histogram.
  double GetEntropy() const;

  /// sum p ln (p / q) over the bins that are not empty here; an empty bin of the other histogram gives infinity.
  double GetKullbackLeiblerDivergence( const Self& other ) const;

  void Increment( const size_t bin ) { ++m_Bins[bin]; }

  /// The weight is converted to T first (truncated for integer bins).
  void Increment( const size_t bin, const double weight ) { m_Bins[bin] += static_cast<T>( weight ); }

  void Decrement( const size_t bin ) { --m_Bins[bin]; }
  void Decrement( const size_t bin, const double weight ) { m_Bins[bin] -= static_cast<T>( weight ); }

  /// Split one sample between the two bins around a fractional bin. Integer bins receive the whole unit in the lower bin.
  void IncrementFractional( const double bin )
  {
    const size_t index = static_cast<size_t>( bin );
    const T upperShare = static_cast<T>( bin - std::floor( bin ) );
    m_Bins[index] += static_cast<T>( 1 ) - upperShare;
    if ( bin < static_cast<double>( m_Bins.size() - 1 ) )
      m_Bins[index + 1] += upperShare;
  }

  void DecrementFractional( const double bin )
  {
    const size_t index = static_cast<size_t>( bin );
    const T upperShare = static_cast<T>( bin - std::floor( bin ) );
    m_Bins[index] -= static_cast<T>( 1 ) - upperShare;
    if ( bin < static_cast<double>( m_Bins.size() - 1 ) )
      m_Bins[index + 1] -= upperShare;
  }

  /// Add factor * kernel[i] to the bins at distance i (i < radius) on both sides; entries beyond the ends are dropped.
  void AddWeightedSymmetricKernel( const size_t bin, const size_t kernelRadius, const T* kernel, const T factor = 1 );

  /// As AddWeightedSymmetricKernel around a fractional bin, each kernel sample split linearly between two bins;
  /// a pair of bins that would reach beyond either end is dropped as a whole.
  void AddWeightedSymmetricKernelFractional( const double bin, const size_t kernelRadius, const T* kernel, const T factor = 1 );

  /// Bin-by-bin sum and difference; both histograms have the same number of bins.
  void AddHistogram( const Self& other );
  void RemoveHistogram( const Self& other );

  void ConvertToCumulative();

  /// Scale so the bins sum to the target (integer bins: product, then truncating division).
  /// An empty histogram is left as it is.
  void Normalize( const T normalizeTo = 1 );

  /// Scale so the largest bin becomes the target; a histogram whose largest bin is 0 is left as it is.
  void NormalizeMaximum( const T normalizeTo = 1 );

  /// Centre of the first bin at which the running sum reaches the fraction of all samples.
  double GetPercentile( const double percentile ) const;

  /// A new copy of the histogram's own class.
  virtual Self* CloneVirtual() const { return new Self( *this ); }

protected:
  std::vector<T> m_Bins;
};

extern template class Histogram<int>;
extern template class Histogram<unsigned int>;
extern template class Histogram<long>;
extern template class Histogram<long long>;
extern template class Histogram<float>;
extern template class Histogram<double>;

} // namespace plix
