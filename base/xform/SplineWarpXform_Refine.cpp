#include <base/xform/SplineWarpXform.h>

namespace plix
{

namespace
{

/// The old control points and weights that B-spline subdivision combines into one new control point along an
/// axis: a new point on an old one (odd index) takes (1, 6, 1) / 8 of it and its neighbours, a new point midway
/// (even index) takes (1, 1) / 2 of the two old points around it.
class SubdivisionRule
{
public:
  explicit SubdivisionRule( const int newIndex )
  {
    const int old = ( newIndex + 1 ) / 2;
    if ( newIndex % 2 )
      {
        m_First = old - 1;
        m_Count = 3;
        m_Weights[0] = m_Weights[2] = 1.0 / 8;
        m_Weights[1] = 6.0 / 8;
      }
    else
      {
        m_First = old;
        m_Count = 2;
        m_Weights[0] = m_Weights[1] = 0.5;
      }
  }

  int m_First;
  int m_Count;
  double m_Weights[3];
};

} // namespace

void
SplineWarpXform::Refine()
{
  if ( !m_ParameterVector )
    return;

  ControlPointIndexType newDims;
  for ( int axis = 0; axis < 3; ++axis )
    newDims[axis] = 2 * m_Dims[axis] - 3;
  const size_t newNumberOfControlPoints = static_cast<size_t>( newDims[0] ) * newDims[1] * newDims[2];
  ParameterVectorType::SmartPtr newParameters( new ParameterVectorType( 3 * newNumberOfControlPoints, 0.0 ) );

  double* coefficient = newParameters->GetElements();
  for ( int z = 0; z < newDims[2]; ++z )
    {
      const SubdivisionRule ruleZ( z );
      for ( int y = 0; y < newDims[1]; ++y )
        {
          const SubdivisionRule ruleY( y );
          for ( int x = 0; x < newDims[0]; ++x, coefficient += 3 )
            {
              const SubdivisionRule ruleX( x );
              for ( int c = 0; c < 3; ++c )
                {
                  double sumZ = 0;
                  for ( int k = 0; k < ruleZ.m_Count; ++k )
                    {
                      double sumY = 0;
                      for ( int l = 0; l < ruleY.m_Count; ++l )
                        {
                          const double* row
                              = m_Parameters + c + this->GetOffsetFromIndex( ruleX.m_First, ruleY.m_First + l, ruleZ.m_First + k );
                          double sumX = 0;
                          for ( int m = 0; m < ruleX.m_Count; ++m )
                            sumX += ruleX.m_Weights[m] * row[m * m_StrideX];
                          sumY += ruleY.m_Weights[l] * sumX;
                        }
                      sumZ += ruleZ.m_Weights[k] * sumY;
                    }
                  coefficient[c] = sumZ;
                }
            }
        }
    }

  m_NumberOfControlPoints = newNumberOfControlPoints;
  m_NumberOfParameters = 3 * newNumberOfControlPoints;
  m_ParameterVector = newParameters;
  this->RefreshParameterPointer();
  this->DeleteParameterActiveFlags();

  // Half the old spacing over the same domain; the exact-spacing update keeps it and derives strides, inverse
  // spacing and offset from it.
  const SpaceVectorType origin = this->GetDomainOrigin();
  m_Dims = newDims;
  for ( int dim = 0; dim < 3; ++dim )
    m_Spacing[dim] = m_Domain[dim] / ( m_Dims[dim] - 3 );
  this->Update( true );
  m_Offset = origin - m_Spacing;

  if ( m_IgnoreEdge )
    m_IgnoreEdge = 2 * m_IgnoreEdge - 1;

  this->UnRegisterVolume();
}

} // namespace plix
