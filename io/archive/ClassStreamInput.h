#pragma once

#include <io/archive/TypedStreamInput.h>

#include <base/numerics/ParametricPlane.h>
#include <base/xform/AffineXform.h>
#include <base/xform/PolynomialXform.h>
#include <base/xform/WarpXform.h>

#include <system/Exception.h>

#include <cstddef>
#include <optional>
#include <string>

namespace plix
{

/// Typed-stream reader that restores whole transformations from their sections.
///
/// Readers search from the stream's current section and position. One that succeeds leaves the section it
/// read, so the stream is back in the enclosing section. Every transformation read carries "SPACE" "RAS".
class ClassStreamInput : public TypedStreamInput
{
public:
  /// Open the path, else the path plus ".gz"; callers test IsValid() afterwards.
  explicit ClassStreamInput( const std::string& path ) : TypedStreamInput( path ) {}
  ClassStreamInput( const std::string& dir, const std::string& name ) : TypedStreamInput( dir, name ) {}
  ~ClassStreamInput() override = default;

  /// Most control points a warp read from an archive may have: far beyond any grid a registration refines to,
  /// yet small enough that a damaged or hostile size cannot make the reader claim more than about 100 MB.
  static constexpr size_t MaxWarpControlPoints = size_t( 1 ) << 22;

  /// Image paths of the "registration" section a transformation belongs to.
  struct RegistrationImages
  {
    std::optional<std::string> Reference;
    std::optional<std::string> Floating;

    /// "XFORM_FIXED_IMAGE_PATH" and "XFORM_MOVING_IMAGE_PATH" of the transformation, each when known.
    void SetOn( Xform& xform ) const;
  };

  /// Where a transformation reader looks for its section.
  enum SectionScope
  {
    /// From the current section on, as the reader describes, and failing that inside the first "registration"
    /// section of the enclosing section.
    SCOPE_WITH_REGISTRATION,
    /// Only directly inside the current section, so that the sections of a neighbour are never taken.
    SCOPE_CHILDREN
  };

  /// Read the next "spline_warp" section of the current section from the read position on or, failing that, of
  /// the first "registration" section of the enclosing one; successive reads return successive warps. The warp is null when there is none,
  /// and when the section is refused (HasRefusal, after an "ERROR: " line naming the archive): an older "linear_warp" (no longer
  /// supported), a grid or domain that is missing or unusable, a key whose values end early, a damaged initial affine transformation.
  /// With an initial affine transformation given, the warp takes its inverse as its own initial transformation (a singular one
  /// throws FixedSquareMatrix::SingularMatrixException); otherwise the warp section's nested "affine_xform" section, when it holds one.
  ClassStreamInput& Get( WarpXform::SmartPtr& warpXform, const AffineXform* initialXform = nullptr,
                         const SectionScope scope = SCOPE_WITH_REGISTRATION );

  /// As above; the caller owns the new warp.
  ClassStreamInput& Get( WarpXform*& warpXform, const AffineXform* initialXform = nullptr,
                         const SectionScope scope = SCOPE_WITH_REGISTRATION );

  /// Read an "affine_xform" section in the scope as operator>> does; null instead of any failure.
  ClassStreamInput& Get( AffineXform::SmartPtr& affineXform, const SectionScope scope );

  /// Read the fresh object with read( object ), by default its operator>>, and return it, or null instead of any
  /// failure: the form of the readers into smart pointers.
  template <class TXform, class TRead> typename TXform::SmartPtr ReadOrNull( TXform* const fresh, const TRead& read )
  {
    typename TXform::SmartPtr xform( fresh );
    try
      {
        read( *xform );
      }
    catch ( ... )
      {
        return TXform::SmartPtr::Null();
      }
    return xform;
  }

  template <class TXform> typename TXform::SmartPtr ReadOrNull( TXform* const fresh )
  {
    return this->ReadOrNull( fresh, [this]( TXform& xform ) { *this >> xform; } );
  }

private:
  friend ClassStreamInput& operator>>( ClassStreamInput& stream, AffineXform& affineXform );
  friend ClassStreamInput& operator>>( ClassStreamInput& stream, PolynomialXform& polynomialXform );

  /// Enter the named section from the current position on or, failing that, the one inside the first
  /// "registration" section of the enclosing section, whose image paths are returned; in SCOPE_CHILDREN only a
  /// section directly inside the current one. Throws Exception with the first message when there is no
  /// registration section, with the second when the section is not found.
  RegistrationImages SeekXformSection( const char* section, const SectionScope scope, const char* noRegistrationMessage,
                                       const char* noSectionMessage );

