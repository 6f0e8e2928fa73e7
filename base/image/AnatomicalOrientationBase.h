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

  /// The opposite direction letter (A-P, L-R, I-S exchanged); any other capital letter becomes lower case,
  /// and anything that is not a capital letter is returned unchanged.
  static char OppositeDirection( const char direction );

  /// True when the letters are the two ends of one anatomical axis (not when they are equal); false for any
  /// letter outside the six direction letters.
  static bool OnSameAxis( const char from, const char to );

  /// The anatomical axis of a direction letter: 0 for R/L, 1 for A/P, 2 for S/I, -1 for anything else.
  static int AxisOfDirection( const char direction );

  /// True for exactly three direction letters on three different anatomical axes. Codes read from files pass
  /// through this test before any of their letters is used.
  static bool IsValidOrientation( const char* code );

  /// The candidate (from a list ended by a null pointer) that best matches the desired code, scoring 0 per
  /// equal letter, 1 per opposite letter and 4 otherwise; the first of equal scores wins, and null is returned
  /// for an empty list. An invalid desired code counts as the standard orientation; invalid candidates are
  /// passed over.
  static const char* GetClosestOrientation( const char* desiredOrientation, const char* const* availableOrientations );
};

} // namespace plix
