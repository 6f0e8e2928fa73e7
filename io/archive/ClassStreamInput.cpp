#include <io/archive/ClassStreamInput.h>

namespace plix
{

bool
ClassStreamInput::HoldsSection( const std::string& section )
{
  if ( !this->Begin() )
    return false;

  bool found = false;
  for ( int depth = 0; !found && depth >= 0; )
    {
      switch ( this->ReadLineToken() )
        {
        case TOKEN_BEGIN:
          found = !depth && !StringCmp( m_Buffer.c_str() + m_KeyStart, section.c_str() );
          ++depth;
          break;
        case TOKEN_END:
          --depth;
          break;
        case TOKEN_EOF:
          depth = -1;
          break;
        default:
          break;
        }
    }
  return this->Begin() && found;
}

void
ClassStreamInput::LeaveSection()
{
  this->Begin();
  this->End();
}

} // namespace plix
