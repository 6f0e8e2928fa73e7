#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplateBase.h>

#include <base/image/TransformedVolumeAxes.h>
#include <base/xform/AffineXform.h>

#include <system/ThreadParameters.h>

#include <vector>

namespace plix
{

template <class TXform> class GroupwiseRegistrationFunctionalXformTemplate;

/// Groupwise functional over affine transformations: 15 parameters per target, and each target resampled onto
/// the template through three precomputed tables of transformed grid axes.
template <>
class GroupwiseRegistrationFunctionalXformTemplate<AffineXform> : public GroupwiseRegistrationFunctionalXformTemplateBase<AffineXform>
{
public:
  typedef GroupwiseRegistrationFunctionalXformTemplate<AffineXform> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef GroupwiseRegistrationFunctionalXformTemplateBase<AffineXform> Superclass;

  GroupwiseRegistrationFunctionalXformTemplate();

  /// Degrees of freedom given to every transformation that SetXforms installs.
  void SetXformNumberDOFs( const int numberDOFs ) { m_XformNumberDOFs = numberDOFs; }
  int GetXformNumberDOFs() const { return m_XformNumberDOFs; }

  /// Installs copies of the transformations, one per prepared target, with the functional's degrees of freedom,
  /// logarithmic scale factors, and centred on their target's crop region without changing how they map. The
  /// given transformations are not changed. Throws Exception unless there is one non-null transformation per
  /// prepared target.
  void SetXforms( const std::vector<AffineXform::SmartPtr>& xforms );

  /// Target idx resampled on the template grid: one byte per template pixel, or per sample when sampling is on;
  /// pixels outside the target get 255, or the background value in bins when one is set.
  void InterpolateImage( const size_t idx, ByteType* const destination ) override;

protected:
  int m_XformNumberDOFs = 9;

private:
  /// Record of one interpolation task; all tasks of a run share the contents.
  class InterpolateImageThreadParameters : public ThreadParameters<Self>
  {
  public:
    size_t m_Idx = 0;
    const AffineXform* m_Xform = nullptr;
    ByteType* m_Destination = nullptr;
    const TransformedVolumeAxes::SpaceVectorType* m_HashX = nullptr;
    const TransformedVolumeAxes::SpaceVectorType* m_HashY = nullptr;
    const TransformedVolumeAxes::SpaceVectorType* m_HashZ = nullptr;
  };

  /// Task t of T: the template rows (y fastest) of block t.
  static void InterpolateImageThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                      const size_t threadCnt );

  /// Task t of T: the samples of block t.
  static void InterpolateImageProbabilisticThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                                   const size_t threadCnt );
};

} // namespace plix
