#pragma once

// Included by system/CommandLine.h; include that header instead.

namespace plix
{

/// The members of an enumeration in the order added; each is a switch bound to the enumeration's variable.
class CommandLine::EnumGroupBase : public std::list<SmartPointer<CommandLine::KeyToActionSingle>>
{
public:
  typedef SmartPointer<EnumGroupBase> SmartPtr;

  EnumGroupBase() : m_Properties( 0 ) {}
  virtual ~EnumGroupBase() = default;

  /// The enumeration's own properties: PROPERTY_ADVANCED and PROPERTY_NO_XML act on its help and XML entries.
  virtual EnumGroupBase& SetProperties( const long properties )
  {
    m_Properties = properties;
    return *this;
  }

  virtual long GetProperties() const { return m_Properties; }

  /// The long name of the first member whose value the variable holds, or an empty string.
  std::string GetDefaultKey() const;

private:
  long m_Properties;
};

/// An enumeration over a variable of type T.
template <class T> class CommandLine::EnumGroup : public CommandLine::EnumGroupBase
{
public:
  typedef SmartPointer<EnumGroup<T>> SmartPtr;

  explicit EnumGroup( T* const variable ) : m_Variable( variable ) {}

  /// Add a member; the reference lets the caller set the member's properties.
  Item::SmartPtr& AddSwitch( const Key& key, const T& value, const std::string& comment )
  {
    const Item::SmartPtr item( new Switch<T>( m_Variable, value ) );
    this->push_back( SmartPointer<KeyToActionSingle>( new KeyToActionSingle( key, item, comment ) ) );
    return this->back()->m_Action;
  }

private:
  T* m_Variable;
};

} // namespace plix
