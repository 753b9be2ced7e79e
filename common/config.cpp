#include "common/config.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "common/number.h"
#include "common/text.h"
#include "common/textfile.h"

namespace {

// ---------------------------------------------------------------------------
// Keyword tables
// ---------------------------------------------------------------------------

// Which table an entry key writes, and which section a heading opens.
enum class Section : uint8_t { Systems, Names, Groups, Global };

// What the value after "=" must be.  The keyword values name the type
// they belong to, so "Parity = Tap" is refused like "Port = COM1".
enum class ValueType : uint8_t { String, Number, Parity, SystemType, PagerType, CodePage };

enum class ConfigKey : uint8_t {
  Port,
  Baud,
  Parity,
  DataBits,
  StopBits,
  ModemInitString,
  SystemPhoneNumber,
  SystemType,
  ScriptFileName,
  MaxMessageLength,
  TapPassWord,
  PageID,
  PagerType,
  SystemName,
  Name,
  HostName,
  LanServerName,
  TcpPort,
  LogFileName,
  MapCodePage,
};

struct HeadingDef {
  const char *word;
  Section section;  // Global: the heading does nothing
};

struct KeyDef {
  const char *word;
  ConfigKey key;
  ValueType type;
  Section section;  // the pending entry it writes; Global for settings
};

struct ChoiceDef {
  const char *word;
  ValueType type;  // the key type it is a value of
  uint8_t code;    // stored value (the letter for Parity)
};

constexpr HeadingDef kHeadings[] = {
    {"PagerSystemsSection", Section::Systems},
    {"NameSection", Section::Names},
    {"GroupSection", Section::Groups},
    {"GlobalSection", Section::Global},
};

constexpr KeyDef kKeys[] = {
    {"Port", ConfigKey::Port, ValueType::String, Section::Systems},
    {"Baud", ConfigKey::Baud, ValueType::Number, Section::Systems},
    {"Parity", ConfigKey::Parity, ValueType::Parity, Section::Systems},
    {"DataBits", ConfigKey::DataBits, ValueType::Number, Section::Systems},
    {"StopBits", ConfigKey::StopBits, ValueType::Number, Section::Systems},
    {"ModemInitString", ConfigKey::ModemInitString, ValueType::String, Section::Systems},
    {"SystemPhoneNumber", ConfigKey::SystemPhoneNumber, ValueType::String, Section::Systems},
    {"SystemType", ConfigKey::SystemType, ValueType::SystemType, Section::Systems},
    {"ScriptFileName", ConfigKey::ScriptFileName, ValueType::String, Section::Systems},
    {"MaxMessageLength", ConfigKey::MaxMessageLength, ValueType::Number, Section::Systems},
    {"TapPassWord", ConfigKey::TapPassWord, ValueType::String, Section::Systems},
    {"PageID", ConfigKey::PageID, ValueType::String, Section::Names},
    {"PagerType", ConfigKey::PagerType, ValueType::PagerType, Section::Names},
    {"SystemName", ConfigKey::SystemName, ValueType::String, Section::Names},
    {"Name", ConfigKey::Name, ValueType::String, Section::Groups},
    {"HostName", ConfigKey::HostName, ValueType::String, Section::Global},
    {"LanServerName", ConfigKey::LanServerName, ValueType::String, Section::Global},
    {"TcpPort", ConfigKey::TcpPort, ValueType::Number, Section::Global},
    {"LogFileName", ConfigKey::LogFileName, ValueType::String, Section::Global},
    {"MapCodePage", ConfigKey::MapCodePage, ValueType::CodePage, Section::Global},
};

constexpr ChoiceDef kChoices[] = {
    {"Even", ValueType::Parity, 'E'},
    {"Odd", ValueType::Parity, 'O'},
    {"None", ValueType::Parity, 'N'},
    {"Space", ValueType::Parity, 'S'},
    {"Mark", ValueType::Parity, 'M'},
    {"Tap", ValueType::SystemType, static_cast<uint8_t>(SystemType::Tap)},
    {"Script", ValueType::SystemType, static_cast<uint8_t>(SystemType::Script)},
    {"TapM", ValueType::SystemType, static_cast<uint8_t>(SystemType::TapM)},
    {"UCP", ValueType::SystemType, static_cast<uint8_t>(SystemType::UCP)},
    {"Numeric", ValueType::PagerType, static_cast<uint8_t>(PagerType::Numeric)},
    {"Alphanumeric", ValueType::PagerType, static_cast<uint8_t>(PagerType::Alphanumeric)},
    {"CP437", ValueType::CodePage, static_cast<uint8_t>(CodePage::CP437)},
    {"CP850", ValueType::CodePage, static_cast<uint8_t>(CodePage::CP850)},
};

// A semicolon standing alone as a word ends the line's content.
constexpr char kCommentWord[] = ";";

constexpr char kSyntaxErrorMessage[] = "%t File: '%s'  Syntax error (%s) in line - %d\n";
constexpr char kOpenErrorMessage[] = "%t Error opening PAGE.INI file - File not found\n";
constexpr char kDuplicateSystemMessage[] = "%t System already in list[%s]\n";
constexpr char kDuplicateNameMessage[] = "%t Name already in list[%s]\n";
constexpr char kUnknownSystemMessage[] = "%t System Name not valid for name(%s)\n";
constexpr char kUnknownMemberMessage[] = "%t Person's name(%s) is invalid in group(%s)\n";

// A member is taken only while list length + name length stays below this
// (the name, its comma and the NUL then fit the 1000-byte list).
constexpr size_t kMemberListLimit = 999;

constexpr size_t kTapPassWordLength = 20;

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

enum class TokenKind : uint8_t {
  LineFeed,
  Equals,
  Comment,
  Heading,
  EntryName,
  Key,
  Number,
  String,
  Choice,
  Invalid,  // unknown word, lone + , *, or a digit word holding ':'
};
constexpr int kTokenKinds = static_cast<int>(TokenKind::Invalid) + 1;

// Longest token text kept; the rest of a longer token is read and
// dropped, so a token never writes past its buffer whatever the file holds.
constexpr size_t kTokenCapacity = 1024;

// Longest token text quoted in a syntax error message (capacity, NUL
// included); the rest of the message line needs the remaining space.
constexpr size_t kShownTokenCapacity = 512;

struct Token {
  TokenKind kind;
  char text[kTokenCapacity];  // token text, quotes and brackets removed
  size_t length;              // characters kept in text
  long value;                 // Number: the leading decimal digits with sign
  const HeadingDef *heading;  // Heading
  const KeyDef *key;          // Key
  const ChoiceDef *choice;    // Choice
};

// Reads the file in text mode (common/textfile.h: a CR standing before
// an LF is dropped, so files made on DOS read the same).  Counts every
// line feed it hands out and allows one character to be pushed back.
struct FileReader {
  TextReader text;
  int pushed;     // character pushed back, or EOF for none
  int lineFeeds;  // line feeds read so far (saturates)

