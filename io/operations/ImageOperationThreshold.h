#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Threshold the volume's values: clamp them at a threshold from below or above, make the values beyond it
/// padding, or binarise them at it.
class ImageOperationThreshold : public ImageOperation
{
public:
  /// With binarize every value above the threshold becomes 1 and every other 0, whatever the other flags say.
  /// Otherwise the threshold is a lower bound, or with above an upper bound, and values beyond it are clamped to
  /// it, or with toPadding become padding.
  explicit ImageOperationThreshold( const double threshold, const bool above = false, const bool toPadding = false,
                                    const bool binarize = false )
      : m_Threshold( threshold ), m_Above( above ), m_ToPadding( toPadding ), m_Binarize( binarize )
  {}

  ~ImageOperationThreshold() override = default;

  /// Changes the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// \name Creators with the threshold.
  /// @{

  /// Values below the threshold are raised to it.
  static void NewBelow( const double threshold ) { Append( new ImageOperationThreshold( threshold, false, false, false ) ); }

  /// Values above the threshold are lowered to it.
  static void NewAbove( const double threshold ) { Append( new ImageOperationThreshold( threshold, true, false, false ) ); }

  /// Values below the threshold become padding.
  static void NewBelowToPadding( const double threshold ) { Append( new ImageOperationThreshold( threshold, false, true, false ) ); }

  /// Values above the threshold become padding.
  static void NewAboveToPadding( const double threshold ) { Append( new ImageOperationThreshold( threshold, true, true, false ) ); }

  /// Values above the threshold become 1, the others 0.
  static void NewBinarize( const double threshold ) { Append( new ImageOperationThreshold( threshold, false, false, true ) ); }
  /// @}

private:
  double m_Threshold;
  bool m_Above;
  bool m_ToPadding;
  bool m_Binarize;
};

} // namespace plix
