#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/ReformatVolume.h>
#include <base/filter/UniformVolumeInterpolator.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/Vector.h>
#include <base/xform/AffineXform.h>

#include <io/image/VolumeIO.h>

#include <tests/io/image/NibabelOracle.h>

#include <cmath>

namespace plix
{
namespace Testing
{

/// One-atlas segmentation of a real brain with a known answer. The atlas is ch2bet with its aal labels (Debian's
/// mricron-data, one 181 x 217 x 181 grid of 1 mm) subsampled by a whole factor, so that labels are never averaged.
/// The target lies on the atlas grid and holds the 1 mm brain at T(x) = A(x) + u(x): a small affine motion A about
/// the centre and a smooth wave u of at most 4.85 mm. Its truth is the 1 mm aal at T(x), nearest voxel. Used by the
/// test (5 mm) and the benchmark (1 mm).
class AtlasSegmentationRealData
{
public:
  explicit AtlasSegmentationRealData( const long long subsample )
  {
    const UniformVolume::SmartPtr brain = VolumeIO::ReadOriented( MricronTemplates + "ch2bet.nii.gz" );
    const UniformVolume::SmartPtr labels = VolumeIO::ReadOriented( MricronTemplates + "aal.nii.gz" );
    m_AtlasImage = ( subsample > 1 ) ? UniformVolume::SmartPtr( brain->GetDownsampled( subsample ) ) : brain;
    m_AtlasLabels = ( subsample > 1 ) ? UniformVolume::SmartPtr( labels->GetDownsampled( subsample ) ) : labels;
    m_AtlasLabels->GetData()->SetDataClass( DATACLASS_LABEL );

    Vector<double> motion( 15, 0.0 );
    motion[0] = 2;
    motion[1] = -1.5;
    motion[2] = 1;
    motion[3] = 2;
    motion[4] = -1.5;
    motion[5] = 3;
    motion[6] = 1.03;
    motion[7] = 0.98;
    motion[8] = 1.02;
    const UniformVolume::CoordinateVectorType center = m_AtlasImage->GetCenter();
    for ( int axis = 0; axis < 3; ++axis )
      motion[12 + axis] = center[axis];
    AffineXform motionXform;
    motionXform.SetParamVector( motion );

    const UniformVolumeInterpolator<Interpolators::Linear> image( *brain );
    const UniformVolumeInterpolator<Interpolators::NearestNeighbor> label( *labels );
    m_Target = m_AtlasImage->CloneGrid();
    m_Truth = m_AtlasImage->CloneGrid();
    TypedArray& targetData = *m_Target->CreateDataArray( TYPE_FLOAT );
    TypedArray& truthData = *m_Truth->CreateDataArray( TYPE_SHORT );
    truthData.SetDataClass( DATACLASS_LABEL );
    for ( size_t offset = 0; offset < m_Target->GetNumberOfPixels(); ++offset )
      {
        const UniformVolume::CoordinateVectorType x = m_Target->GetGridLocation( offset );
        UniformVolume::CoordinateVectorType y = motionXform.Apply( x );
        // 2.8 mm per component along waves of 90 to 130 mm, at most 2.8 sqrt(3) = 4.85 mm in all.
        for ( int axis = 0; axis < 3; ++axis )
          y[axis] += 2.8 * std::sin( 2 * M_PI * x[( axis + 1 ) % 3] / ( 90.0 + 20 * axis ) + axis );
        double value;
        targetData.Set( image.GetDataAt( y, value ) ? value : 0, offset );
        truthData.Set( label.GetDataAt( y, value ) ? value : 0, offset );
      }
  }

  /// The atlas labels through an affine transformation alone, reformatted like the segmentation's label map.
  UniformVolume::SmartPtr ReformatLabelsAffine( const AffineXform::SmartConstPtr& affine ) const
  {
    ReformatVolume reformat;
    reformat.SetInterpolation( Interpolators::PARTIALVOLUME );
    reformat.SetPaddingValue( 0 );
    reformat.SetUsePaddingValue( true );
    reformat.SetReferenceVolume( m_Target );
    reformat.SetFloatingVolume( m_AtlasLabels );
    reformat.SetAffineXform( affine );
    return reformat.PlainReformat();
  }

  UniformVolume::SmartPtr m_AtlasImage, m_AtlasLabels, m_Target, m_Truth;
};

} // namespace Testing
} // namespace plix
