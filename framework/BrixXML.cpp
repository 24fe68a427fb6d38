/*
 * Builds a document tree from a byte string and supplies the containers that the tree is made of.
 * TXML::Parse clears its root and hands the bytes to TXMLParser, a one-pass recursive-descent
 * reader that keeps one lookahead byte and appends each node it recognizes through TXMLItem::Add
 * into owning TXMLItemList arrays. Named entities are resolved against one process-wide
 * TXMLStringTree that a mutex guards and that TXML's constructor or BrixXMLStartup fills before
 * any parse. Each tag indexes its attributes in a tree of the same kind. The Assign methods
 * deep-copy a subtree by creating a blank node of the matching class and recursing into it.
 */
#include "framework/BrixXML.h"

#include "framework/UTF8Utils.h"

#include <cstring>
#include <mutex>
#include <new>

// ---------------------------------------------------------------------------
// Lists

namespace {

// Largest capacity the list accepts. Counts above MaxCount round up past it (0x0FFF0001 rounds to
// 0x10000000), so MaxCount is the real ceiling on Count.
constexpr int32_t CapacityLimit = 0x0FFFFFFE;

// Rounds Count up to a multiple of a step that grows with the count. For example, 17 gives 32, 300
// gives (300 + 255) / 256 * 256 = 512, and 0 gives 0.
int64_t RoundedCapacity(int32_t Count) {
  int32_t Step;
  if (Count < 256) Step = 16;
  else if (Count < 1024) Step = 256;
  else if (Count < 4096) Step = 1024;
  else if (Count < 16384) Step = 4096;
  else if (Count < 65536) Step = 16384;
  else Step = 65536;
  // Computed in 64 bits so that rounding a count near the int32 limit cannot overflow before
  // SetCount compares the result with CapacityLimit.
  return (int64_t(Count) + Step - 1) / Step * Step;
}

} // namespace

TXMLClassList::~TXMLClassList() { Clear(); }

// Grows through SetCount, which silently ignores a count it cannot hold. An unchanged Count is
// therefore how a full list is detected.
int32_t TXMLClassList::Add(TXMLClass* Item) {
  const int32_t Index = Count;
  SetCount(Count + 1);
  if (Count != Index + 1) {
    // The caller has handed the item over, so an owning list frees it here rather than leak it.
    if (OwnsObjects) delete Item;
    return -1;
  }
  List[Index] = Item;
  return Index;
}

TXMLClass* TXMLClassList::GetItem(int32_t Index) const {
  return Index >= 0 && Index < Count ? List[Index] : nullptr;
}

// SetCount is the only path by which the capacity changes, so the capacity always tracks the
// rounded count.
void TXMLClassList::SetCount(int32_t NewCount) {
  // A count whose rounded capacity is out of range would leave the array
  // shorter than the count: ignored like the other out-of-range values.
  if (NewCount < 0 || NewCount > CapacityLimit || RoundedCapacity(NewCount) > CapacityLimit) return;
  // Dropped owned items are freed first, while List still holds them; the reallocation below
  // copies only the first Count pointers.
  if (OwnsObjects) {
    for (int32_t I = NewCount; I < Count; ++I) {
      delete List[I];
      List[I] = nullptr;
    }
  }
  const int32_t OldCount = Count;
  // Count must drop before SetCapacity, which refuses any capacity below Count and would otherwise
  // keep the larger array.
  if (NewCount < Count) Count = NewCount;
  SetCapacity(static_cast<int32_t>(RoundedCapacity(NewCount)));
  // Nulls the new slots explicitly. When the capacity does not change, these slots can still hold
  // pointers left from an earlier, larger count.
  for (int32_t I = OldCount; I < NewCount; ++I) List[I] = nullptr;
  Count = NewCount;
}

void TXMLClassList::SetCapacity(int32_t NewCapacity) {
  // An unchanged capacity returns early, so equal rounded counts never reallocate.
  if (NewCapacity < Count || NewCapacity > CapacityLimit || NewCapacity == Capacity) return;
  if (NewCapacity == 0) {
    List.reset();
  } else {
    auto NewList = std::make_unique<TXMLClass*[]>(static_cast<size_t>(NewCapacity)); // zero-filled
    // Only the live prefix is copied; the rest of the new array stays zero from make_unique.
    if (Count > 0) std::memcpy(NewList.get(), List.get(), sizeof(TXMLClass*) * static_cast<size_t>(Count));
    List = std::move(NewList);
  }
  Capacity = NewCapacity;
}

