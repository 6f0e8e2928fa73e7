#pragma once

#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

#include <string>

namespace plix
{

/// Reader of studylist directories: the names of the first two studies, which of them is the reference, and
/// the affine transformation and the warp of the first registration.
class TypedStreamStudylist
{
public:
  /// Empty.
  TypedStreamStudylist() = default;

  /// Read the directory; test GetAffineXform and GetWarpXform afterwards.
  explicit TypedStreamStudylist( const std::string& path );

  /// Read the directory after applying the mount-point rules to its path. False, after a message, when
  /// either archive cannot be opened, or when the reader refuses a transformation of the registration (damaged
  /// values, an unusable warp, a singular legacy affine transformation); what was read before then stays.
  bool Read( const std::string& path );

  /// No names, reference index 0, no transformations.
  void Clear();

  /// "studyname" of the first (0) and second (1) study; with a single study both are its name.
  const std::string& GetStudyName( const int index ) const { return m_StudyNames[index != 0]; }

  /// Which of the two studies is the reference of the registration.
  int GetReferenceStudyIndex() const { return m_ReferenceStudyIndex; }

  /// The registration's affine transformation, or null; it maps the reference study into the floating study.
  const AffineXform::SmartPtr& GetAffineXform() const { return m_AffineXform; }

  /// The registration's warp, or null.
  const WarpXform::SmartPtr& GetWarpXform() const { return m_WarpXform; }

private:
  std::string m_StudyNames[2];
  int m_ReferenceStudyIndex = 0;
  AffineXform::SmartPtr m_AffineXform;
  WarpXform::SmartPtr m_WarpXform;
};

} // namespace plix
