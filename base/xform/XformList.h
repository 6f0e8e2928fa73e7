#pragma once

#include <base/xform/Xform.h>
#include <base/xform/XformListEntry.h>

#include <deque>
#include <string>

namespace plix
{

/// An ordered chain of transformations, each applied forward or inverted; a point passes the entries in list
/// order. Lists are built up and then only read: the reading operations keep no state, so one list may serve
/// many threads when its transformations' mappings do.
class XformList
{
public:
  /// Accuracy (mm) at which the iterative inverses of a list built without one count as converged: at 0 a Newton
  /// inverse that has converged to rounding would still report failure.
  static constexpr double DefaultInversionAccuracy = 1e-6;

  /// An empty list whose iterative inverses stop at the given accuracy (mm).
  explicit XformList( const double epsilon = DefaultInversionAccuracy ) : m_Epsilon( epsilon ) {}

  /// Appends an entry; a singular affine transformation throws FixedSquareMatrix::SingularMatrixException.
  void Add( const Xform::SmartConstPtr& xform, const bool inverse = false, const double globalScale = 1.0 );

  /// Inserts an entry at the front; throws as Add does.
  void AddToFront( const Xform::SmartConstPtr& xform, const bool inverse = false, const double globalScale = 1.0 );

  /// Maps v through every entry in turn. False when v leaves a forward transformation's domain or an inverse
  /// cannot be found (no convergence, no inverse at all, or a singular Jacobian on the way); v then holds the
  /// point as far as it was mapped.
  bool ApplyInPlace( Xform::SpaceVectorType& v ) const;

  /// The Jacobian determinant of the whole chain at v, each entry's global scale divided out when asked for.
  /// False where ApplyInPlace fails, and where an inverted entry's determinant vanishes.
  bool GetJacobian( const Xform::SpaceVectorType& v, double& jacobian, const bool correctGlobalScale = true ) const;

  /// Every entry affine; true for an empty list.
  bool AllAffine() const;

  /// A new list (accuracy 0) of the entries' affine parts, in order.
  XformList MakeAllAffine() const;

  /// The fixed-image path at the start of the chain: the first entry's "XFORM_FIXED_IMAGE_PATH", or its
  /// "XFORM_MOVING_IMAGE_PATH" when inverted; empty when unknown or the list is empty.
  std::string GetFixedImagePath() const;

  /// The moving-image path at the end of the chain, from the last entry likewise.
  std::string GetMovingImagePath() const;

  double GetEpsilon() const { return m_Epsilon; }

  size_t size() const { return m_Entries.size(); }
  bool empty() const { return m_Entries.empty(); }
  const XformListEntry& operator[]( const size_t index ) const { return *m_Entries[index]; }

private:
  std::deque<XformListEntry::SmartConstPtr> m_Entries;
  double m_Epsilon;

  /// Maps p through one entry inverted; false when no inverse point is found.
  bool ApplyInverseOfEntry( const XformListEntry& entry, Xform::SpaceVectorType& p ) const;

  /// A meta-information value of an entry's transformation, empty without one.
  static std::string GetEntryMetaInfo( const XformListEntry& entry, const char* key );
};

} // namespace plix
