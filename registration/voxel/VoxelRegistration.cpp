/*
 * Runs the functionals on the stack through the optimiser, one level after the other. Register
 * calls InitRegistration first, then brackets each optimiser pass with EnterResolution and
 * DoneResolution, and ends with OutputResult and DoneRegistration. Derived classes must have set
 * the optimiser, the transformation and the stack by the time their InitRegistration returns
 * successfully.
 */
#include <registration/voxel/VoxelRegistration.h>

#include <system/Console.h>
#include <system/Progress.h>

#include <algorithm>
#include <cstdio>

namespace plix
{

VoxelRegistration::VoxelRegistration() : m_Callback( new RegistrationCallback ) {}

CallbackResult
VoxelRegistration::InitRegistration()
{
  if ( !m_Volume_1 || !m_Volume_2 || !m_Volume_1->GetData() || !m_Volume_2->GetData() )
    {
      StdErr << "ERROR: voxel registration needs a reference and a floating image with data.\n";
      return CALLBACK_FAILED;
    }

  // Sampling comes first because the other two defaults derive from it: largest voxel sizes of 1
  // and 2 give sampling 2, exploration 16 and accuracy 0.015625.
  if ( m_Sampling <= 0 )
    m_Sampling = std::max( m_Volume_1->GetMaxDelta(), m_Volume_2->GetMaxDelta() );
  if ( m_Exploration <= 0 )
    m_Exploration = 8.0 * m_Sampling;
  if ( m_Accuracy <= 0 )
    m_Accuracy = m_Sampling / 128;

  m_Clocks.StartRun();
  return CALLBACK_CONTINUE;
}

CallbackResult
VoxelRegistration::Register()
{
  CallbackResult status = this->InitRegistration();
  if ( status != CALLBACK_CONTINUE )
    {
      this->DoneRegistration( nullptr );
      return status;
    }

  m_Optimizer->SetDeltaFThreshold( m_DeltaFThreshold );

  double currentExploration = m_Exploration;
  ParameterVectorPtr v( new Vector<double>() );
  const int total = static_cast<int>( m_FunctionalStack.size() );
  Progress::Begin( 0, total, 1, "Multi-level Registration" );

  for ( int level = 1; !m_FunctionalStack.empty() && ( status == CALLBACK_CONTINUE ); ++level )
    {
      Functional::SmartPtr functional = m_FunctionalStack.top();
      m_FunctionalStack.pop();
      m_Optimizer->SetFunctional( functional );

      int levelDone = 0;
      // A zero from DoneResolution repeats the pass on the same functional; after an interruption
      // the parameters reached are still stored before the loop ends.
      while ( !levelDone && ( status == CALLBACK_CONTINUE ) )
        {
          this->EnterResolution( v, functional, level, total );
          // Only the last level raises the accuracy bound, to at least 1/1024 of its exploration.
          const double accuracy = ( level == total ) ? std::max( m_Accuracy, currentExploration / 1024 ) : m_Accuracy;
          status = m_Optimizer->Optimize( *v, currentExploration, accuracy );
          m_Xform->SetParamVector( *v );
          levelDone = this->DoneResolution( v, functional, level, total );
        }

      m_Optimizer->SetFunctional( Functional::SmartPtr::Null() );
      // With an initial exploration of 16, three levels search with 16, 8 and 4.
      currentExploration *= 0.5;
      Progress::SetProgress( level );
    }

  Progress::Done();
  this->OutputResult( v.GetPtr(), status );
  this->DoneRegistration( v.GetPtr() );
  return status;
}

void
VoxelRegistration::DoneRegistration( const Vector<double>* v )
{
  if ( v )
    m_Xform->SetParamVector( *v );
}

void
VoxelRegistration::EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  if ( m_Callback )
    {
      char comment[128];
      snprintf( comment, sizeof( comment ), "Entering resolution level %d out of %d.", level, total );
      m_Callback->Comment( comment );
    }
  m_Clocks.StartLevel();
  functional->GetParamVector( *v );
}

} // namespace plix
