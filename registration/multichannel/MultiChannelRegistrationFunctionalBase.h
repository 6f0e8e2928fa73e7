#pragma once

#include <registration/framework/Functional.h>

#include <base/image/Region.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVector.h>

#include <system/SmartPointer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plix
{

/// Root of the functionals that align several reference images of one subject (the reference channels, all on
/// one grid) with several floating images of another (the floating channels, on a grid of their own) through one
/// transformation.
///
/// The class owns the two channel lists and takes each side's geometry from that side's first channel; every later
/// channel of a side must have the same grid dimensions and the same physical size within 1e-6 mm per axis. The
/// geometry fields are copies that survive ClearAllChannels: the first channel added to an empty side overwrites
/// them. Derived classes keep per-channel companions (interpolators, quantisation factors) in step with the lists
/// by overriding the add and clear operations and calling these.
///
/// Channels are never added or cleared while an evaluation runs; worker tasks only read the lists and geometry.
class MultiChannelRegistrationFunctionalBase : public Functional
{
public:
  typedef MultiChannelRegistrationFunctionalBase Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// A location in physical space (mm).
  typedef FixedVector<3, double> Vector3D;

  /// Both lists empty, normalised mutual information off.
  MultiChannelRegistrationFunctionalBase() = default;

  ~MultiChannelRegistrationFunctionalBase() override;

  /// Empties both channel lists; the geometry fields keep their values.
  virtual void ClearAllChannels();

  /// Appends a reference channel. A channel whose grid does not match the first reference channel is rejected with
  /// a plix::Exception (see VerifyImageSize) and changes nothing. The first reference channel sets the reference
  /// geometry and calls NewReferenceChannelGeometry.
  virtual void AddReferenceChannel( SmartPointer<UniformVolume>& channel );

  /// Appends a floating channel, checked against the first floating channel as reference channels are.
  virtual void AddFloatingChannel( SmartPointer<UniformVolume>& channel );

  /// Called when the first reference channel arrives in an empty reference list; does nothing here.
  virtual void NewReferenceChannelGeometry() {}

  /// Adds every channel of an iterator range of volume smart pointers, in order, through the virtual add.
  template <class TIterator> void AddReferenceChannels( TIterator first, const TIterator last )
  {
    for ( ; first != last; ++first )
      this->AddReferenceChannel( *first );
  }

  template <class TIterator> void AddFloatingChannels( TIterator first, const TIterator last )
  {
    for ( ; first != last; ++first )
      this->AddFloatingChannel( *first );
  }

  size_t GetNumberOfReferenceChannels() const { return m_ReferenceChannels.size(); }
  size_t GetNumberOfFloatingChannels() const { return m_FloatingChannels.size(); }

  /// Reference and floating channels together, as counted after the last add.
  uint64_t GetNumberOfChannels() const { return m_NumberOfChannels; }

  /// No range check.
  SmartPointer<UniformVolume>& GetReferenceChannel( const size_t index ) { return m_ReferenceChannels[index]; }
  const UniformVolume* GetReferenceChannel( const size_t index ) const { return m_ReferenceChannels[index]; }
  SmartPointer<UniformVolume>& GetFloatingChannel( const size_t index ) { return m_FloatingChannels[index]; }
  const UniformVolume* GetFloatingChannel( const size_t index ) const { return m_FloatingChannels[index]; }

  /// Selects normalised mutual information, (H(R) + H(F)) / H(R, F), instead of H(R) + H(F) - H(R, F).
  void SetNormalizedMI( const bool normalizedMI ) { m_NormalizedMI = normalizedMI; }

protected:
  /// Reference channel images, in the order added.
  std::vector<SmartPointer<UniformVolume>> m_ReferenceChannels;

  /// Floating channel images, in the order added.
  std::vector<SmartPointer<UniformVolume>> m_FloatingChannels;

  /// Reference plus floating channels, recomputed after every add (not on clear).
  uint64_t m_NumberOfChannels = 0;

  /// @name Geometry of the first reference channel
  ///@{
  UniformVolume::IndexType m_ReferenceDims = UniformVolume::IndexType( 0LL );
  Vector3D m_ReferenceSize = Vector3D( 0.0 );
  UniformVolume::RegionType m_ReferenceCropRegion;
  ///@}

  /// @name Geometry of the first floating channel
  ///@{
  UniformVolume::IndexType m_FloatingDims = UniformVolume::IndexType( 0LL );
  Vector3D m_FloatingSize = Vector3D( 0.0 );

  /// 1 / voxel spacing per axis.
  Vector3D m_FloatingInverseDelta = Vector3D( 0.0 );

  /// The crop region in physical coordinates (mm).
  UniformVolume::CoordinateRegionType m_FloatingCropRegion;
  ///@}

  /// True: derived metrics return normalised mutual information.
  bool m_NormalizedMI = false;

  /// @name Blocks of planes
  /// Parallel evaluations accumulate each block of consecutive planes into a record of its own and add the records
  /// in block order. The blocks do not depend on the number of threads, and so neither do the results.
  ///@{
  /// The number of blocks for a number of planes: one per plane, at most 64.
  static size_t GetNumberOfPlaneBlocks( const long long numberOfPlanes )
  {
    return static_cast<size_t>( std::clamp<long long>( numberOfPlanes, 0, 64 ) );
  }

  /// The planes [from, to) of block number block of the planes [first, end).
  static void GetPlaneBlock( const size_t block, const size_t numberOfBlocks, const long long first, const long long end, long long& from,
                             long long& to )
  {
    const long long numberOfPlanes = end - first;
    from = first + static_cast<long long>( block ) * numberOfPlanes / static_cast<long long>( numberOfBlocks );
    to = first + static_cast<long long>( block + 1 ) * numberOfPlanes / static_cast<long long>( numberOfBlocks );
  }
  ///@}

  /// Throws plix::Exception when b's grid differs from a's: for axis 0, 1, 2 in turn, first the dimension, then the
  /// physical size (more than 1e-6 mm apart).
  static void VerifyImageSize( const UniformVolume* a, const UniformVolume* b );
};

} // namespace plix