void TXMLClassList::Clear() {
  if (OwnsObjects) {
    for (int32_t I = 0; I < Count; ++I) {
      delete List[I];
      List[I] = nullptr;
    }
  }
  // With Count 0, RoundedCapacity gives 0 and SetCapacity releases the array.
  SetCount(0);
}

// The cast holds because TXMLItem::Add is the only shown path that fills an item list, and it
// stores only TXMLItem pointers.
TXMLItem* TXMLItemList::GetItem(int32_t Index) const { return static_cast<TXMLItem*>(TXMLClassList::GetItem(Index)); }

// ---------------------------------------------------------------------------
// String tree

TXMLStringTreeNode* TXMLStringTree::NewNode(uint8_t Character, TXMLStringTreeNode* Parent) {
  // Nodes own every node, and only raw pointers link them, so links stay valid until Clear.
  Nodes.push_back(std::make_unique<TXMLStringTreeNode>());
  TXMLStringTreeNode* Node = Nodes.back().get();
  Node->Character = Character;
  Node->Parent = Parent;
  return Node;
}

// Walks or creates one node per key byte, keeping each sibling list sorted. The value is stored on
// the node of the last byte.
bool TXMLStringTree::Add(std::string_view Key, int64_t Value, bool Replace) {
  if (Key.empty()) return false;
  TXMLStringTreeNode* Parent = nullptr;
  TXMLStringTreeNode* Node = nullptr;
  for (const char Ch : Key) {
    const uint8_t C = static_cast<uint8_t>(Ch);
    // A reference, so assigning First updates either Root or the parent's FirstChild when a new
    // node becomes the head of its level.
    TXMLStringTreeNode*& First = Parent ? Parent->FirstChild : Root;
    TXMLStringTreeNode* Previous = nullptr;
    TXMLStringTreeNode* Scan = First;
    // Stops at the first sibling not below C. Inserting 'b' among 'a' and 'c' leaves Previous on
    // 'a' and Scan on 'c'.
    while (Scan && Scan->Character < C) {
      Previous = Scan;
      Scan = Scan->NextSibling;
    }
    if (Scan && Scan->Character == C) {
      Node = Scan;
    } else {
      // Link the new node between the last smaller and the first greater sibling.
      Node = NewNode(C, Parent);
      Node->PreviousSibling = Previous;
      Node->NextSibling = Scan;
      if (Scan) Scan->PreviousSibling = Node;
      if (Previous) Previous->NextSibling = Node;
      else First = Node;
    }
    Parent = Node;
  }
  // Node is the node of the last key byte; Key is non-empty, so Node is set.
  if (!Replace && Node->HasValue) return false;
  Node->Value = Value;
  Node->HasValue = true;
  return true;
}

// Follows the same path as Add, one level per byte. A prefix of a stored key fails unless that
// prefix was stored itself.
bool TXMLStringTree::Find(std::string_view Key, int64_t& Value) const {
  if (Key.empty()) return false;
  const TXMLStringTreeNode* Level = Root;
  for (size_t I = 0; I < Key.size(); ++I) {
    const uint8_t C = static_cast<uint8_t>(Key[I]);
    const TXMLStringTreeNode* Node = Level;
    while (Node && Node->Character != C) Node = Node->NextSibling;
    if (!Node) return false;
    if (I + 1 == Key.size()) {
      if (!Node->HasValue) return false;
      Value = Node->Value;
      return true;
    }
    // Descends only after a byte has matched. The last byte is checked above, before any descent.
    Level = Node->FirstChild;
  }
  return false;
}

// Root is reset together with the nodes, so no pointer into freed nodes remains.
void TXMLStringTree::Clear() {
  Root = nullptr;
  Nodes.clear();
}

// ---------------------------------------------------------------------------
// Nodes

