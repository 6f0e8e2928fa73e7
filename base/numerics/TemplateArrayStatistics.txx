// Summaries of TemplateArray: range, entropies, statistics and histograms. Included by TemplateArray.cpp so that
// every member is instantiated in one place.

namespace plix
{

template <class T>
template <class TVisitor>
void
TemplateArray<T>::ForEachNonPadding( TVisitor visit ) const
{
  if ( m_PaddingFlag )
    {
      const T paddingValue = m_PaddingValue;
      for ( size_t i = 0; i < m_DataSize; ++i )
        {
          if ( m_Data[i] != paddingValue )
            visit( m_Data[i] );
        }
    }
  else
    {
      for ( size_t i = 0; i < m_DataSize; ++i )
        visit( m_Data[i] );
    }
}

template <class T>
Types::Range<T>
TemplateArray<T>::GetRangeTemplate() const
{
  size_t idx = 0;
  while ( ( idx < m_DataSize ) && ( this->IsPaddingAt( idx ) || !MathUtil::IsFinite( m_Data[idx] ) ) )
    ++idx;

  if ( idx == m_DataSize )
    return Types::Range<T>( 0, 0 );

  Types::Range<T> range( m_Data[idx], m_Data[idx] );
  for ( ++idx; idx < m_DataSize; ++idx )
    {
      const T value = m_Data[idx];
      if ( this->IsPaddingAt( idx ) || !MathUtil::IsFinite( value ) )
        continue;
      range.m_LowerBound = std::min( range.m_LowerBound, value );
      range.m_UpperBound = std::max( range.m_UpperBound, value );
    }
  return range;
}

template <class T>
double
TemplateArray<T>::GetEntropy( const bool fractional, const int numberOfBins ) const
{
  // Qualified calls: the histograms are known to be linear, so the mapping is inline rather than virtual.
  if ( fractional )
    {
      Histogram<double> histogram( numberOfBins );
      histogram.SetRange( this->GetRange() );
      this->ForEachNonPadding(
          [&histogram]( const T v ) { histogram.IncrementFractional( histogram.Histogram<double>::ValueToBinFractional( v ) ); } );
      return histogram.GetEntropy();
    }

  Histogram<unsigned int> histogram( numberOfBins );
  histogram.SetRange( this->GetRange() );
  this->ForEachNonPadding( [&histogram]( const T v ) { histogram.Increment( histogram.Histogram<unsigned int>::ValueToBin( v ) ); } );
  return histogram.GetEntropy();
}

template <class T>
double
TemplateArray<T>::GetEntropy( Histogram<unsigned int>& histogram ) const
{
  histogram.Reset();
  VisitHistogramMapping( histogram, [this, &histogram]( const auto& mapping ) {
    this->ForEachNonPadding( [&]( const T v ) { histogram.Increment( mapping.ValueToBin( v ) ); } );
  } );
  return histogram.GetEntropy();
}

template <class T>
double
TemplateArray<T>::GetEntropy( Histogram<double>& histogram, const bool fractional ) const
{
  histogram.Reset();
  VisitHistogramMapping( histogram, [this, &histogram, fractional]( const auto& mapping ) {
    if ( fractional )
      this->ForEachNonPadding( [&]( const T v ) { histogram.IncrementFractional( mapping.ValueToBinFractional( v ) ); } );
    else
      this->ForEachNonPadding( [&]( const T v ) { histogram.Increment( mapping.ValueToBin( v ) ); } );
  } );
  return histogram.GetEntropy();
}

template <class T>
double
TemplateArray<T>::GetEntropy( Histogram<double>& histogram, const double* const kernel, const size_t kernelRadius ) const
{
  histogram.Reset();
  VisitHistogramMapping( histogram, [&]( const auto& mapping ) {
    this->ForEachNonPadding( [&]( const T v ) {
      histogram.AddWeightedSymmetricKernelFractional( mapping.ValueToBinFractional( v ), kernelRadius, kernel, 1.0 );
    } );
  } );
  return histogram.GetEntropy();
}

template <class T>
size_t
TemplateArray<T>::GetStatistics( double& mean, double& variance ) const
{
  size_t count = 0;
  double sum = 0, sumOfSquares = 0;
  this->ForEachNonPadding( [&]( const T v ) {
    ++count;
    sum += v;
    sumOfSquares += static_cast<double>( v ) * v;
  } );

  if ( count )
    {
      mean = sum / count;
      variance = ( sumOfSquares - 2 * mean * sum ) / count + mean * mean;
    }
  else
    {
      mean = variance = 0;
    }
  return count;
}

template <class T>
Histogram<unsigned int>::SmartPtr
TemplateArray<T>::GetHistogram( const unsigned int numberOfBins, const bool centeredBins ) const
{
  Histogram<unsigned int>::SmartPtr histogram( new Histogram<unsigned int>( numberOfBins ) );
  const Types::Range<double> range( this->GetRangeTemplate() );
  if ( centeredBins )
    histogram->SetRangeCentered( range );
  else
    histogram->SetRange( range );

  Histogram<unsigned int>& bins = *histogram;
  this->ForEachNonPadding( [&bins]( const T v ) { bins.Increment( bins.Histogram<unsigned int>::ValueToBin( v ) ); } );
  return histogram;
}

} // namespace plix
