/*
 * Fits one transformation to a whole chain that has been sampled on a volume's grid. Each pass of
 * the fit goes through ValidPairs, which reads the sampled field and its validity flags side by
 * side. Fit takes the centroids first, then chooses the rigid or the affine linear part and places
 * it about those centroids.
 */
#include <base/xform/FitAffineToXformList.h>

#include <base/xform/FitAffineToPointPairs.h>

#include <system/Exception.h>

namespace plix
{

class FitAffineToXformList::ValidPairs
{
public:
  explicit ValidPairs( const FitAffineToXformList& fit ) : m_Fit( fit ) {}

  template <class TVisit> void operator()( TVisit&& visit ) const
  {
    // Grid locations formed as the volume forms them, offset + index * spacing.
    const FieldType& field = *m_Fit.m_XformField;
    const DataGrid::IndexType& dims = field.GetDims();
    // Counts grid points with x fastest and advances over invalid ones too, because it indexes
    // both the flags and the field. With dims (4, 3, 2) the point (1, 2, 1) has offset 1 + 2 * 4 +
    // 1 * 12 = 21.
    size_t offset = 0;
    SpaceVectorType location;
    for ( long long k = 0; k < dims[2]; ++k )
      {
        location[2] = field.m_Offset[2] + k * field.m_Delta[2];
        for ( long long j = 0; j < dims[1]; ++j )
          {
            location[1] = field.m_Offset[1] + j * field.m_Delta[1];
            for ( long long i = 0; i < dims[0]; ++i, ++offset )
              {
                if ( m_Fit.m_XformValidAt[offset] )
                  {
                    location[0] = field.m_Offset[0] + i * field.m_Delta[0];
                    visit( location, field[offset] );
                  }
              }
          }
      }
  }

private:
  const FitAffineToXformList& m_Fit;
};

// Absolute sampling lets ValidPairs hand a field value over as the target position, without adding
// the grid location.
FitAffineToXformList::FitAffineToXformList( const UniformVolume& volume, const XformList& xformList )
    : FitToXformListBase( volume, xformList, true /*absolute*/ )
{}

AffineXform::SmartPtr
FitAffineToXformList::Fit( const bool rigid )
{
  SpaceVectorType centerFrom, centerTo;
  // This test also protects the rigid branch, which has no minimum count of its own and would go
  // on with centroids of 0 / 0.
  if ( !FitAffineToPointPairs::GetCentroids( ValidPairs( *this ), centerFrom, centerTo ) )
    throw Exception(
        "FitAffineToXformList: the transformation list maps none of the grid's points, so no affine transformation can be fitted" );

  const Matrix3x3<double> linear
      = rigid ? this->GetMatrixRigidSVD( centerFrom, centerTo ) : this->GetMatrixAffinePseudoinverse( centerFrom, centerTo );
  return FitAffineToPointPairs::MakeAffineXform( linear, centerFrom, centerTo );
}

Matrix3x3<double>
FitAffineToXformList::GetMatrixRigidSVD( const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo ) const
{
  return FitAffineToPointPairs::GetMatrixRigid( ValidPairs( *this ), centerFrom, centerTo );
}

Matrix3x3<double>
FitAffineToXformList::GetMatrixAffinePseudoinverse( const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo ) const
{
  // The normal equations have no constant term, so centroids taken over a different set of points
  // can bias the linear part.
  return FitAffineToPointPairs::GetMatrixAffine( ValidPairs( *this ), centerFrom, centerTo );
}

} // namespace plix