void TXMLParameter::Assign(const TXMLClass& From) {
  // A source of another class leaves Name and Value unchanged.
  if (const auto* Other = dynamic_cast<const TXMLParameter*>(&From)) {
    Name = Other->Name;
    Value = Other->Value;
  }
}

void TXMLItem::Clear() { Items.Clear(); }

int32_t TXMLItem::Add(std::unique_ptr<TXMLItem> Item) { return Items.Add(Item.release()); }

namespace {

// A new, empty node of the same class as Item, tested in a fixed order; a
// processing instruction comes out as a plain element.
std::unique_ptr<TXMLItem> NewNodeLike(const TXMLItem& Item) {
  // TXMLTag is tested before TXMLProcessTag, its subclass, so a processing instruction matches
  // here.
  if (dynamic_cast<const TXMLTag*>(&Item)) return std::make_unique<TXMLTag>();
  if (dynamic_cast<const TXMLCommentTag*>(&Item)) return std::make_unique<TXMLCommentTag>();
  if (dynamic_cast<const TXMLScriptTag*>(&Item)) return std::make_unique<TXMLScriptTag>();
  if (dynamic_cast<const TXMLProcessTag*>(&Item)) return std::make_unique<TXMLProcessTag>();
  if (dynamic_cast<const TXMLCDataTag*>(&Item)) return std::make_unique<TXMLCDataTag>();
  if (dynamic_cast<const TXMLDOCTYPETag*>(&Item)) return std::make_unique<TXMLDOCTYPETag>();
  if (dynamic_cast<const TXMLExtraTag*>(&Item)) return std::make_unique<TXMLExtraTag>();
  if (dynamic_cast<const TXMLText*>(&Item)) return std::make_unique<TXMLText>();
  return std::make_unique<TXMLItem>();
}

} // namespace

// Recurses once per tree level through NewNodeLike and Assign, so the copy depth equals the source
// depth.
void TXMLItem::Assign(const TXMLClass& From) {
  // Assigning a node to itself would free the children it is about to copy.
  if (&From == this) return;
  Items.Clear();
  const auto* Other = dynamic_cast<const TXMLItem*>(&From);
  if (!Other) return;
  // Indexes from 0 to Count - 1 always hold a node, but GetItem can return null for slots set
  // through SetCount, so null children are skipped.
  for (int32_t I = 0; I < Other->Items.Count; ++I) {
    const TXMLItem* Child = Other->Items.GetItem(I);
    if (!Child) continue;
    std::unique_ptr<TXMLItem> Copy = NewNodeLike(*Child);
    Copy->Assign(*Child);
    Add(std::move(Copy));
  }
}

// Copies the children through TXMLItem::Assign, then the text only when From is of the same class;
// otherwise the old text stays.
#define BRIX_XML_TEXT_ASSIGN(ClassName)                               \
  void ClassName::Assign(const TXMLClass& From) {                     \
    if (&From == this) return;                                        \
    TXMLItem::Assign(From);                                           \
    if (const auto* Other = dynamic_cast<const ClassName*>(&From)) Text = Other->Text; \
  }
// One Assign for each text-bearing class declared in the header.
BRIX_XML_TEXT_ASSIGN(TXMLText)
BRIX_XML_TEXT_ASSIGN(TXMLCommentTag)
BRIX_XML_TEXT_ASSIGN(TXMLScriptTag)
BRIX_XML_TEXT_ASSIGN(TXMLCDataTag)
BRIX_XML_TEXT_ASSIGN(TXMLDOCTYPETag)
BRIX_XML_TEXT_ASSIGN(TXMLExtraTag)
#undef BRIX_XML_TEXT_ASSIGN

void TXMLTag::Clear() {
  // TXMLItem::Clear frees only children, so the name and attributes are cleared here as well.
  TXMLItem::Clear();
  ParameterIndex.Clear();
  Parameters.clear();
  Name.clear();
}