  /// "SPACE" and, when the section was found through a registration section, its image paths.
  static void SetReadMetaInfo( Xform& xform, const RegistrationImages& images );

  /// Throws Exception when no section can be found, and when a key of the section is damaged (HasRefusal); then the
  /// stream has left the section.
  void ReadAffine( AffineXform& affineXform, const SectionScope scope );

  /// The three values of an affine key, or the default when the key is missing (false); throws Exception after
  /// leaving the section when the key is damaged.
  bool ReadAffineTriple( const char* key, double* values, const double defaultValue );

  /// Throws Exception when no section can be found, and after an "ERROR: " naming the archive when the section
  /// is damaged; then the stream has left the section.
  void ReadPolynomial( PolynomialXform& polynomialXform );

  /// Report a damaged polynomial section of this archive, leave it and throw.
  template <class TException> [[noreturn]] void RefusePolynomialSection( const std::string& problem, const TException& exception );

  /// The count values (int or double) of a key the polynomial section needs; a missing key is refused with the
  /// problem, a damaged one as such, and both leave the section and throw the exception.
  template <class TValue>
  void ReadPolynomialArray( const char* key, TValue* values, const int count, const std::string& missing, const Exception& exception );

  /// Whether the key holds more than count doubles. The status stays as it was.
  bool HoldsMoreValues( const std::string& key, const int count );

  /// Kinds of warp sections.
  enum WarpKind
  {
    WARP_NONE,
    WARP_SPLINE,
    /// The older piecewise-linear warp, recognised but no longer made.
    WARP_LINEAR
  };

  /// Enter a "spline_warp" section or, failing that, a "linear_warp" section, each searched as a forward Seek
  /// does from the current read position or, in SCOPE_CHILDREN, as SeekChild does.
  WarpKind SeekWarpSection( const SectionScope scope );

  /// The warp of the section just entered, or null; leaves the section.
  WarpXform* ReadWarpSection( const bool linear, const AffineXform* initialXform );

  /// Control points of a grid read from the archive, or 0 when the grid is refused (after a message).
  size_t CheckedNumberOfControlPoints( const int ( &dims )[3], const int minimumDims );

  /// Leave the current section however far a failed read went: a key missing at the end of a section
  /// leaves the read position after its end line, from where End would skip the enclosing section too.
  void LeaveSection();
};

/// Read an "affine_xform" section (from the current position on) into the transformation, or else the one of
/// the first "registration" section of the enclosing section, whose image paths then become the
/// transformation's "XFORM_FIXED_IMAGE_PATH" and "XFORM_MOVING_IMAGE_PATH". Missing entries take identity
/// values; an entry with fewer than its 3 values is refused (HasRefusal). Archives of major version below 2 hold
/// parameters of the older composition order, which are converted. Throws Exception when no section is found or
/// the section is refused.
ClassStreamInput& operator>>( ClassStreamInput& stream, AffineXform& affineXform );

/// As above into a new transformation; null instead of any failure.
ClassStreamInput& operator>>( ClassStreamInput& stream, AffineXform::SmartPtr& affineXform );

/// Read a "polynomial_xform" section, found as the affine section is. The degree is checked as read: outside 0
/// to 4 throws PolynomialHelper::DegreeUnsupported. Exactly three coefficients per monomial of the degree are
/// required. Throws Exception when no section is found or a value is missing; a damaged section is also
/// reported on the error console with the archive's path. The transformation is changed only by a read that
/// succeeds.
ClassStreamInput& operator>>( ClassStreamInput& stream, PolynomialXform& polynomialXform );

/// As above into a new transformation; null instead of any failure.
ClassStreamInput& operator>>( ClassStreamInput& stream, PolynomialXform::SmartPtr& polynomialXform );

/// The "plane" section of the current section (searched from its start) as a new plane owned by the caller, or
/// null when there is none or a value of it is refused (HasRefusal). Missing "rho", "theta" and "phi" read as 0, a
/// missing "origin" keeps the default; the normal follows from the angles. The stream stays inside the plane section.
ClassStreamInput& operator>>( ClassStreamInput& stream, ParametricPlane*& plane );

/// Get without an initial affine transformation.
ClassStreamInput& operator>>( ClassStreamInput& stream, WarpXform::SmartPtr& warpXform );
ClassStreamInput& operator>>( ClassStreamInput& stream, WarpXform*& warpXform );

} // namespace plix
