#pragma once

// Included by system/CommandLine.h; include that header instead.

namespace plix
{

/// A key, its help comment and what happens when the key is given on the command line.
class CommandLine::KeyToAction
{
public:
  typedef SmartPointer<KeyToAction> SmartPtr;

  KeyToAction( const Key& key, const std::string& comment ) : m_Key( key ), m_Comment( comment ), m_Properties( 0 ) {}

  virtual ~KeyToAction() = default;

  /// Execute when the long name matches; the index stands on the option and is left on the last argument consumed.
  virtual bool MatchAndExecute( const std::string& key, const size_t argc, const char* argv[], size_t& index ) = 0;

  /// Execute when the short key matches.
  virtual bool MatchAndExecute( const char keyChar, const size_t argc, const char* argv[], size_t& index ) = 0;

  virtual KeyToAction& SetProperties( const long properties )
  {
    m_Properties = properties;
    return *this;
  }

  virtual long GetProperties() const { return m_Properties; }

  /// Complete an item's element with description, name, label and flags; null when there is no element.
  virtual mxml_node_t* MakeXML( mxml_node_t* const node ) const;

  /// One help entry at the given indentation; advanced entries only when advanced is set.
  virtual void PrintHelp( const size_t globalIndent = 0, const bool advanced = false ) const = 0;

  /// The key part of a help entry followed by the comment.
  virtual void FormatHelp( std::ostringstream& fmt ) const;

  virtual void PrintWikiWithPrefix( const std::string& prefix = "" ) const;
  virtual void PrintManWithPrefix( const std::string& prefix = "" ) const;

  /// The parameter type text shown after the key.
  virtual std::string GetActionTypeInfo() const { return ""; }

  /// Same length and every character equal, where '-' and '_' count as the same character.
  virtual bool MatchLongOption( const std::string& key ) const;

  const Key m_Key;
  const std::string m_Comment;

private:
  /// Read through GetProperties only: an enumeration keeps its properties elsewhere.
  long m_Properties;

  /// How one of the listings (help, wiki, manual page) marks up the key part of an entry.
  struct KeyMarkup
  {
    const char* m_LongStart;
    const char* m_ShortStart;
    const char* m_KeyEnd;
    const char* m_TypeStart;
    const char* m_TypeEnd;
  };

  /// The long and short key with their type texts, in the markup of one listing.
  std::string KeyText( const KeyMarkup& markup ) const;
};

/// A key bound to one item.
class CommandLine::KeyToActionSingle : public CommandLine::KeyToAction
{
public:
  typedef SmartPointer<KeyToActionSingle> SmartPtr;

  KeyToActionSingle( const Key& key, const Item::SmartPtr& item, const std::string& comment )
      : KeyToAction( key, comment ), m_Action( item )
  {}

  ~KeyToActionSingle() override = default;

  bool MatchAndExecute( const std::string& key, const size_t argc, const char* argv[], size_t& index ) override;
  bool MatchAndExecute( const char keyChar, const size_t argc, const char* argv[], size_t& index ) override;

  mxml_node_t* MakeXML( mxml_node_t* const parent ) const override;

  void PrintHelp( const size_t globalIndent = 0, const bool advanced = false ) const override;
  void PrintWikiWithPrefix( const std::string& prefix = "" ) const override;
  void PrintManWithPrefix( const std::string& prefix = "" ) const override;

  std::string GetActionTypeInfo() const override { return m_Action->GetParamTypeString(); }

  Item::SmartPtr m_Action;
};

/// The key of an enumeration: its own name followed by a member name, or a member's key alone, selects a member.
class CommandLine::KeyToActionEnum : public CommandLine::KeyToAction
{
public:
  KeyToActionEnum( const Key& key, const SmartPointer<EnumGroupBase>& group, const std::string& comment )
      : KeyToAction( key, comment ), m_EnumGroup( group )
  {}

  ~KeyToActionEnum() override = default;

  bool MatchAndExecute( const std::string& key, const size_t argc, const char* argv[], size_t& index ) override;
  bool MatchAndExecute( const char keyChar, const size_t argc, const char* argv[], size_t& index ) override;

  /// The properties live in the group, which is what AddEnum hands to the caller.
  KeyToAction& SetProperties( const long properties ) override;
  long GetProperties() const override;

  mxml_node_t* MakeXML( mxml_node_t* const parent ) const override;

  void PrintHelp( const size_t globalIndent = 0, const bool advanced = false ) const override;
  void PrintWikiWithPrefix( const std::string& prefix = "" ) const override;
  void PrintManWithPrefix( const std::string& prefix = "" ) const override;

private:
  SmartPointer<EnumGroupBase> m_EnumGroup;

  /// Select the member whose long name is the argument after the index; consumes it on success.
  bool MatchMemberByValue( const size_t argc, const char* argv[], size_t& index ) const;

  /// The error for the enumeration's own key followed by no value, or by one that names no member; it lists the
  /// members and carries the position of the value (of the option when the value is missing).
  [[noreturn]] void ThrowValueNotSupported( const std::string& option, const size_t argc, const char* argv[], const size_t index ) const;

  /// "Supported values: ..." with the default part, up to (not including) the closing words.
  std::string SupportedValuesText( const char* before, const char* after ) const;
};

} // namespace plix