// When From is not a tag, only the children are copied, and Name and Parameters keep their old
// values.
void TXMLTag::Assign(const TXMLClass& From) {
  if (&From == this) return;
  TXMLItem::Assign(From);
  const auto* Other = dynamic_cast<const TXMLTag*>(&From);
  if (!Other) return;
  ParameterIndex.Clear();
  Parameters.clear();
  Name = Other->Name;
  // Rebuilt through AddParameter so that each index entry points at the matching position in the
  // new Parameters.
  for (const auto& Parameter : Other->Parameters) AddParameter(Parameter->Name, Parameter->Value);
}

// The parameter is pushed first so that size() - 1 is its position. Replace is true, so a repeated
// name points at its newest copy.
bool TXMLTag::AddParameter(std::string_view Name, std::string_view Value) {
  try {
    Parameters.push_back(std::make_unique<TXMLParameter>(std::string(Name), std::string(Value)));
    ParameterIndex.Add(Name, static_cast<int64_t>(Parameters.size() - 1), true);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The range check guards against index entries that no longer match Parameters.
std::string TXMLTag::GetParameter(std::string_view Name, std::string_view Default) const {
  int64_t Index;
  if (ParameterIndex.Find(Name, Index) && Index >= 0 && static_cast<uint64_t>(Index) < Parameters.size())
    return Parameters[static_cast<size_t>(Index)]->Value;
  return std::string(Default);
}

// ---------------------------------------------------------------------------
// Entity table

namespace {

const char* const EntityNames[102] = {
    "&quot;",   "&amp;",    "&apos;",   "&lt;",     "&gt;",     "&euro;",   "&nbsp;",   "&iexcl;",  "&cent;",
    "&pound;",  "&curren;", "&yen;",    "&brvbar;", "&sect;",   "&uml;",    "&copy;",   "&ordf;",   "&laquo;",
    "&not;",    "&shy;",    "&reg;",    "&macr;",   "&deg;",    "&plusmn;", "&sup2;",   "&sup3;",   "&acute;",
    "&micro;",  "&para;",   "&middot;", "&cedil;",  "&sup1;",   "&ordm;",   "&raquo;",  "&frac14;", "&frac12;",
    "&frac34;", "&iquest;", "&Agrave;", "&Aacute;", "&Acirc;",  "&Atilde;", "&Auml;",   "&Aring;",  "&AElig;",
    "&Ccedil;", "&Egrave;", "&Eacute;", "&Ecirc;",  "&Euml;",   "&Igrave;", "&Iacute;", "&Icirc;",  "&Iuml;",
    "&ETH;",    "&Ntilde;", "&Ograve;", "&Oacute;", "&Ocirc;",  "&Otilde;", "&Ouml;",   "&times;",  "&Oslash;",
    "&Ugrave;", "&Uacute;", "&Ucirc;",  "&Uuml;",   "&Yacute;", "&THORN;",  "&szlig;",  "&agrave;", "&aacute;",
    "&acirc;",  "&atilde;", "&auml;",   "&aring;",  "&aelig;",  "&ccedil;", "&egrave;", "&eacute;", "&ecirc;",
    "&euml;",   "&igrave;", "&iacute;", "&icirc;",  "&iuml;",   "&eth;",    "&ntilde;", "&ograve;", "&oacute;",
    "&ocirc;",  "&otilde;", "&ouml;",   "&divide;", "&oslash;", "&ugrave;", "&uacute;", "&ucirc;",  "&uuml;",
    "&yacute;", "&thorn;",  "&yuml;"};

// Replacement byte of entity number N (1-based): the five XML entities, the
// euro sign at its Windows-1252 position, then the Latin-1 entities from 0xA0.
uint8_t EntityReplacement(int64_t N) {
  static const uint8_t First[6] = {0x22, 0x26, 0x27, 0x3C, 0x3E, 0x80};
  // Numbers above 6 count up from 0xA0. For example, "&copy;" is entry 15, stored as 16, and gives
  // 0xA0 + 9 = 0xA9.
  return N <= 6 ? First[N - 1] : static_cast<uint8_t>(0xA0 + (N - 7));
}

// Guard EntityTree against a concurrent build and shutdown. A parse reads the tree without taking
// the lock.
std::mutex EntityMutex;
bool EntityTableBuilt = false;
TXMLStringTree EntityTree;

// The flag makes repeated calls, one from every TXML constructor, cost only the lock.
void BuildEntityTable() {
  std::lock_guard<std::mutex> Lock(EntityMutex);
  if (EntityTableBuilt) return;
  EntityTree.Clear();
  // Replace is true, so each name keeps the last number given to it.
  for (int32_t I = 0; I < 102; ++I) EntityTree.Add(EntityNames[I], I + 1, true);
  EntityTableBuilt = true;
}

} // namespace

void BrixXMLStartup() { BuildEntityTable(); }

// Clearing the flag lets the next TXML constructor or BrixXMLStartup rebuild the tree.
void BrixXMLShutdown() {
  std::lock_guard<std::mutex> Lock(EntityMutex);
  EntityTree.Clear();
  EntityTableBuilt = false;
}

// ---------------------------------------------------------------------------
// Parser

namespace {

bool IsNameStart(uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsNameByte(uint8_t C) { return IsNameStart(C) || (C >= '0' && C <= '9') || C == '-' || C == '.' || C == ':'; }
bool IsEntityNameByte(uint8_t C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
}
// Every control byte counts as a blank, including a 0 byte.
bool IsBlank(uint8_t C) { return C <= 0x20; }

// Reads with one byte of lookahead. Current is the byte under examination and Position the index
// of the next one, so each parse step starts with Current on its first byte.
class TXMLParser {
public:
  TXMLParser(std::string_view Document, TXMLItem& Root) : Data(Document), Root(Root) {}

  // Primes Current. The document node needs no closing tag, so it starts out complete.
  bool Run() {
    NextChar();
    bool Complete = true;
    ParseItems(Root, Complete);
    return !Error;
  }

private:
  enum : uint8_t { EncodingDefault = 0, EncodingUTF8 = 1, EncodingUTF16 = 2 };

  // After the end, Current reads as 0 and AtEnd stays set.
  void NextChar() {
    if (Position < Data.size()) {
      Current = static_cast<uint8_t>(Data[Position++]);
    } else {
      AtEnd = true;
      Current = 0;
    }
  }
  // The last byte of the input is still processed: the end is reached only
  // once a read delivered nothing.
  bool AtStreamEnd() const { return AtEnd; }
  // Every loop stops on either the end of input or the first error; an error is never cleared.
  bool Done() const { return AtEnd || Error; }
  void Fail() { Error = true; }

  void SkipBlanks() {
    while (IsBlank(Current) && !Done()) NextChar();
  }

  // Returns an empty string when Current cannot start a name, without consuming anything.
  std::string ReadName() {
    std::string Name;
    if (!IsNameStart(Current)) return Name;
    while (IsNameByte(Current) && !Done()) {
      Name.push_back(static_cast<char>(Current));
      NextChar();
    }
    return Name;
  }

  bool ExpectChar(uint8_t C) {
    if (Current != C) return false;
    NextChar();
    return true;
  }

  // Consumes bytes while they match, so a partial match leaves the input advanced past the matched
  // part.
  bool ExpectText(std::string_view Text) {
    for (const char Ch : Text) {
      if (Current != static_cast<uint8_t>(Ch)) return false;
      NextChar();
    }
    return true;
  }

  // Decodes the two- or three-byte sequence whose lead byte is Current. False
  // when a byte that should continue it is not a continuation byte; that
  // byte is then Current.
  bool DecodeUTF8(uint32_t& Value) {
    // Bit 0x20 of the lead byte picks the length. For C3 A9, the value is (0x03 << 6) | 0x29 =
    // 0xE9; for E2 82 AC, it is ((0x2 << 6 | 0x02) << 6) | 0x2C = 0x20AC.
    const bool ThreeBytes = (Current & 0x20) != 0;
    Value = Current & (ThreeBytes ? 0x0Fu : 0x1Fu);
    const int Continuations = ThreeBytes ? 2 : 1;
    NextChar();
    for (int I = 0; I < Continuations; ++I) {
      if ((Current & 0xC0) != 0x80) return false;
      Value = (Value << 6) | (Current & 0x3Fu);
      NextChar();
    }
    return true;
  }

  // Current is on "&". Appends the replacement to Out.
  void ParseEntity(std::string& Out) {
    NextChar();
    // A "&" at the very end adds nothing and is not an error.
    if (AtStreamEnd()) return;
    if (Current == '#') {
      NextChar();
      if (AtStreamEnd()) return Fail();
      uint32_t Base = 10;
      if (Current == 'x') {
        Base = 16;
        NextChar();
      }
      bool Negative = false;
      if (Current == '-' || Current == '+') {
        Negative = Current == '-';
        NextChar();
      }
      // Digits accumulate in 32 bits, so "&#65;" and "&#x41;" both give 0x41. Only the low byte is
      // appended below.
      uint32_t Number = 0;
      for (;;) {
        uint32_t Digit;
        if (Current >= '0' && Current <= '9') Digit = Current - '0';
        else if (Base == 16 && Current >= 'a' && Current <= 'f') Digit = Current - 'a' + 10;
        else if (Base == 16 && Current >= 'A' && Current <= 'F') Digit = Current - 'A' + 10;
        else break;
        Number = Number * Base + Digit;
        NextChar();
      }
      if (Negative) Number = 0u - Number;
      if (Current != ';') return Fail();
      NextChar();
      Out.push_back(static_cast<char>(static_cast<uint8_t>(Number)));
      return;
    }
    // The name is collected with its "&" and ";" so it can be looked up exactly as EntityNames
    // spells it.
    std::string Entity = "&";
    while (IsEntityNameByte(Current) && !Done()) {
      Entity.push_back(static_cast<char>(Current));
      NextChar();
    }
    if (Current != ';') return Fail();
    Entity.push_back(';');
    NextChar();
    int64_t Number;
    // An unknown but well-formed name such as "&foo;" is kept verbatim; a missing ";" fails the
    // parse.
    if (EntityTree.Find(Entity, Number) && Number >= 1 && Number <= 102) Out.push_back(static_cast<char>(EntityReplacement(Number)));
    else Out += Entity;
  }

  // Leading blanks are dropped and each later run of blanks becomes one space, so "  a \n b"
  // yields "a b ".
  void ParseText(TXMLItem& Parent) {
    SkipBlanks();
    if (Current == '<') return;
    std::string Text;
    while (Current != '<' && !Done()) {
      if (Encoding == EncodingUTF8 && Current >= 0x80) {
        uint32_t Value;
        // The text node ends here; the byte that broke the sequence is Current and is handled in
        // the next round of ParseItems.
        if (!DecodeUTF8(Value)) break;
        if (Value < 0x80) Text.push_back(static_cast<char>(Value));
        else Text += UTF8FromCodePoint(Value);
      } else if (Current == '&') {
        ParseEntity(Text);
      } else if (IsBlank(Current)) {
        Text.push_back(' ');
        SkipBlanks();
      } else {
        if (Current < 0x80) Text.push_back(static_cast<char>(Current));
        else Text += UTF8FromCodePoint(Current);
        NextChar();
      }
    }
    if (!Text.empty()) Append(Parent, std::make_unique<TXMLText>(std::move(Text)));
  }

  // Appends Item to Parent and returns it, or nullptr (with the error set)
  // when Parent's list is full.
  template <class T>
  T* Append(TXMLItem& Parent, std::unique_ptr<T> Item) {
    // Taken before the move, because Item is empty afterwards and the parent owns the node.
    T* Raw = Item.get();
    if (Parent.Add(std::move(Item)) < 0) {
      Fail();
      return nullptr;
    }
    return Raw;
  }

  // Reads name="value" pairs until a byte that cannot start a name. A missing "=" or quote fails
  // the parse.
  void ParseAttributes(TXMLTag& Tag) {
    SkipBlanks();
    while (IsNameStart(Current) && !Done()) {
      const std::string Name = ReadName();
      SkipBlanks();
      if (Current != '=') return Fail();
      NextChar();
      if (Done()) return Fail();
      SkipBlanks();
      if (Current != '"' && Current != '\'') return Fail();
      const uint8_t Quote = Current;
      NextChar();
      if (Done()) return Fail();
      // Blanks right after the opening quote are dropped from the value.
      SkipBlanks();
      std::string Value;
      while (Current != Quote && !Done()) {
        if (Encoding == EncodingUTF8 && Current >= 0x80) {
          uint32_t Decoded;
          if (!DecodeUTF8(Decoded)) break; // the offending byte is consumed below
          // Keeps only the low byte of the decoded code point, so C3 A9 is stored as the single
          // byte 0xE9.
          Value.push_back(static_cast<char>(static_cast<uint8_t>(Decoded)));
        } else if (Current == '&') {
          ParseEntity(Value);
        } else {
          Value.push_back(static_cast<char>(Current));
          NextChar();
        }
      }
      // Consumes the closing quote, or the byte left by a failed UTF-8 decode.
      NextChar();
      if (Error) return;
      if (!Tag.AddParameter(Name, Value)) return Fail();
      SkipBlanks();
    }
  }

  // Current is on the byte after "<".
  void ParseElement(TXMLItem& Parent, bool& Closed, bool& Complete) {
    std::string Name;
    if (Current == '/') {
      NextChar();
      if (Done()) return Fail();
      // Closing tags get a "/" prefix so they can be compared with the parent's name below.
      Name = "/" + ReadName();
    } else {
      Name = ReadName();
    }
    if (Done()) return Fail();
    auto Tag = std::make_unique<TXMLTag>(std::move(Name));
    ParseAttributes(*Tag);
    if (Error) return;
    bool Empty = false;
    if (Current == '/') {
      Empty = true;
      NextChar();
      if (Done()) return Fail();
    }
    if (Current != '>') return Fail();
    NextChar();
    // A closing tag that matches the enclosing element is not stored; it ends the enclosing
    // element. Inside <a>, "</a>" gives "/a", of length 1 + 1, so it matches.
    if (&Parent != &Root) {
      const auto* ParentTag = dynamic_cast<const TXMLTag*>(&Parent);
      if (ParentTag && Tag->Name.size() == ParentTag->Name.size() + 1 && Tag->Name[0] == '/' &&
          std::string_view(Tag->Name).substr(1) == ParentTag->Name) {
        Closed = true;
        Complete = true;
        return;
      }
    }
    TXMLTag* Element = Append(Parent, std::move(Tag));
    // A self-closing tag such as "<b/>" is stored without reading children.
    if (!Element || Empty) return;
    // The depth counts nested elements, which bounds recursion for deeply nested input.
    if (Depth >= TXML::MaxDepth) return Fail();
    ++Depth;
    bool ElementComplete = false;
    // Starts out incomplete, so the nested ParseItems fails unless this element's own closing tag
    // is found.
    ParseItems(*Element, ElementComplete);
    --Depth;
  }

  // Current is on "?".
  void ParseProcessingInstruction(TXMLItem& Parent) {
    ExpectChar('?');
    std::string Name = ReadName();
    // Fails when the input ends right after the name.
    if (AtStreamEnd() || Error) return Fail();
    TXMLProcessTag* Tag = Append(Parent, std::make_unique<TXMLProcessTag>(std::move(Name)));
    if (!Tag) return;
    ParseAttributes(*Tag);
    if (Error) return;
    if (!ExpectText("?>")) return Fail();
    // The encoding of an "xml" declaration is uppercased before comparing and applies only to the
    // bytes read after it. Of the three modes, only UTF-8 changes how later bytes are decoded.
    if (Tag->Name == "xml") {
      std::string Declared = Tag->GetParameter("encoding", "ascii");
      for (char& C : Declared)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
      Encoding = Declared == "UTF-8" ? EncodingUTF8 : Declared == "UTF-16" ? EncodingUTF16 : EncodingDefault;
    }
  }

  // Collects bytes up to Terminator and consumes it; false at the end of the
  // input. Bytes are taken as they are.
  bool ReadUntil(std::string_view Terminator, std::string& Out) {
    // Each time Current matches the terminator's first byte, it tries a match and on failure
    // restores the saved lookahead. In "-x-->", the first "-" fails at "x", is restored and is
    // kept as text.
    while (!Done()) {
      // Position is the index after Current, so Data.size() - Position + 1
      // bytes remain counting Current.
      if (Current == static_cast<uint8_t>(Terminator[0]) && Data.size() - Position + 1 >= Terminator.size()) {
        const size_t SavedPosition = Position;
        const bool SavedAtEnd = AtEnd;
        const uint8_t SavedCurrent = Current;
        if (ExpectText(Terminator)) return true;
        Position = SavedPosition;
        AtEnd = SavedAtEnd;
        Current = SavedCurrent;
      }
      Out.push_back(static_cast<char>(Current));
      NextChar();
    }
    return false;
  }

  // The node is appended before its text is read, so a section cut off by the end of input still
  // leaves a node, although the failed parse then clears the tree.
  template <class T>
  void ParseSection(TXMLItem& Parent, std::string_view Terminator) {
    T* Section = Append(Parent, std::make_unique<T>());
    if (!Section) return;
    if (!ReadUntil(Terminator, Section->Text)) Fail();
  }

  // Current is on the byte after "<!". "<!DOCTYPE html>" collects "DOCTYPE html" and stores "html"
  // in a TXMLDOCTYPETag.
  void ParseDeclaration(TXMLItem& Parent) {
    std::string Text;
    if (!ReadUntil(">", Text)) return Fail();
    constexpr std::string_view Doctype = "DOCTYPE";
    if (std::string_view(Text).substr(0, Doctype.size()) == Doctype) {
      size_t Start = Doctype.size();
      while (Start < Text.size() && IsBlank(static_cast<uint8_t>(Text[Start]))) ++Start;
      Append(Parent, std::make_unique<TXMLDOCTYPETag>(Text.substr(Start)));
    } else {
      Append(Parent, std::make_unique<TXMLExtraTag>(std::move(Text)));
    }
  }

  // Alternates text and markup until the input ends, an error occurs, or the closing tag of Parent
  // sets Closed.
  void ParseItems(TXMLItem& Parent, bool& Complete) {
    bool Closed = false;
    while (!Done() && !Closed) {
      ParseText(Parent);
      // ParseText stops only on "<" or at Done, so anything else here means the loop is about to
      // end.
      if (Current != '<') continue;
      NextChar();
      if (Done()) break;
      switch (Current) {
        case '?':
          ParseProcessingInstruction(Parent);
          break;
        case '%':
          ExpectChar('%');
          if (Done()) {
            Fail();
            break;
          }
          ParseSection<TXMLScriptTag>(Parent, "%>");
          break;
        case '!':
          NextChar();
          if (Done()) break;
          if (Current == '-') {
            // Current is already on the first "-", so ExpectText consumes both dashes of "<!--".
            if (!ExpectText("--") || Done()) {
              Fail();
              break;
            }
            ParseSection<TXMLCommentTag>(Parent, "-->");
          } else if (Current == '[') {
            if (!ExpectText("[CDATA[") || Done()) {
              Fail();
              break;
            }
            ParseSection<TXMLCDataTag>(Parent, "]]>");
          } else {
            ParseDeclaration(Parent);
          }
          break;
        default: // "/" and every other byte start an element
          ParseElement(Parent, Closed, Complete);
          break;
      }
    }
    // Complete stays false for an element whose closing tag never came, and that fails the whole
    // parse.
    if (!Complete) Fail();
  }

  // Borrowed, not copied: the document must outlive the parser, which lives only inside
  // TXML::Parse.
  std::string_view Data;
  size_t Position = 0;
  TXMLItem& Root;
  bool Error = false;
  uint8_t Current = 0;
  bool AtEnd = false;
  // Starts as the default and changes only when an "xml" processing instruction is read.
  uint8_t Encoding = EncodingDefault;
  int32_t Depth = 0;
};

} // namespace

// Builds the shared entity table before any parse can look names up.
TXML::TXML() : Root(std::make_unique<TXMLItem>()) { BuildEntityTable(); }

TXML::~TXML() = default;

bool TXML::Parse(std::string_view Document) {
  // Cleared first so that a tree from an earlier parse is never mixed with the new one.
  Root->Clear();
  TXMLParser Parser(Document, *Root);
  const bool Ok = Parser.Run();
  // A failed parse may have appended nodes before the error, so they are freed here.
  if (!Ok) Root->Clear();
  return Ok;
}
