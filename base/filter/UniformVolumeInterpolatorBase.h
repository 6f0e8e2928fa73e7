#pragma once

#include <base/image/UniformVolume.h>

#include <system/SmartPointer.h>

#include <algorithm>
#include <vector>

namespace plix
{

/// Value of a uniform volume's data at any location inside its grid.
///
/// The voxel values are copied once, as doubles, with missing values (padding) stored as positive infinity:
/// lookups then need neither a type dispatch nor a padding test per sample, and the volume may be released
/// after construction. Later changes of the volume are seen only after SetVolume. Lookups are const and may
/// run from any number of threads at once; SetVolume must not run concurrently with them.
class UniformVolumeInterpolatorBase
{
public:
  typedef UniformVolumeInterpolatorBase Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  explicit UniformVolumeInterpolatorBase( const UniformVolume& volume ) { this->SetVolume( volume ); }
  virtual ~UniformVolumeInterpolatorBase() = default;

  /// Copy the data, dimensions, spacing and offset of the volume; a volume without data reads as all missing.
  virtual void SetVolume( const UniformVolume& volume );

  /// The value at a grid-frame location, true when it can be interpolated. Only locations from the first grid
  /// plane of each axis up to its last plane can be.
  virtual bool GetDataAt( const UniformVolume::CoordinateVectorType& location, double& value ) const = 0;

  /// The value in the cell whose lower corner has the given grid index, at the fractions (each in [0, 1])
  /// inside it, without a range test; 0 when no sample with data contributes.
  virtual double GetDataDirect( const long long* gridIndex, const double* cellFraction ) const = 0;

  long long GetOffsetFromIndex( const long long i, const long long j, const long long k ) const { return i + j * m_NextJ + k * m_NextK; }

protected:
  /// The voxel values in grid order; +infinity where the volume has no value.
  std::vector<double> m_VolumeDataArray;

  long long m_VolumeDims[3];
  double m_VolumeDeltas[3];
  double m_VolumeOffset[3];

  /// Index steps between rows and between planes.
  long long m_NextJ;
  long long m_NextK;

  /// The cell holding a location and the fractions inside it, found as UniformVolume::FindVoxel finds it: a
  /// location on the last grid plane of an axis lies in the last cell with fraction 1, and one within
  /// UniformVolume::FirstPlaneTolerance outside the first or last plane lies on that plane. False before the
  /// first and beyond the last plane (also for locations that are not finite).
  bool FindCell( const UniformVolume::CoordinateVectorType& location, long long gridIndex[3], double cellFraction[3] ) const
  {
    for ( int axis = 0; axis < 3; ++axis )
      {
        const double scaled = ( location[axis] - m_VolumeOffset[axis] ) / m_VolumeDeltas[axis];
        // Compared as a double first, so that far-away locations never reach the integer conversion.
        if ( ( scaled >= 0 ) && ( scaled < static_cast<double>( m_VolumeDims[axis] - 1 ) ) )
          {
            gridIndex[axis] = static_cast<long long>( scaled );
            cellFraction[axis] = scaled - gridIndex[axis];
          }
        else if ( !UniformVolume::FindCellAtAxisEnd( scaled, m_VolumeDims[axis], gridIndex[axis], cellFraction[axis] ) )
          return false;
      }
    return true;
  }
};

} // namespace plix
