/*
 * Constructs, copies and compares uniformly spaced volumes, and converts centres of mass from grid
 * indices to grid-frame locations. The constructors set the spacing before they create the default
 * matrix, which is built from it. Cloning starts from a copy of the grid without data, to which
 * the data array is then added, either duplicated or shared.
 */
#include <base/image/UniformVolume.h>

#include <cmath>

namespace plix
{

namespace
{

Volume::CoordinateVectorType
SizeFromDeltas( const DataGrid::IndexType& dims, const double deltaX, const double deltaY, const double deltaZ )
{
  // An axis of n grid points spans n - 1 intervals: 5 points at spacing 2 give size 8, and a
  // single point gives 0.
  Volume::CoordinateVectorType size;
  size[0] = deltaX * ( dims[0] - 1 );
  size[1] = deltaY * ( dims[1] - 1 );
  size[2] = deltaZ * ( dims[2] - 1 );
  return size;
}

} // namespace

UniformVolume::UniformVolume( const IndexType& dims, const CoordinateVectorType& size, const TypedArray::SmartPtr& data )
    : Volume( dims, size, data )
{
  // The fallback of 1 avoids a division by zero on single-point axes and a zero spacing where the
  // size is 0.
  for ( int axis = 0; axis < 3; ++axis )
    m_Delta[axis] = ( ( dims[axis] > 1 ) && ( size[axis] > 0 ) ) ? size[axis] / ( dims[axis] - 1 ) : 1.0;
  this->CreateDefaultIndexToPhysicalMatrix();
}

UniformVolume::UniformVolume( const IndexType& dims, const double deltaX, const double deltaY, const double deltaZ,
                              const TypedArray::SmartPtr& data )
    : Volume( dims, SizeFromDeltas( dims, deltaX, deltaY, deltaZ ), data )
{
  m_Delta[0] = deltaX;
  m_Delta[1] = deltaY;
  m_Delta[2] = deltaZ;
  this->CreateDefaultIndexToPhysicalMatrix();
}

UniformVolume::UniformVolume( const UniformVolume& other )
    : Volume( other ), m_Delta( other.m_Delta ), m_IndexToPhysicalMatrix( other.m_IndexToPhysicalMatrix ),
      m_AlternativeIndexToPhysicalMatrices( other.m_AlternativeIndexToPhysicalMatrices )
{}

UniformVolume*
UniformVolume::CloneGridVirtual() const
{
  UniformVolume* result = new UniformVolume( m_Dims, m_Size );
  // The constructor derives spacing from the size, which is 0 on a single-point axis and would
  // turn a slice thickness of 3 into 1. Copying the spacing restores it.
  result->m_Delta = m_Delta;
  result->SetOffset( m_Offset );
  result->CopyMetaInfo( *this );
  result->m_IndexToPhysicalMatrix = m_IndexToPhysicalMatrix;
  result->m_AlternativeIndexToPhysicalMatrices = m_AlternativeIndexToPhysicalMatrices;
  return result;
}

UniformVolume*
UniformVolume::CloneVirtual() const
{
  UniformVolume* result = this->CloneGridVirtual();
  if ( m_Data )
    result->SetData( m_Data->Clone() );
  return result;
}

UniformVolume*
UniformVolume::CloneVirtual( const bool copyData )
{
  if ( copyData )
    return static_cast<const UniformVolume*>( this )->CloneVirtual();

  UniformVolume* result = this->CloneGridVirtual();
  // Both volumes now hold the same array, so a pixel changed through one shows in the other.
  result->SetData( m_Data );
  return result;
}

bool
UniformVolume::GridMatches( const UniformVolume& other ) const
{
  return DataGrid::GridMatches( other ) && ( ( m_Delta - other.m_Delta ).MaxAbsValue() < 1e-5 )
         && ( ( m_Offset - other.m_Offset ).MaxAbsValue() < 1e-5 );
}

UniformVolume::CoordinateVectorType
UniformVolume::GetCenterOfMass() const
{
  return m_Offset + ComponentMultiply( m_Delta, this->GetCenterOfMassGrid() );
}

UniformVolume::CoordinateVectorType
UniformVolume::GetCenterOfMass( CoordinateVectorType& firstOrderMoments ) const
{
  const CoordinateVectorType center = m_Offset + ComponentMultiply( m_Delta, this->GetCenterOfMassGrid( firstOrderMoments ) );
  // Deviations are distances, so they are scaled by the spacing but not shifted by the offset.
  firstOrderMoments *= m_Delta;
  return center;
}

} // namespace plix
