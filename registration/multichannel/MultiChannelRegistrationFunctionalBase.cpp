/*
 * Keeps two independent channel lists, where the channel that finds its list empty defines that
 * side's geometry. Later arrivals are compared with element 0 before anything is stored, so a
 * mismatch throws with lists, geometry and count untouched.
 */
#include <registration/multichannel/MultiChannelRegistrationFunctionalBase.h>

#include <system/Exception.h>

#include <cmath>

namespace plix
{

MultiChannelRegistrationFunctionalBase::~MultiChannelRegistrationFunctionalBase()
{
  // Qualified: a derived class's companions are gone by now.
  this->MultiChannelRegistrationFunctionalBase::ClearAllChannels();
}

void
MultiChannelRegistrationFunctionalBase::ClearAllChannels()
{
  m_ReferenceChannels.resize( 0 );
  m_FloatingChannels.resize( 0 );
}

void
MultiChannelRegistrationFunctionalBase::AddReferenceChannel( SmartPointer<UniformVolume>& channel )
{
  if ( !m_ReferenceChannels.empty() )
    {
      VerifyImageSize( m_ReferenceChannels[0], channel );
    }
  else
    {
      m_ReferenceDims = channel->GetDims();
      m_ReferenceSize = channel->m_Size;
      m_ReferenceCropRegion = channel->CropRegion();
    }

  m_ReferenceChannels.push_back( channel );
  m_NumberOfChannels = m_ReferenceChannels.size() + m_FloatingChannels.size();

  // Runs after the push and the count update, because an override may read the new channel from
  // the list, as the spline warp functional does to bind its warps to this grid.
  if ( m_ReferenceChannels.size() == 1 )
    this->NewReferenceChannelGeometry();
}

void
MultiChannelRegistrationFunctionalBase::AddFloatingChannel( SmartPointer<UniformVolume>& channel )
{
  if ( !m_FloatingChannels.empty() )
    {
      // Compared within the floating side only, so the two sides may have different grids.
      VerifyImageSize( m_FloatingChannels[0], channel );
    }
  else
    {
      // A spacing of 2 mm, for example, is stored as an inverse of 0.5.
      m_FloatingDims = channel->GetDims();
      m_FloatingSize = channel->m_Size;
      for ( int axis = 0; axis < 3; ++axis )
        m_FloatingInverseDelta[axis] = 1.0 / channel->Deltas()[axis];
      m_FloatingCropRegion = channel->GetHighResCropRegion();
    }

  m_FloatingChannels.push_back( channel );
  m_NumberOfChannels = m_ReferenceChannels.size() + m_FloatingChannels.size();
}

void
MultiChannelRegistrationFunctionalBase::VerifyImageSize( const UniformVolume* a, const UniformVolume* b )
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      if ( a->GetDims()[axis] != b->GetDims()[axis] )
        throw Exception( "MultiChannelRegistrationFunctionalBase::VerifyImageSize(): Image dimension mismatch" );
      // The tolerance absorbs rounding in the sizes: 100 and 100.0000005 mm match, 100 and
      // 100.00001 mm do not.
      if ( std::fabs( a->m_Size[axis] - b->m_Size[axis] ) > 1e-6 )
        throw Exception( "MultiChannelRegistrationFunctionalBase::VerifyImageSize(): Image size mismatch" );
    }
}

} // namespace plix