  int Get() {
    int c;
    if (pushed != EOF) {
      c = pushed;
      pushed = EOF;
    } else {
      c = text.GetChar();
    }
    if (c == '\n' && lineFeeds < INT_MAX) ++lineFeeds;
    return c;
  }

  void Unget(int c) {
    if (c == EOF) return;
    if (c == '\n') --lineFeeds;
    pushed = c;
  }
};

bool IsWordEnd(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '+' || c == ',' ||
         c == '*';
}

bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

bool IsAsciiAlnum(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void AddChar(Token &token, int c) {
  if (token.length + 1 < kTokenCapacity) token.text[token.length++] = static_cast<char>(c);
}

// Gives the kind of a finished word (one without a quoted part).
void ClassifyWord(Token &token) {
  const char *text = token.text;
  if (text[0] == '-' || IsDigit(static_cast<unsigned char>(text[0]))) {
    if (IsDigit(static_cast<unsigned char>(text[0])) && std::strchr(text, ':') != nullptr) {
      token.kind = TokenKind::Invalid;
      return;
    }
    // Leading digits with their sign; "1.5" is 1, "-" alone is 0.
    token.value = LeadingDecimalOr0(text, INT32_MIN, INT32_MAX);
    token.kind = TokenKind::Number;
    return;
  }
  if (std::strcmp(text, kCommentWord) == 0) {
    token.kind = TokenKind::Comment;
    return;
  }
  for (const HeadingDef &def : kHeadings) {
    if (EqualNoCase(text, def.word)) {
      token.kind = TokenKind::Heading;
      token.heading = &def;
      return;
    }
  }
  for (const KeyDef &def : kKeys) {
    if (EqualNoCase(text, def.word)) {
      token.kind = TokenKind::Key;
      token.key = &def;
      return;
    }
  }
  for (const ChoiceDef &def : kChoices) {
    if (EqualNoCase(text, def.word)) {
      token.kind = TokenKind::Choice;
      token.choice = &def;
      return;
    }
  }
  token.kind = TokenKind::Invalid;
}

// Reads the next token.  Returns false at the end of the file; a token
// still open there (a word with no delimiter after it, a quote or bracket
// never closed) is dropped.
bool NextToken(FileReader &reader, Token &token) {
  token.kind = TokenKind::Invalid;
  token.length = 0;
  token.text[0] = '\0';
  token.value = 0;
  token.heading = nullptr;
  token.key = nullptr;
  token.choice = nullptr;

  int c = reader.Get();
  while (c == ' ' || c == '\t' || c == '\r') c = reader.Get();
  if (c == EOF) return false;

  if (IsWordEnd(c)) {
    // A delimiter alone is its own token; only "=" and the line feed are
    // part of the grammar.
    AddChar(token, c);
    token.text[token.length] = '\0';
    token.kind = c == '\n'  ? TokenKind::LineFeed
                 : c == '=' ? TokenKind::Equals
                            : TokenKind::Invalid;
    return true;
  }

  for (;;) {
    if (c == '"' || c == '\'' || c == '[') {
      // A quoted part (or an entry name) runs to its closing character;
      // whatever the word held before it stays in the token.
      int close = c == '[' ? ']' : c;
      for (c = reader.Get(); c != close; c = reader.Get()) {
        if (c == EOF) return false;
        AddChar(token, c);
      }
      token.text[token.length] = '\0';
      token.kind = close == ']' ? TokenKind::EntryName : TokenKind::String;
      return true;
    }
    AddChar(token, c);
    c = reader.Get();
    if (c == EOF) return false;
    if (IsWordEnd(c)) {
      reader.Unget(c);
      break;
    }
  }
  token.text[token.length] = '\0';
  ClassifyWord(token);
  return true;
}

// Skips the rest of the current line, its line feed included.
void SkipLine(FileReader &reader) {
  int c;
  do {
    c = reader.Get();
  } while (c != '\n' && c != EOF);
}

// ---------------------------------------------------------------------------
// State machine
// ---------------------------------------------------------------------------

enum class ParseState : uint8_t { Start, AfterKey, AfterEquals };
constexpr int kParseStates = static_cast<int>(ParseState::AfterEquals) + 1;

enum class StepAction : uint8_t {
  None,         // nothing to do
  SkipComment,  // ignore the rest of the line
  Heading,      // commit the pending entry, change section
  EntryName,    // commit the pending entry, name the next one
  RememberKey,  // key read: "=" and a value must follow
  Assign,       // value read: perform the key's action
  SyntaxError,  // report, skip the rest of the line
};

struct Step {
  ParseState next;
  StepAction action;
};

constexpr Step kError = {ParseState::Start, StepAction::SyntaxError};

// kSteps[state][token kind]: columns in TokenKind order
// LineFeed, Equals, Comment, Heading, EntryName, Key, Number, String, Choice, Invalid.
constexpr Step kSteps[kParseStates][kTokenKinds] = {
    // Start: a line feed, a comment, a heading, an entry name or a key.
    {{ParseState::Start, StepAction::None},
     kError,
     {ParseState::Start, StepAction::SkipComment},
     {ParseState::Start, StepAction::Heading},
     {ParseState::Start, StepAction::EntryName},
     {ParseState::AfterKey, StepAction::RememberKey},
     kError,
     kError,
     kError,
     kError},
    // AfterKey: only "=".
    {kError,
     {ParseState::AfterEquals, StepAction::None},
     kError,
     kError,
     kError,
     kError,
     kError,
     kError,
     kError,
     kError},
    // AfterEquals: a value; Assign checks it is of the key's type.
    {kError,
     kError,
     kError,
     kError,
     kError,
     kError,
     {ParseState::Start, StepAction::Assign},
     {ParseState::Start, StepAction::Assign},
     {ParseState::Start, StepAction::Assign},
     kError},
};

// One entry of each kind being read; CommitEntry adds the one of the
// current section to its table.
struct PendingEntries {
  SystemEntry system;
  NameEntry name;
  GroupEntry group;
};

struct ConfigParser {
  FileReader reader;
  Token token;
  PendingEntries pending;
  ParseState state;
  Section section;    // Systems, Names or Groups
  const KeyDef *key;  // key of the assignment being read
};

void ClearPendingSystem(SystemEntry &system) {
  system = SystemEntry{};
  system.maxMessageLength = kDefaultMaxMessageLength;
}

bool HasRoom(int32_t count, int limit) {
  return count >= 0 && count < limit;
}

// Adds the pending entry of the current section to its table when it has
// a name, after checking it against the entries read before it.  The
// pending entry is cleared whether it was added or discarded; an unnamed
// one is kept, so keys given before the first entry name belong to it.
void CommitEntry(PagingConfig &config, ConfigParser &parser) {
  PendingEntries &pending = parser.pending;
  switch (parser.section) {
    case Section::Systems: {
      SystemEntry &entry = pending.system;
      if (entry.systemName[0] == '\0') return;
      if (FindSystemByName(config, entry.systemName) >= 0) {
        ShowAndLog(kDuplicateSystemMessage, entry.systemName);
      } else if (HasRoom(config.systemCount, kMaxSystems)) {
        config.systems[config.systemCount++] = entry;
      }
      ClearPendingSystem(entry);
      return;
    }
    case Section::Names: {
      NameEntry &entry = pending.name;
      if (entry.name[0] == '\0') return;
      if (FindNameByName(config, entry.name) >= 0) {
        ShowAndLog(kDuplicateNameMessage, entry.name);
      } else if (entry.pagerType == PagerType::Alphanumeric &&
                 FindSystemByName(config, entry.systemName) < 0) {
        ShowAndLog(kUnknownSystemMessage, entry.name);
      } else if (HasRoom(config.nameCount, kMaxNames)) {
        config.names[config.nameCount++] = entry;
      }
      entry = NameEntry{};
      return;
    }
    case Section::Groups: {
      GroupEntry &entry = pending.group;
      if (entry.groupName[0] == '\0') return;
      if (HasRoom(config.groupCount, kMaxGroups)) config.groups[config.groupCount++] = entry;
      entry = GroupEntry{};
      return;
    }
    case Section::Global:
      return;  // never current: GlobalSection leaves the section as it was
  }
}

void AddGroupMember(const PagingConfig &config, GroupEntry &group, const char *member) {
  size_t used = BoundedLength(group.members, sizeof group.members);
  if (used + std::strlen(member) >= kMemberListLimit) return;
  if (FindNameByName(config, member) < 0) {
    ShowAndLog(kUnknownMemberMessage, member, group.groupName);
    return;
  }
  AppendField(group.members, sizeof group.members, member);
  AppendField(group.members, sizeof group.members, ",");
}

// Performs the action of key with the value in token.  Returns 0, or 1
// when the value is not of the key's type (a syntax error).
int AssignValue(PagingConfig &config, ConfigParser &parser, const KeyDef &key, const Token &token) {
  ValueType given = token.kind == TokenKind::Number   ? ValueType::Number
                    : token.kind == TokenKind::String ? ValueType::String
                                                      : token.choice->type;
  if (given != key.type) return 1;

  SystemEntry &system = parser.pending.system;
  NameEntry &name = parser.pending.name;
  GlobalSettings &global = config.global;
  const char *text = token.text;
  const int32_t number = static_cast<int32_t>(token.value);

  switch (key.key) {
    case ConfigKey::Port:
      CopyField(system.port, sizeof system.port, text);
      break;
    case ConfigKey::Baud:
      system.baud = number;
      break;
    case ConfigKey::Parity:
      system.parity = static_cast<char>(token.choice->code);
      break;
    case ConfigKey::DataBits:
      system.dataBits = static_cast<uint8_t>(number);
      break;
    case ConfigKey::StopBits:
      // Judged by the characters written: "1.5" (third character 5),
      // then "1..." or "2..."; anything else leaves the setting alone.
      if (token.length >= 3 && text[2] == '5') {
        system.stopBits = StopBits::OneAndHalf;
      } else if (text[0] == '1') {
        system.stopBits = StopBits::One;
      } else if (text[0] == '2') {
        system.stopBits = StopBits::Two;
      }
      break;
    case ConfigKey::ModemInitString:
      CopyField(system.modemInitString, sizeof system.modemInitString, text);
      break;
    case ConfigKey::SystemPhoneNumber:
      CopyField(system.systemPhoneNumber, sizeof system.systemPhoneNumber, text);
      break;
    case ConfigKey::SystemType:
      system.systemType = static_cast<SystemType>(token.choice->code);
      break;
    case ConfigKey::ScriptFileName:
      CopyField(system.scriptFileName, sizeof system.scriptFileName, text);
      break;
    case ConfigKey::MaxMessageLength:
      system.maxMessageLength = number < kMinMaxMessageLength   ? kMinMaxMessageLength
                                : number > kMaxMaxMessageLength ? kMaxMaxMessageLength
                                                                : number;
      break;
    case ConfigKey::TapPassWord: {
      // The TAP log-on takes letters and digits only.
      size_t n = 0;
      for (; n < kTapPassWordLength && text[n] != '\0'; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        system.tapPassWord[n] = IsAsciiAlnum(c) ? static_cast<char>(c) : 'A';
      }
      system.tapPassWord[n] = '\0';
      break;
    }
    case ConfigKey::PageID:
      CopyField(name.pageId, sizeof name.pageId, text);
      break;
    case ConfigKey::PagerType:
      name.pagerType = static_cast<PagerType>(token.choice->code);
      break;
    case ConfigKey::SystemName:
      CopyField(name.systemName, sizeof name.systemName, text);
      break;
    case ConfigKey::Name:
      AddGroupMember(config, parser.pending.group, text);
      break;
    case ConfigKey::HostName:
      CopyField(global.hostName, sizeof global.hostName, text);
      break;
    case ConfigKey::LanServerName:
      CopyField(global.lanServerName, sizeof global.lanServerName, text);
      break;
    case ConfigKey::TcpPort:
      global.tcpPort = static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFFu);
      break;
    case ConfigKey::LogFileName:
      CopyField(global.logFileName, sizeof global.logFileName, text);
      SetLogFileName(global.logFileName);
      break;
    case ConfigKey::MapCodePage:
      global.mapCodePage = static_cast<CodePage>(token.choice->code);
      break;
  }
  return 0;
}

}  // namespace

