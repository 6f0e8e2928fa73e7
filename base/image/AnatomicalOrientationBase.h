#pragma once

namespace plix
{

/// The vocabulary of three-letter anatomical orientation codes: one letter per axis from R/L, A/P, S/I, naming
/// the direction in which that index axis (of a grid) or coordinate (of a space) increases.
class AnatomicalOrientationBase
{
public:
  /// The grid orientation every image is brought to on reading; stands in for a missing orientation.
  static constexpr const char* ORIENTATION_STANDARD = "RAS";

  /// The coordinate space of the system's own images and transformations.
  static constexpr const char* SPACE_PLIX = "RAS";

  /// The coordinate space of ITK transform files and DICOM images.
  static constexpr const char* SPACE_ITK = "LPS";
};

} // namespace plix
