#pragma once

#include <io/operations/ImageOperation.h>

#include <map>

namespace plix
{

/// Replace voxel values by others, or make them padding.
///
/// The mapping text reads VAL0[,VAL1,...][:NEWVAL]; several such groups are joined with "+". Every value of a
/// group maps to its NEWVAL, or becomes padding when the group has none (or a NEWVAL that is not finite). A "+"
/// always ends a group. A value mapped again by a later group takes the later target. A group that cannot be
/// read is reported on the error console and dropped; the others still count. A value that is not a number
/// matches no voxel and is left out.
///
/// Voxels whose value is not mapped stay as they are, or with the exclusive flag become padding.
class ImageOperationMapValues : public ImageOperation
{
public:
  ImageOperationMapValues( const char* mapping, const bool exclusive = false );

  ~ImageOperationMapValues() override = default;

  /// Maps the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creators with the mapping text: unmapped voxels kept, or made padding.
  static void New( const char* mapping ) { Append( new ImageOperationMapValues( mapping, false ) ); }
  static void NewExclusive( const char* mapping ) { Append( new ImageOperationMapValues( mapping, true ) ); }

private:
  /// Exact value to new value; a target that is not finite means padding.
  std::map<double, double> m_Mapping;

  bool m_Exclusive;
};

} // namespace plix