int LoadConfig(PagingConfig &config, const char *fileName) {
  // The parser is large (three pending entries and a token) but lives on
  // the stack for one load only, so there is no allocation to fail.
  ConfigParser parser{};
  ClearPendingSystem(parser.pending.system);
  parser.state = ParseState::Start;
  parser.section = Section::Systems;
  parser.reader.pushed = EOF;

  // A folder counts as a file that cannot be opened.
  if (fileName == nullptr || parser.reader.text.Open(fileName) != 0) {
    ShowAndLog(kOpenErrorMessage);
    return 1;
  }

  int result = 0;
  Token &token = parser.token;
  while (NextToken(parser.reader, token)) {
    const Step &step = kSteps[static_cast<int>(parser.state)][static_cast<int>(token.kind)];
    StepAction action = step.action;
    parser.state = step.next;

    if (action == StepAction::Assign && AssignValue(config, parser, *parser.key, token) != 0) {
      action = StepAction::SyntaxError;
      parser.state = ParseState::Start;
    }
    switch (action) {
      case StepAction::None:
      case StepAction::Assign:
        break;
      case StepAction::SkipComment:
        SkipLine(parser.reader);
        break;
      case StepAction::Heading:
        if (token.heading->section != Section::Global) {
          CommitEntry(config, parser);
          parser.section = token.heading->section;
        }
        break;
      case StepAction::EntryName: {
        CommitEntry(config, parser);
        PendingEntries &pending = parser.pending;
        switch (parser.section) {
          case Section::Systems:
            CopyField(pending.system.systemName, sizeof pending.system.systemName, token.text);
            break;
          case Section::Names:
            CopyField(pending.name.name, sizeof pending.name.name, token.text);
            break;
          case Section::Groups:
            CopyField(pending.group.groupName, sizeof pending.group.groupName, token.text);
            break;
          case Section::Global:
            break;
        }
        break;
      }
      case StepAction::RememberKey:
        parser.key = token.key;
        break;
      case StepAction::SyntaxError: {
        // The line number counts the offending token's own line feed, so
        // "Baud =" at a line end names the next line, which is skipped.
        // The token shown is cut so that the message keeps its line
        // number and line feed within one message line.
        char shown[kShownTokenCapacity];
        CopyField(shown, sizeof shown, token.text);
        ShowAndLog(kSyntaxErrorMessage, fileName, shown, parser.reader.lineFeeds + 1);
        SkipLine(parser.reader);
        result = 1;
        break;
      }
    }
  }
  if (parser.reader.text.Failed()) result = 1;
  parser.reader.text.Close();
  CommitEntry(config, parser);
  return result;
}

