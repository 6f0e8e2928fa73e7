#pragma once

#include <base/image/UniformVolume.h>

#include <system/CannotBeCopied.h>
#include <system/SmartPointer.h>
#include <system/ThreadParameters.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Exact Euclidean distance map of a volume: for every voxel the distance, in the world units of the volume's
/// spacing (which may differ per axis), to the nearest feature voxel, the features being chosen from the values
/// by flags. Optionally squared, or signed (the distance to the selection minus the distance to the rest).
///
/// The squared distances come from a scan along each row followed by the lower envelope of parabolas along y and
/// then along z, linear in the number of voxels. Planes and lines are shared out over the global worker pool,
/// each worker with its own scratch buffers; every line is computed the same way on any worker, so the map does
/// not depend on the number of workers.
///
/// Instantiated for float and double distances.
template <class TDistanceDataType> class UniformDistanceMap : private CannotBeCopied
{
public:
  typedef UniformDistanceMap<TDistanceDataType> Self;
  typedef TDistanceDataType DistanceDataType;

  /// Flags; the bits combine. Without any of the selection bits a voxel is selected when its value is not 0; of
  /// several selection bits, exact value takes precedence over threshold, and threshold over window. A voxel
  /// holding the padding value is never selected.
  enum
  {
    /// Distances of the selected voxels to the unselected ones (features are the unselected voxels), instead of
    /// the distances of the unselected voxels to the selection.
    DISTANCE_INSIDE = 1,
    /// Select the voxels whose value equals the given value.
    SELECT_EXACT_VALUE = 2,
    /// Select the voxels whose value lies within the window around the given value, ends included.
    SELECT_VALUE_WINDOW = 4,
    /// Select the voxels whose value is at least the given value.
    SELECT_THRESHOLD = 8,
    /// Distance to the selection minus distance to the rest: positive outside, negative on the selection (with
    /// DISTANCE_INSIDE the signs are reversed).
    DISTANCE_SIGNED = 16,
    /// Squared distances, without the square root.
    DISTANCE_SQUARED = 32
  };

  /// The squared distance of a voxel that no feature reaches: with no feature at all, every voxel keeps it.
  static constexpr DistanceDataType EDT_MAX_DISTANCE_SQUARED = static_cast<DistanceDataType>( 2147329548 );

  /// Compute the map. Throws plix::Exception for a volume without data.
  UniformDistanceMap( const UniformVolume& volume, const unsigned char flags = 0, const double value = 0, const double window = 0 );

  /// The map: the input's grid, geometry and meta information, with data of the distance type and no padding.
  UniformVolume::SmartPtr Get() { return m_DistanceMap; }

private:
  UniformVolume::SmartPtr m_DistanceMap;

  /// Per worker: the values and positions of the parabola sites of the line being transformed.
  std::vector<std::vector<DistanceDataType>> m_G;
  std::vector<std::vector<DistanceDataType>> m_H;

  /// Per worker: the lines of a plane or of a row of lines, each made contiguous.
  std::vector<std::vector<DistanceDataType>> m_Lines;

  /// The spacing of the volume being mapped.
  UniformVolume::CoordinateVectorType m_Delta;

  /// Whether the square roots are taken at the end of the transform.
  bool m_TakeSquareRoots = true;

  /// Replace the result volume by the unsigned map of the selection that the flags describe.
  void BuildDistanceMap( const UniformVolume& volume, const unsigned char flags, const double value, const double window );

  /// Squared distances in place: on entry every feature voxel holds a non-zero value and every other voxel 0.
  void ComputeEDT( DistanceDataType* const distance );

  /// The squared distances within one plane of the same layout.
  void ComputeEDT2D( DistanceDataType* const plane, std::vector<DistanceDataType>& gTemp, std::vector<DistanceDataType>& hTemp,
                     std::vector<DistanceDataType>& columns );

  /// The lower envelope of the parabolas of one line of squared distances (sites are the values other than the
  /// marker), evaluated along the line; false, with the line unchanged, when it has no site.
  static bool VoronoiEDT( DistanceDataType* const lpY, const int nSize, const DistanceDataType delta, std::vector<DistanceDataType>& gTemp,
                          std::vector<DistanceDataType>& hTemp );

  /// Parameters of a task of either phase.
  class ThreadParametersEDT : public ThreadParameters<Self>
  {
  public:
    DistanceDataType* m_Distance = nullptr;
  };

  /// Phase 1: planes task, task + tasks, ... in x and y.
  static void ComputeEDTThreadPhase1( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t );

  /// Phase 2: the lines along z through rows task, task + tasks, ... .
  static void ComputeEDTThreadPhase2( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t );
};

extern template class UniformDistanceMap<float>;
extern template class UniformDistanceMap<double>;

} // namespace plix
