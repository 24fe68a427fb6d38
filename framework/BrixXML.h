#pragma once
// The XML reader: a document tree (elements, processing instructions, text,
// comments, CDATA, script sections, declarations) filled by a small
// recursive-descent parser written for the system's own data files. There is
// no writer. A malformed document never raises: TXML::Parse answers false and
// leaves the root empty.
//
// Strings are byte strings: text nodes hold UTF-8 (plus the raw bytes that
// entities and character references stand for); attribute values hold one
// byte per character.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Builds the process-wide entity table (idempotent). Call once before
// documents are parsed on several threads; TXML's constructor also builds it
// on demand.
void BrixXMLStartup();
// Frees the entity table; a later TXML builds it again.
void BrixXMLShutdown();

class TXMLClass {
public:
  TXMLClass() = default;
  TXMLClass(const TXMLClass&) = delete;
  TXMLClass& operator=(const TXMLClass&) = delete;
  virtual ~TXMLClass() = default;
};

// A growable array of references. Its capacity follows every count change
// (rounded up in steps of 16 to 65536 by size), so shrinking releases memory
// and Clear releases the array. At most MaxCount items.
class TXMLClassList : public TXMLClass {
public:
  static constexpr int32_t MaxCount = 0x0FFF0000;

  TXMLClassList() = default;
  ~TXMLClassList() override;

  // Appends Item and returns its index, or -1 when the list is full (an owned
  // item is then freed).
  int32_t Add(TXMLClass* Item);
  // The reference at Index, or nullptr when Index is outside 0 .. Count - 1.
  TXMLClass* GetItem(int32_t Index) const;
  // Ignores counts below 0 or whose rounded capacity is out of range; new
  // slots are null; items dropped from an owning list are freed.
  void SetCount(int32_t NewCount);
  // Ignores values below Count or above 0x0FFFFFFE.
  void SetCapacity(int32_t NewCapacity);
  // Frees the items when the list owns them, then empties the list.
  void Clear();

  int32_t Count = 0;
  int32_t Capacity = 0;
  bool OwnsObjects = false;

private:
  std::unique_ptr<TXMLClass*[]> List;
};

class TXMLItem;

// The child list of a node: owns and frees its items.
class TXMLItemList : public TXMLClassList {
public:
  TXMLItemList() { OwnsObjects = true; }
  TXMLItem* GetItem(int32_t Index) const;
};

struct TXMLStringTreeNode {
  uint8_t Character = 0;
  int64_t Value = 0;
  bool HasValue = false;
  TXMLStringTreeNode* Parent = nullptr;
  TXMLStringTreeNode* FirstChild = nullptr;
  TXMLStringTreeNode* PreviousSibling = nullptr;
  TXMLStringTreeNode* NextSibling = nullptr;
};

// A character trie from byte-string keys to 64-bit values. The nodes under one
// parent form a sibling list in ascending order of Character.
class TXMLStringTree {
public:
  TXMLStringTree() = default;
  TXMLStringTree(const TXMLStringTree&) = delete;
  TXMLStringTree& operator=(const TXMLStringTree&) = delete;
  ~TXMLStringTree() = default;

  // Stores Value under Key; false for an empty key, or when Key is already
  // stored and Replace is false (the old value stays).
  bool Add(std::string_view Key, int64_t Value, bool Replace);
  // True with Value when Key is stored.
  bool Find(std::string_view Key, int64_t& Value) const;
  void Clear();

  // The first top-level node, nullptr when empty.
  const TXMLStringTreeNode* GetRoot() const { return Root; }

private:
  TXMLStringTreeNode* NewNode(uint8_t Character, TXMLStringTreeNode* Parent);

  TXMLStringTreeNode* Root = nullptr;
  // Owns every node; freeing them needs no recursion however long a key is.
  std::vector<std::unique_ptr<TXMLStringTreeNode>> Nodes;
};

class TXMLParameter : public TXMLClass {
public:
  TXMLParameter() = default;
  TXMLParameter(std::string Name, std::string Value) : Name(std::move(Name)), Value(std::move(Value)) {}
  virtual void Assign(const TXMLClass& From);

  std::string Name;
  std::string Value;
};

// A node of the tree; a plain TXMLItem is the invisible document node.
class TXMLItem : public TXMLClass {
public:
  TXMLItem() = default;
  // Frees all children.
  virtual void Clear();
  // Makes this node a deep copy of From's children (and, in the overrides, of
  // From's own data when From is of the same class).
  virtual void Assign(const TXMLClass& From);
  // Appends a child; returns its index, or -1 (the item freed) when full.
  int32_t Add(std::unique_ptr<TXMLItem> Item);

  TXMLItemList Items;
};

#define BRIX_XML_TEXT_CLASS(ClassName)               \
  class ClassName : public TXMLItem {                \
  public:                                            \
    ClassName() = default;                           \
    explicit ClassName(std::string Text) : Text(std::move(Text)) {} \
    void Assign(const TXMLClass& From) override;     \
    std::string Text;                                \
  };

// Character data.
BRIX_XML_TEXT_CLASS(TXMLText)
// The text of a comment.
BRIX_XML_TEXT_CLASS(TXMLCommentTag)
// The text of a script section.
BRIX_XML_TEXT_CLASS(TXMLScriptTag)
// The text of a CDATA section.
BRIX_XML_TEXT_CLASS(TXMLCDataTag)
// The text of a document-type declaration after "DOCTYPE", without leading blanks.
BRIX_XML_TEXT_CLASS(TXMLDOCTYPETag)
// The text of any other declaration.
BRIX_XML_TEXT_CLASS(TXMLExtraTag)
#undef BRIX_XML_TEXT_CLASS

// An element: name, attributes and children.
class TXMLTag : public TXMLItem {
public:
  TXMLTag() = default;
  explicit TXMLTag(std::string Name) : Name(std::move(Name)) {}
  void Clear() override;
  void Assign(const TXMLClass& From) override;

  // Appends the attribute and indexes it under Name (a later one of the same
  // name takes over the index; both stay in Parameters). False only when
  // memory ran out.
  bool AddParameter(std::string_view Name, std::string_view Value);
  // The value of the attribute Name (exact bytes; the last of repeated ones),
  // or Default.
  std::string GetParameter(std::string_view Name, std::string_view Default) const;

  TXMLStringTree ParameterIndex;
  std::string Name;
  std::vector<std::unique_ptr<TXMLParameter>> Parameters;
};

// A processing instruction: name and attributes, no children.
class TXMLProcessTag : public TXMLTag {
public:
  using TXMLTag::TXMLTag;
};

class TXML : public TXMLClass {
public:
  // Elements nested deeper than this make a document malformed.
  static constexpr int32_t MaxDepth = 256;

  TXML();
  ~TXML() override;

  // Reads a whole document. True when it was read without error; the tree
  // under Root then holds it. False leaves Root without children.
  bool Parse(std::string_view Document);
  bool Parse(const void* Data, size_t Size) {
    return Parse(std::string_view(static_cast<const char*>(Data), Size));
  }

  std::unique_ptr<TXMLItem> Root;
};