int FindNameByName(const PagingConfig &config, const char *text) {
  if (text == nullptr) return -1;
  int count = config.nameCount < kNameSlots ? config.nameCount : kNameSlots;
  for (int i = 0; i < count; ++i) {
    if (EqualNoCase(config.names[i].name, text)) return i;
  }
  return -1;
}

int FindNameByPageId(const PagingConfig &config, const char *text) {
  if (text == nullptr) return -1;
  int count = config.nameCount < kNameSlots ? config.nameCount : kNameSlots;
  for (int i = 0; i < count; ++i) {
    if (EqualNoCase(config.names[i].pageId, text)) return i;
  }
  return -1;
}

int FindSystemByName(const PagingConfig &config, const char *text) {
  if (text == nullptr) return -1;
  int count = config.systemCount < kSystemSlots ? config.systemCount : kSystemSlots;
  for (int i = 0; i < count; ++i) {
    if (EqualNoCase(config.systems[i].systemName, text)) return i;
  }
  return -1;
}

int FindGroupByName(const PagingConfig &config, const char *text) {
  if (text == nullptr) return -1;
  int count = config.groupCount < kGroupSlots ? config.groupCount : kGroupSlots;
  for (int i = 0; i < count; ++i) {
    if (EqualNoCase(config.groups[i].groupName, text)) return i;
  }
  return -1;
}

