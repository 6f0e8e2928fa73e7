#pragma once

#include <registration/multichannel/MultiChannelRegistrationFunctional.h>

#include <system/FlatCountMap.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plix
{

/// Mutual information between the joint reference channels and the joint floating channels, from sparse
/// multi-dimensional histograms.
///
/// Each channel value is quantised to NBitsPerChannel bits with factors fixed when the channel is added (its value
/// range maps onto 0 .. 2^NBitsPerChannel - 1; values beyond it are clamped to the end levels, a constant channel
/// gives level 0 throughout). The levels of all reference channels are packed into one key, channel c at bit
/// NBitsPerChannel * c, and those of the floating channels into another; the joint key puts the floating key above
/// the reference bits. Three flat hash maps count the reference, floating and joint keys, so memory grows with the
/// number of value combinations that occur, not with the number of possible ones, and a count changes without any
/// allocation once a record has seen its keys. As all channels must fit into one key, adding a channel beyond that
/// ends the program.
///
/// Each record keeps, per map, the sum of c ln c over its counts c in fixed point (units of 2^-44), updated with every
/// change of a count: the entropy ln N - sum / N then costs nothing to read, is exact for the counts whatever the order
/// in which samples were added, merged or removed, and so does not depend on the number of threads. Removing a sample
/// restores a record exactly, which lets the gradient undo its trial samples instead of copying records.
///
/// TDataType names the value type of the channel data the metric is meant for; the instances use float.
template <class TDataType, class TInterpolator, class THashKeyType = uint64_t, int NBitsPerChannel = 6>
class MultiChannelHistogramRegistrationFunctional : public MultiChannelRegistrationFunctional<TInterpolator>
{
public:
  typedef MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel> Self;
  typedef MultiChannelRegistrationFunctional<TInterpolator> Superclass;
  typedef typename Superclass::Vector3D Vector3D;
  typedef THashKeyType HashKeyType;
  typedef FlatCountMap<HashKeyType> HistogramType;

  // The map reserves the key with all bits set; packed levels never fill every bit of the key.
  static_assert( ( 8 * sizeof( HashKeyType ) ) % NBitsPerChannel != 0, "packed keys must leave the top bits of the key free" );

  /// A sum of c ln c terms in units of 2^-44; 128 bits hold any sum of 32-bit counts.
  typedef __int128 EntropySumType;

  /// The term c ln c of a count in units of 2^-44, rounded; 0 for counts of 1 and below.
  static EntropySumType EntropyTerm( const int count );

  /// The highest quantisation level.
  static constexpr HashKeyType MaximumLevel = ( HashKeyType( 1 ) << NBitsPerChannel ) - 1;

  /// The counts of one accumulation: filled by one task, merged, copied, and decreased again by removing samples.
  class MetricData
  {
  public:
    /// Gives the quantisation factors and the key shift.
    const Self* m_Parent = nullptr;

    HistogramType m_JointHistogram;
    HistogramType m_ReferenceHistogram;
    HistogramType m_FloatingHistogram;

    uint64_t m_TotalNumberOfSamples = 0;

    /// Per map, the sum of EntropyTerm over its counts.
    EntropySumType m_JointEntropySum = 0;
    EntropySumType m_ReferenceEntropySum = 0;
    EntropySumType m_FloatingEntropySum = 0;

    /// Removal undoes addition exactly.
    static constexpr bool ExactRemoval = true;

    MetricData() = default;

    /// Parent, counts and total.
    MetricData( const MetricData& other ) = default;

    /// Counts and total; the parent stays.
    MetricData& operator=( const MetricData& other )
    {
      m_JointHistogram = other.m_JointHistogram;
      m_ReferenceHistogram = other.m_ReferenceHistogram;
      m_FloatingHistogram = other.m_FloatingHistogram;
      m_TotalNumberOfSamples = other.m_TotalNumberOfSamples;
      m_JointEntropySum = other.m_JointEntropySum;
      m_ReferenceEntropySum = other.m_ReferenceEntropySum;
      m_FloatingEntropySum = other.m_FloatingEntropySum;
      return *this;
    }

    /// Binds the record to a functional and empties it.
    void Init( const Self* parent );

    /// Adds the sample (all reference values, then all floating values).
    MetricData& operator+=( const std::vector<double>& sample )
    {
      this->Add( sample.data() );
      return *this;
    }

    /// Removes a sample added before. A key whose count returns to 0 stays in its map.
    MetricData& operator-=( const std::vector<double>& sample )
    {
      this->Remove( sample.data() );
      return *this;
    }

    /// Adds every count of the other record, key by key.
    MetricData& operator+=( const MetricData& other );

    /// The same on a sample of the functional's channel count.
    void Add( const double* const sample ) { this->Count( sample, 1 ); }
    void Remove( const double* const sample ) { this->Count( sample, -1 ); }

    /// The metric of the record with the samples (one after the other) added, the record unchanged. The samples'
    /// counts are gathered per key first, so that the entropy term of a key changes once, not once per sample: the
    /// gradient's trials add many samples to a few keys with large counts. The value is exactly that of adding the
    /// samples one by one.
    double GetMetricWithSamples( const double* const samples, const size_t numberOfSamples );

  private:
    /// The counts a call of GetMetricWithSamples gathers; scratch, neither copied nor merged.
    HistogramType m_AddedJoint;
    HistogramType m_AddedReference;
    HistogramType m_AddedFloating;

    /// Adds change (+1 or -1) to the counts of the sample's keys and to the total.
    void Count( const double* const sample, const int change );

    /// The reference, floating and joint keys of a sample.
    void GetKeys( const double* const sample, HashKeyType& referenceKey, HashKeyType& floatingKey, HashKeyType& jointKey ) const;

    /// Adds change to one key's count and keeps the map's sum in step.
    static void ChangeCount( HistogramType& histogram, EntropySumType& sum, const HashKeyType key, const int change )
    {
      int& count = histogram[key];
      sum -= EntropyTerm( count );
      count += change;
      sum += EntropyTerm( count );
    }
  };

  void ClearAllChannels() override;

  /// Fixes the channel's quantisation factors from its value range, then adds it. Ends the program with exit code 1
  /// when the channels no longer fit into one key.
  void AddReferenceChannel( SmartPointer<UniformVolume>& channel ) override;
  void AddFloatingChannel( SmartPointer<UniformVolume>& channel ) override;

  /// Adds the sample at a reference voxel and a floating location to the record, unless it is dropped.
  virtual void ContinueMetric( MetricData& data, const size_t referenceIndex, const Vector3D& floatingLocation );

  /// Mutual information (or its normalised form) of the record; the most negative float for an empty record.
  virtual double GetMetric( const MetricData& data ) const;

  /// The same from a sample count and the three sums of entropy terms.
  double GetMetricOfSums( const uint64_t numberOfSamples, const EntropySumType referenceSum, const EntropySumType floatingSum,
                          const EntropySumType jointSum ) const;

  /// The quantisation level of a value: clamped to 0 .. MaximumLevel, 0 when the position is not a number.
  static HashKeyType Quantise( const double value, const float scale, const float offset )
  {
    const double level = static_cast<double>( scale ) * value + static_cast<double>( offset );
    if ( !( level > 0 ) )
      return 0;
    if ( level >= static_cast<double>( MaximumLevel ) )
      return MaximumLevel;
    return static_cast<HashKeyType>( level );
  }

protected:
  MetricData m_MetricData;

  /// Per channel of a side: level = scale * value + offset.
  std::vector<float> m_ReferenceChannelScaling;
  std::vector<float> m_ReferenceChannelOffset;
  std::vector<float> m_FloatingChannelScaling;
  std::vector<float> m_FloatingChannelOffset;

  /// Bit position of the floating key in the joint key.
  uint64_t m_HashKeyShiftRef = 0;

private:
  /// Scale and offset that map the channel's value range onto the levels.
  static void GetQuantisation( const UniformVolume& channel, float& scale, float& offset );

  /// Ends the program when the channels do not fit into one key.
  void CheckChannelLimit() const;
};

extern template class MultiChannelHistogramRegistrationFunctional<float, MultiChannelLinearInterpolator>;
extern template class MultiChannelHistogramRegistrationFunctional<float, MultiChannelCubicInterpolator>;

} // namespace plix
