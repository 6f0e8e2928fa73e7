#pragma once

#include <cstddef>
#include <vector>

namespace plix
{

class UniformVolume;

/// Per-axis overlaps between the grid-point boxes of a source and a target grid, for resampling by
/// overlap-weighted means.
///
/// The box of grid point t along an axis of spacing d and extent S reaches from max(0, (t - 1/2) d) to
/// min(S, (t + 1/2) d), measured from the grid's own offset: interior boxes have length d, the first and the last
/// are halves. Each target point lists the run of source points whose boxes overlap its box, with the length of
/// each overlap. One spare entry after the last target point holds zeros.
class VolumeGridToGridLookup
{
public:
  VolumeGridToGridLookup( const UniformVolume& fromGrid, const UniformVolume& toGrid );

  /// Number of source points overlapping target point t.
  int GetSourceCount( const int axis, const long long t ) const { return m_SourceCount[axis][t]; }

  /// Index of the first of these source points.
  long long GetFromIndex( const int axis, const long long t ) const { return m_FromIndex[axis][t]; }

  /// Overlap length of the k-th of these source points with the box of t.
  double GetWeight( const int axis, const long long t, const int k ) const { return m_Weight[axis][t][k]; }

  /// Length of the box of t.
  double GetLength( const int axis, const long long t ) const { return m_Length[axis][t]; }

private:
  std::vector<int> m_SourceCount[3];
  std::vector<long long> m_FromIndex[3];
  std::vector<std::vector<double>> m_Weight[3];
  std::vector<double> m_Length[3];
};

} // namespace plix