const char *PageIdOfName(const PagingConfig &config, const char *text) {
  int index = FindNameByName(config, text);
  return index < 0 ? nullptr : config.names[index].pageId;
}

int FindPerson(const PagingConfig &config, const char *name, const char *pageId) {
  int person = FindNameByName(config, name);
  if (person < 0) person = FindNameByPageId(config, pageId);
  return person;
}

int SystemOfPerson(const PagingConfig &config, int person) {
  if (person < 0 || person >= kNameSlots) return -1;
  const NameEntry &entry = config.names[static_cast<size_t>(person)];
  switch (entry.pagerType) {
    case PagerType::Numeric:
      return FindSystemByName(config, "Numeric");
    case PagerType::Alphanumeric:
      return FindSystemByName(config, entry.systemName);
  }
  return -1;
}

int MessageLimitOf(const PagingConfig &config, const char *recipient) {
  int system = SystemOfPerson(config, FindPerson(config, recipient, recipient));
  if (system < 0) return 0;
  return config.systems[static_cast<size_t>(system)].maxMessageLength;
}

int NextGroupMember(const GroupEntry &group, size_t *cursor, char *member, size_t capacity) {
  const char *list = group.members;
  size_t at = *cursor;
  for (;;) {
    if (at >= kMemberListCapacity || list[at] == '\0') {
      *cursor = at;
      return 1;
    }
    size_t end = at;
    while (end < kMemberListCapacity && list[end] != '\0' && list[end] != ',') ++end;
    size_t next = end < kMemberListCapacity && list[end] == ',' ? end + 1 : end;
    if (end > at) {
      CopyFieldN(member, capacity, list + at, end - at);
      *cursor = next;
      return 0;
    }
    at = next;  // an empty name between two commas
  }
}
