/*
 * Drives a multi-resolution registration: step parameters are completed and checked, then the
 * level stack is emptied from the top, one functional and at least one optimiser run per level.
 * The parameter vector is the state that travels between functional, optimiser and transformation.
 * A subclass must have filled the stack and created the optimiser and the transformation by the
 * time initialisation returns, because the level loop uses them at once. An interrupted run still
 * stores the parameters reached so far.
 */
#include <registration/imagepair/ImagePairRegistration.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace plix
{

ImagePairRegistration::ImagePairRegistration()
    : m_PreprocessorRef( "Reference", "ref" ), m_PreprocessorFlt( "Floating", "flt" ), m_Callback( new RegistrationCallback )
{}

void
ImagePairRegistration::SetForceOutside( const bool flag, const double value )
{
  m_ForceOutsideFlag = flag;
  m_ForceOutsideValue = value;
}

void
ImagePairRegistration::RefuseSettings( const std::string& text )
{
  StdErr << "ERROR: " << text << "\n";
  throw ExitException( 1 );
}

void
ImagePairRegistration::CheckStepParametersFinite() const
{
  // Pairs each value with the wording used in the message, so a new step parameter needs just one
  // more entry here.
  const struct
  {
    const char* m_Name;
    double m_Value;
  } parameters[] = { { "exploration", m_Exploration },
                     { "accuracy", m_Accuracy },
                     { "coarsest resolution", m_CoarsestResolution },
                     { "sampling", m_Sampling } };
  for ( const auto& parameter : parameters )
    if ( !std::isfinite( parameter.m_Value ) )
      RefuseSettings( std::string( "the " ) + parameter.m_Name + " must be a finite number of millimetres" );
}

int
ImagePairRegistration::InitRegistration()
{
  if ( m_AutoMultiLevels > 0 )
    {
      // With 3 levels and voxel spacings from 1 to 2 mm, accuracy becomes 0.1, sampling 2 and
      // exploration 2 * 2^2 = 8 mm, which halves to 4 and then 2 mm on the later levels. These
      // results overwrite values that were set by hand.
      const double minDelta = std::min( m_Volume_1->GetMinDelta(), m_Volume_2->GetMinDelta() );
      const double maxDelta = std::max( m_Volume_1->GetMaxDelta(), m_Volume_2->GetMaxDelta() );
      m_Accuracy = 0.1 * minDelta;
      m_Sampling = maxDelta;
      // Scaled by the power of two directly: an integer 2^(n-1) would overflow for large level counts.
      m_Exploration = std::ldexp( maxDelta, static_cast<int>( std::min( m_AutoMultiLevels - 1, 1024u ) ) );
    }

  // Sampling has to be settled first because the two fallbacks below are computed from it. A
  // sampling of 2 mm gives an exploration of 16 mm and an accuracy of 2 / 128 = 0.015625 mm.
  if ( m_Sampling <= 0 )
    m_Sampling = std::max( m_Volume_1->GetMaxDelta(), m_Volume_2->GetMaxDelta() );

  if ( m_Exploration <= 0 )
    m_Exploration = 8.0 * m_Sampling;

  if ( m_Accuracy <= 0 )
    m_Accuracy = m_Sampling / 128;

  // Has to follow the derivations: a NaN setting fails every "<= 0" test and passes through them,
  // and a huge level count can make the exploration infinite.
  this->CheckStepParametersFinite();

  m_Clocks.StartRun();

  return 0;
}

CallbackResult
ImagePairRegistration::Register()
{
  const int initResult = this->InitRegistration();
  if ( initResult )
    {
      // A null vector leaves the transformation as it was while still giving an override the
      // chance to clean up.
      this->DoneRegistration( nullptr );
      return static_cast<CallbackResult>( initResult );
    }

  // Without a level the loop would not run and the empty parameter vector would be written into the
  // transformation as if the registration had succeeded.
  if ( m_ParameterStack.empty() )
    RefuseSettings( "there is no resolution level to register at: the finest sampling (" + std::to_string( m_Sampling )
                    + " mm) is coarser than the coarsest resolution, and the original data are not used" );

  m_Optimizer->SetDeltaFThreshold( m_DeltaFThreshold );

  double currentExploration = m_Exploration;
  Functional::ParameterVectorType::SmartPtr v( new Functional::ParameterVectorType() );
  // Taken before the loop, since popping shrinks the stack and the last level is recognised by
  // comparing with this count.
  const int total = static_cast<int>( m_ParameterStack.size() );

  Progress::Begin( 0, total, 1, "Multi-level Registration" );

  CallbackResult result = CALLBACK_CONTINUE;
  for ( int level = 1; !m_ParameterStack.empty() && ( result == CALLBACK_CONTINUE ); ++level )
    {
      // Holding a smart pointer of its own keeps the level's parameters alive after the pop below.
      const LevelParameters::SmartPtr parameters = m_ParameterStack.top();
      Functional::SmartPtr functional = this->MakeFunctional( level - 1, parameters.GetPtr() );
      m_ParameterStack.pop();
      m_Optimizer->SetFunctional( functional );

      // The raised accuracy of the last level depends on the level count only, not on repetitions.
      const double accuracy = ( level == total ) ? std::max( m_Accuracy, currentExploration / 1024 ) : m_Accuracy;
      int done = 0;
      do
        {
          // Reloads the vector from the functional before every run, repeats included. A repeat
          // keeps the same exploration, because the halving happens after this inner loop.
          this->EnterResolution( v, functional, level, total );
          result = m_Optimizer->Optimize( *v, currentExploration, accuracy );
          // Stored before DoneResolution is called, so an override deciding about a repeat sees
          // the transformation this run produced.
          m_Xform->SetParamVector( *v );
          done = this->DoneResolution( v, functional, level, total );
      } while ( !done && ( result == CALLBACK_CONTINUE ) );

      // Releases the optimiser's hold on this level's functional, which would otherwise stay in
      // memory while the next one is built.
      m_Optimizer->SetFunctional( Functional::SmartPtr::Null() );
      currentExploration *= 0.5;
      Progress::SetProgress( level );
    }

  Progress::Done();

  this->OutputResult( v.GetPtr(), result );
  this->DoneRegistration( v.GetPtr() );
  return result;
}

void
ImagePairRegistration::DoneRegistration( const Functional::ParameterVectorType* v )
{
  if ( v )
    m_Xform->SetParamVector( *v );
}

void
ImagePairRegistration::EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level,
                                        const int total )
{
  if ( m_Callback )
    {
      char comment[128];
      snprintf( comment, sizeof( comment ), "Entering resolution level %d out of %d.", level, total );
      m_Callback->Comment( comment );
    }

  m_Clocks.StartLevel();

  f->GetParamVector( *v );
}

int
ImagePairRegistration::DoneResolution( Functional::ParameterVectorType::SmartPtr&, Functional::SmartPtr&, const int, const int )
{
  // Nonzero ends the inner loop, so each level runs once unless a subclass overrides this.
  return 1;
}

} // namespace plix
