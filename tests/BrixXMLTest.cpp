/*
 * Tests for the XML support classes: the growable pointer lists (capacity steps, range checks,
 * ownership), the byte-keyed string tree, element parameters, deep copy, and the parser on a broad
 * table of good, malformed and truncated documents. Expected trees are written as strings: Dump
 * renders a parsed item's children in a compact notation, and Escape shows every non-printable
 * byte as \xNN. This lets each expected result sit on one line of a case table. Each test builds
 * its own objects, except that one TXML is reused where the test checks how repeated parses
 * behave.
 */
#include "framework/BrixXML.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Keeps printable ASCII (0x20 to 0x7E) and writes any other byte as a backslash, x and two
// upper-case hex digits, so byte 0xE9 becomes the four characters \xE9 and the case tables can
// spell raw bytes as "\\xE9".
std::string Escape(const std::string& S) {
  std::string Out;
  for (unsigned char C : S) {
    if (C >= 0x20 && C < 0x7F) {
      Out.push_back(static_cast<char>(C));
    } else {
      // Eight bytes fit the four visible characters plus the terminator with room to spare.
      char Buffer[8];
      snprintf(Buffer, sizeof Buffer, "\\x%02X", C);
      Out += Buffer;
    }
  }
  return Out;
}

// A compact picture of a tree: <name a=v>children</> for elements,
// <?name a=v?> for processing instructions, T{..} text, C{..} comment,
// D{..} CDATA, S{..} script, Y{..} DOCTYPE, X{..} other declarations.
std::string Dump(const TXMLItem& Item) {
  // Renders only the children of Item, not Item itself, and recurses into each element; this is
  // why a document root dumps as its top-level items and an empty root dumps as "".
  std::string Out;
  for (int32_t I = 0; I < Item.Items.Count; ++I) {
    const TXMLItem* Child = Item.Items.GetItem(I);
    // Appends " name=value" for each stored parameter in stored order, repeated names included, so
    // duplicate attributes stay visible in expected strings.
    auto Attributes = [&](const TXMLTag& Tag) {
      for (const auto& P : Tag.Parameters) Out += " " + Escape(P->Name) + "=" + Escape(P->Value);
    };
    // The processing-instruction branch comes before the element branch so a processing
    // instruction gets the <?..?> form; it is passed to Attributes as a TXMLTag.
    if (const auto* P = dynamic_cast<const TXMLProcessTag*>(Child)) {
      Out += "<?" + Escape(P->Name);
      Attributes(*P);
      Out += "?>";
    } else if (const auto* Tag = dynamic_cast<const TXMLTag*>(Child)) {
      Out += "<" + Escape(Tag->Name);
      Attributes(*Tag);
      Out += ">" + Dump(*Tag) + "</>";
    } else if (const auto* T = dynamic_cast<const TXMLText*>(Child)) {
      Out += "T{" + Escape(T->Text) + "}";
    } else if (const auto* C = dynamic_cast<const TXMLCommentTag*>(Child)) {
      Out += "C{" + Escape(C->Text) + "}";
    } else if (const auto* D = dynamic_cast<const TXMLCDataTag*>(Child)) {
      Out += "D{" + Escape(D->Text) + "}";
    } else if (const auto* S = dynamic_cast<const TXMLScriptTag*>(Child)) {
      Out += "S{" + Escape(S->Text) + "}";
    } else if (const auto* Y = dynamic_cast<const TXMLDOCTYPETag*>(Child)) {
      Out += "Y{" + Escape(Y->Text) + "}";
    } else if (const auto* X = dynamic_cast<const TXMLExtraTag*>(Child)) {
      Out += "X{" + Escape(X->Text) + "}";
    } else {
      // A child of a kind none of the branches match shows as "?" rather than vanishing, so an
      // unexpected item type fails the comparison.
      Out += "?";
    }
  }
  return Out;
}

// Counts its own destruction through the referenced int, letting the ownership test see exactly
// how many items a list freed; the counter must outlive every instance.
struct TCounted : TXMLClass {
  explicit TCounted(int& Destroyed) : Destroyed(Destroyed) {}
  ~TCounted() override { ++Destroyed; }
  int& Destroyed;
};

} // namespace

// ---------------------------------------------------------------------------
// Lists

TEST(XMLClassList, GetItemOutsideTheListIsNull) {
  // This list holds pointers to stack objects without owning them; Add returns the index of the
  // new slot.
  TXMLClassList List;
  TXMLClass A, B;
  EXPECT_EQ(0, List.Add(&A));
  EXPECT_EQ(1, List.Add(&B));
  EXPECT_EQ(&A, List.GetItem(0));
  EXPECT_EQ(&B, List.GetItem(1));
  // Negative indexes, including INT32_MIN, and the index equal to Count all give null instead of
  // reading outside the array.
  EXPECT_EQ(nullptr, List.GetItem(-1));
  EXPECT_EQ(nullptr, List.GetItem(2));
  EXPECT_EQ(nullptr, List.GetItem(INT32_MIN));
}

TEST(XMLClassList, CapacityFollowsTheCountInSteps) {
  struct Case {
    int32_t Count;
    int32_t Capacity;
  };
  // Capacity rounds the count up to a power of two with a minimum of 16, for example 300 becomes
  // 512 and 1025 becomes 2048; shrinking to 20 drops it back to 32, and a count of 0 releases it.
  const Case Cases[] = {{0, 0},        {1, 16},       {16, 16},      {17, 32},      {255, 256},
                        {256, 256},    {300, 512},    {1023, 1024},  {1024, 1024},  {1025, 2048},
                        {4097, 8192},  {16385, 32768}, {65535, 65536}, {65537, 131072}, {20, 32},
                        {0, 0}};
  // One list is reused, so each case starts from the previous case's size and the table checks
  // shrinking as well as growing.
  TXMLClassList List;
  for (const Case& C : Cases) {
    List.SetCount(C.Count);
    EXPECT_EQ(C.Count, List.Count);
    EXPECT_EQ(C.Capacity, List.Capacity) << C.Count;
    // New slots are null and readable up to the count.
    if (C.Count > 0) {
      // The last slot inside the count exists and starts null.
      EXPECT_EQ(nullptr, List.GetItem(C.Count - 1));
    }
  }
}

TEST(XMLClassList, GrowsByAddAndClearReleasesTheArray) {
  TXMLClassList List;
  TXMLClass Item;
  // Seventeen adds pass the first step of 16, so capacity doubles to 32.
  for (int I = 0; I < 17; ++I) List.Add(&Item);
  EXPECT_EQ(32, List.Capacity);
  // Add returns the index of each new item, which equals the previous count.
  for (int I = 17; I < 300; ++I) EXPECT_EQ(I, List.Add(&Item));
  EXPECT_EQ(512, List.Capacity);
  // Clear resets capacity as well as count to zero.
  List.Clear();
  EXPECT_EQ(0, List.Count);
  EXPECT_EQ(0, List.Capacity);
}

TEST(XMLClassList, OutOfRangeRequestsLeaveTheListUnchanged) {
  TXMLClassList List;
  TXMLClass Item;
  for (int I = 0; I < 20; ++I) List.Add(&Item);
  // 0x0FFF0001 would round its capacity past the limit; below Count a
  // capacity could not hold the items.
  const int32_t Counts[] = {-1, 0x0FFFFFFF, 0x0FFFFFFE, 0x0FFF0001, INT32_MAX};
  for (int32_t N : Counts) {
    List.SetCount(N);
    EXPECT_EQ(20, List.Count) << N;
    EXPECT_EQ(32, List.Capacity) << N;
  }
  // None of these capacities is applied: -1, 0 and 19 are below the count of 20, and 0x0FFFFFFF is
  // too large.
  const int32_t Capacities[] = {-1, 0, 19, 0x0FFFFFFF};
  for (int32_t N : Capacities) {
    List.SetCapacity(N);
    EXPECT_EQ(32, List.Capacity) << N;
  }
  EXPECT_EQ(&Item, List.GetItem(19));
  // An explicit capacity is not rounded: 20 stays exactly 20, and the items survive the
  // reallocation.
  List.SetCapacity(20);
  EXPECT_EQ(20, List.Capacity);
  EXPECT_EQ(&Item, List.GetItem(19));
}

TEST(XMLClassList, OwningListFreesItsItems) {
  int Destroyed = 0;
  {
    // TXMLItemList deletes the items it holds, both those cut off by a smaller SetCount and all of
    // them on Clear.
    TXMLItemList List;
    for (int I = 0; I < 5; ++I) List.Add(new TCounted(Destroyed));
    List.SetCount(3); // the two dropped items are freed
    EXPECT_EQ(2, Destroyed);
    List.Clear();
    EXPECT_EQ(5, Destroyed);
    List.Add(new TCounted(Destroyed));
  }
  EXPECT_EQ(6, Destroyed); // the destructor clears
  // The plain class list never deletes, which is why Kept can live on the stack here.
  TXMLClassList NotOwning;
  TCounted Kept(Destroyed);
  NotOwning.Add(&Kept);
  NotOwning.Clear();
  EXPECT_EQ(6, Destroyed);
}

// ---------------------------------------------------------------------------
// String tree

TEST(XMLStringTree, PrefixesAreSeparateKeys) {
  // Add returns true when a new key gets its value; "a" is a prefix of "ab" yet is stored as its
  // own key.
  TXMLStringTree Tree;
  EXPECT_TRUE(Tree.Add("ab", 1, false));
  EXPECT_TRUE(Tree.Add("a", 2, false));
  int64_t Value = 0;
  EXPECT_TRUE(Tree.Find("ab", Value));
  EXPECT_EQ(1, Value);
  EXPECT_TRUE(Tree.Find("a", Value));
  EXPECT_EQ(2, Value);
  EXPECT_FALSE(Tree.Find("abc", Value));
  EXPECT_FALSE(Tree.Find("b", Value));
  EXPECT_FALSE(Tree.Find("", Value));
  // The empty key can never be stored, even with replacement allowed.
  EXPECT_FALSE(Tree.Add("", 3, true));
  Tree.Add("abcd", 4, false);
  // Find leaves Value untouched on failure, so it still holds 2 from the last successful lookup.
  EXPECT_FALSE(Tree.Find("abc", Value)); // a path without a value
  EXPECT_EQ(2, Value);
}

// Without replacement a second Add of a key returns false and keeps the old value; with it, Add
// returns true and overwrites, and INT64_MIN is stored like any other value.
TEST(XMLStringTree, ReplaceDecidesWhetherAnExistingKeyChanges) {
  TXMLStringTree Tree;
  int64_t Value = 0;
  EXPECT_TRUE(Tree.Add("key", 1, false));
  EXPECT_FALSE(Tree.Add("key", 2, false));
  EXPECT_TRUE(Tree.Find("key", Value));
  EXPECT_EQ(1, Value);
  EXPECT_TRUE(Tree.Add("key", INT64_MIN, true));
  EXPECT_TRUE(Tree.Find("key", Value));
  EXPECT_EQ(INT64_MIN, Value);
}

TEST(XMLStringTree, SiblingsStayInAscendingOrderWithConsistentLinks) {
  TXMLStringTree Tree;
  // b then a: a becomes the first top-level node.
  const char* Keys[] = {"b", "a", "d", "c", "\xFF", "\x01", "ba", "bc", "bb", "b\x80"};
  int64_t N = 0;
  for (const char* K : Keys) Tree.Add(K, N++, false);
  const TXMLStringTreeNode* First = Tree.GetRoot();
  ASSERT_NE(nullptr, First);
  std::string Top;
  const TXMLStringTreeNode* Previous = nullptr;
  for (const TXMLStringTreeNode* Node = First; Node; Node = Node->NextSibling) {
    Top.push_back(static_cast<char>(Node->Character));
    EXPECT_EQ(Previous, Node->PreviousSibling);
    EXPECT_EQ(nullptr, Node->Parent);
    Previous = Node;
  }
  EXPECT_EQ(std::string("\x01" "abcd\xFF"), Top);
  // The 'b' node is third at the top level, after 0x01 and 'a'.
  const TXMLStringTreeNode* B = First->NextSibling->NextSibling;
  ASSERT_EQ('b', B->Character);
  std::string Under;
  // The keys ba, bc, bb and b followed by 0x80 leave four children under 'b', each pointing back
  // to it as parent.
  for (const TXMLStringTreeNode* Node = B->FirstChild; Node; Node = Node->NextSibling) {
    Under.push_back(static_cast<char>(Node->Character));
    EXPECT_EQ(B, Node->Parent);
  }
  EXPECT_EQ("abc\x80", Under);
  N = 0;
  // Every key still finds the value it got from its position in the insertion order.
  for (const char* K : Keys) {
    int64_t Value = -1;
    EXPECT_TRUE(Tree.Find(K, Value)) << K;
    EXPECT_EQ(N++, Value);
  }
  // Clear removes every node, so the root is null and lookups fail.
  Tree.Clear();
  EXPECT_EQ(nullptr, Tree.GetRoot());
  int64_t Value;
  EXPECT_FALSE(Tree.Find("a", Value));
}

// ---------------------------------------------------------------------------
// Elements and attributes

TEST(XMLTag, RepeatedAndAbsentParameters) {
  // AddParameter appends even when the name repeats, while GetParameter returns the last match;
  // names compare case-sensitively, and an empty or absent name gives the default.
  TXMLTag Tag("sprite");
  EXPECT_TRUE(Tag.AddParameter("n", "first"));
  EXPECT_TRUE(Tag.AddParameter("x", "10"));
  EXPECT_TRUE(Tag.AddParameter("n", "second"));
  EXPECT_EQ("second", Tag.GetParameter("n", "d"));
  EXPECT_EQ("10", Tag.GetParameter("x", "d"));
  ASSERT_EQ(3u, Tag.Parameters.size());
  EXPECT_EQ("first", Tag.Parameters[0]->Value);
  EXPECT_EQ("second", Tag.Parameters[2]->Value);
  EXPECT_EQ("the default", Tag.GetParameter("y", "the default"));
  EXPECT_EQ("", Tag.GetParameter("N", ""));
  EXPECT_EQ("dflt", Tag.GetParameter("", "dflt"));
  Tag.Add(std::make_unique<TXMLText>("child"));
  // Clear resets the name, drops every parameter and frees the children.
  Tag.Clear();
  EXPECT_EQ("", Tag.Name);
  EXPECT_TRUE(Tag.Parameters.empty());
  EXPECT_EQ(0, Tag.Items.Count);
  EXPECT_EQ("gone", Tag.GetParameter("n", "gone"));
}

TEST(XMLItem, AssignMakesADeepCopy) {
  // The document holds one of every item kind plus an element with a repeated attribute, so the
  // copy is checked for each branch of Dump.
  TXML Document;
  ASSERT_TRUE(Document.Parse("<?pi a='1'?><r k='v' k='w'>text<!--c--><![CDATA[d]]><%s%><!x><!DOCTYPE y>"
                             "<inner z='1'><leaf/></inner></r>"));
  const std::string Original = Dump(*Document.Root);
  TXMLItem Copy;
  // The prior "replaced" child must not appear afterwards: Assign replaces existing children
  // rather than appending.
  Copy.Add(std::make_unique<TXMLText>("replaced"));
  Copy.Assign(*Document.Root);
  // The processing instruction comes out as a plain element.
  EXPECT_EQ("<pi a=1></>" + Original.substr(std::string("<?pi a=1?>").size()), Dump(Copy));
  auto* R = dynamic_cast<TXMLTag*>(Copy.Items.GetItem(1));
  ASSERT_NE(nullptr, R);
  EXPECT_EQ("w", R->GetParameter("k", ""));
  // The copied element is a different object from the original's, which shows the copy is deep.
  EXPECT_NE(Document.Root->Items.GetItem(1), R);
  // The copy lives on after the original is gone, and self-assignment keeps it.
  Document.Parse("");
  Copy.Assign(Copy);
  EXPECT_EQ("<pi a=1></>" + Original.substr(std::string("<?pi a=1?>").size()), Dump(Copy));
}

// ---------------------------------------------------------------------------
// Parser

TEST(XMLParse, Documents) {
  struct Case {
    const char* Name;
    std::string Document;
    bool Ok;
    std::string Tree;
  };
  // A failed parse always expects an empty dump: the root is left without children. In text, runs
  // of blanks fold to one space and leading or blank-only text is dropped, and &#X41; with an
  // upper-case X makes the parse fail.
  const Case Cases[] = {
      {"empty", "", true, ""},
      {"only text", "  hello \t\r\n  big   world", true, "T{hello big world}"},
      {"trailing blanks keep one space", "word  <a/>", true, "T{word }<a></>"},
      {"blank text between tags", "<a>  \n\t </a>", true, "<a></>"},
      {"nested", "<a><b x=\"1\" y='2'/>t<c></c></a>", true, "<a><b x=1 y=2></>T{t}<c></></>"},
      {"closing tag with blanks", "<a>x</a  >", true, "<a>T{x}</>"},
      {"empty name", "<>x</>", true, "<>T{x}</>"},
      {"processing instruction", "<?pi a='1' b=\"2\"?>", true, "<?pi a=1 b=2?>"},
      {"comment with dashes inside", "<!-- a -- b -->", true, "C{ a -- b }"},
      {"comment ends at the first terminator", "<!--x-->-->", true, "C{x}T{-->}"},
      {"cdata", "<![CDATA[x<y&z]]>", true, "D{x<y&z}"},
      {"cdata with near terminators", "<![CDATA[a]]b]>c]]]>", true, "D{a]]b]>c]}"},
      {"script", "<% if a>b %>", true, "S{ if a>b }"},
      {"doctype", "<!DOCTYPE   html >", true, "Y{html }"},
      {"lower-case doctype", "<!doctype   html >", true, "X{doctype   html }"},
      {"doctype subset ends at first >", "<!DOCTYPE a [<!ENTITY b>]>", true, "Y{a [<!ENTITY b}T{]>}"},
      {"attribute blanks", "<a b='  x  y '/>", true, "<a b=x  y ></>"},
      {"attribute entities", "<a b=\"&lt;&gt;&amp;&quot;\"/>", true, "<a b=<>&\"></>"},
      {"attribute bytes unconverted", "<a b='\xE9'/>", true, "<a b=\\xE9></>"},
      {"decimal and hex references", "&#65;&#x41;&#x6a;&#X41;", false, ""},
      {"references", "&#65;&#x41;&#x6a;&#x4A;", true, "T{AAjJ}"},
      {"reference to 233 is one byte", "&#233;", true, "T{\\xE9}"},
      {"reference to 8364 keeps the low byte", "&#8364;", true, "T{\\xAC}"},
      {"signed and empty references", "&#-1;&#+66;&#;", true, "T{\\xFFB\\x00}"},
      {"literal Latin-1 byte becomes UTF-8", "\xE9", true, "T{\\xC3\\xA9}"},
      {"unknown entity stays", "&abc;", true, "T{&abc;}"},
      {"named entities", "&Eacute;&euro;&nbsp;&yuml;", true, "T{\\xC9\\x80\\xA0\\xFF}"},
      {"entity names are case-sensitive", "&AMP;&amp;", true, "T{&AMP;&}"},
      {"ampersand at the very end", "x &", true, "T{x }"},
      {"euro sign without declaration", "<a>\xE2\x82\xAC</a>", true, "<a>T{\\xC3\\xA2\\xC2\\x82\\xC2\\xAC}</>"},
      {"utf-8 declared in mixed case",
       "<?xml version=\"1.0\" encoding=\"uTf-8\"?><a b=\"\xE2\x82\xAC\xC3\xA9\">\xE2\x82\xAC</a>", true,
       "<?xml version=1.0 encoding=uTf-8?><a b=\\xAC\\xE9>T{\\xE2\\x82\\xAC}</>"},
      {"utf-8 broken sequence splits the text", "<?xml encoding='UTF-8'?>ab\xE2\x41\x63<x/>", true,
       "<?xml encoding=UTF-8?>T{ab}T{Ac}<x></>"},
      {"utf-8 broken sequence ends an attribute value", "<?xml encoding='UTF-8'?><a b='x\xC3yz'/>", false, ""},
      {"utf-8 broken value then closing", "<?xml encoding='UTF-8'?><a b='x\xC3y c='1'/>", true,
       "<?xml encoding=UTF-8?><a b=x c=1></>"},
      {"utf-8 decoded ascii stays one byte", "<?xml encoding='UTF-8'?>\xC1\x81", true,
       "<?xml encoding=UTF-8?>T{A}"},
      {"utf-16 reads like the default", "<?xml encoding='utf-16'?>\xE9", true,
       "<?xml encoding=utf-16?>T{\\xC3\\xA9}"},
      {"later declaration switches back", "<?xml encoding='UTF-8'?><?xml encoding='x'?>\xC3\xA9", true,
       "<?xml encoding=UTF-8?><?xml encoding=x?>T{\\xC3\\x83\\xC2\\xA9}"},
      // Errors.
      {"lone < between words", "word < word", false, ""},
      {"lone & followed by a blank", "a & b", false, ""},
      {"unknown named entity without ;", "&abc x", false, ""},
      {"reference without ;", "&#65 ", false, ""},
      {"unclosed element", "<a><b></b>", false, ""},
      {"stray closing tag", "</a>", false, ""},
      {"mismatched closing tag", "<a></b>", false, ""},
      {"crossed tags", "<a><b></a></b>", false, ""},
      {"attribute without =", "<a b>", false, ""},
      {"unquoted value", "<a b=1>", false, ""},
      {"element not ended by >", "<a b='1'/ >", false, ""},
      {"processing instruction without ?>", "<?pi a='1'>", false, ""},
      {"comment with one dash", "<!-x-->", false, ""},
      {"cdata misspelled", "<![CDATX[x]]>", false, ""},
      {"declaration without >", "<!x", false, ""},
      // Truncated input.
      {"end after </", "<a></", false, ""},
      {"end after name", "<a", false, ""},
      {"end after =", "<a b=", false, ""},
      {"end after quote", "<a b='", false, ""},
      {"end inside value", "<a b='x", false, ""},
      {"end after empty-element /", "<a/", false, ""},
      {"end after &#", "&#", false, ""},
      {"end inside comment", "<!-- x -", false, ""},
      {"end inside comment terminator", "<!-- x --", false, ""},
      {"end inside cdata", "<![CDATA[abc]]", false, ""},
      {"end inside script", "<% x %", false, ""},
      {"end inside processing instruction", "<?pi", false, ""},
      {"end after <?", "<?", false, ""},
  };
  // A fresh document per case keeps a declared encoding from leaking into the next case.
  for (const Case& C : Cases) {
    TXML Document;
    EXPECT_EQ(C.Ok, Document.Parse(C.Document)) << C.Name;
    EXPECT_EQ(C.Tree, Dump(*Document.Root)) << C.Name;
  }
}

// Each named entity must decode to exactly one byte; for instance &euro; gives 0x80 and &eacute;
// gives 0xE9.
TEST(XMLParse, EveryNamedEntityMapsToItsByte) {
  struct Case {
    const char* Entity;
    int Byte;
  };
  const Case Cases[] = {{"&quot;", 0x22},   {"&amp;", 0x26},    {"&apos;", 0x27},  {"&lt;", 0x3C},
                        {"&gt;", 0x3E},     {"&euro;", 0x80},   {"&nbsp;", 0xA0},  {"&iexcl;", 0xA1},
                        {"&shy;", 0xAD},    {"&iquest;", 0xBF}, {"&Agrave;", 0xC0}, {"&AElig;", 0xC6},
                        {"&ETH;", 0xD0},    {"&times;", 0xD7},  {"&THORN;", 0xDE}, {"&szlig;", 0xDF},
                        {"&agrave;", 0xE0}, {"&eacute;", 0xE9}, {"&divide;", 0xF7}, {"&thorn;", 0xFE},
                        {"&yuml;", 0xFF}};
  for (const Case& C : Cases) {
    TXML Document;
    // The entity is parsed inside an attribute value and read back with GetParameter, so the
    // result must be the one expected byte.
    ASSERT_TRUE(Document.Parse(std::string("<a v='") + C.Entity + "'/>")) << C.Entity;
    const auto* Tag = dynamic_cast<const TXMLTag*>(Document.Root->Items.GetItem(0));
    ASSERT_NE(nullptr, Tag);
    EXPECT_EQ(std::string(1, static_cast<char>(C.Byte)), Tag->GetParameter("v", "")) << C.Entity;
  }
}

TEST(XMLParse, SpriteAtlasDocumentAndEveryTruncation) {
  const std::string Atlas =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- made by the atlas tool -->\n"
      "<TextureAtlas imagePath=\"menu.png\" width=\"512\" height=\"256\">\n"
      "  <sprite n=\"button\" x=\"0\" y=\"0\" w=\"200\" h=\"40\" oW=\"210\" oH=\"44\" oX=\"5\" oY=\"2\"/>\n"
      "  <sprite n=\"logo &amp; title\" x=\"0\" y=\"40\" w=\"300\" h=\"90\" r=\"y\"/>\n"
      "</TextureAtlas>\n";
  TXML Document;
  ASSERT_TRUE(Document.Parse(Atlas));
  const TXMLItemList& Top = Document.Root->Items;
  // Three top-level items remain: the xml declaration, the comment and the atlas element; the
  // newlines between them are blank text and are dropped.
  ASSERT_EQ(3, Top.Count);
  const auto* AtlasTag = dynamic_cast<const TXMLTag*>(Top.GetItem(2));
  ASSERT_NE(nullptr, AtlasTag);
  EXPECT_EQ("TextureAtlas", AtlasTag->Name);
  ASSERT_EQ(2, AtlasTag->Items.Count);
  const auto* Logo = dynamic_cast<const TXMLTag*>(AtlasTag->Items.GetItem(1));
  ASSERT_NE(nullptr, Logo);
  EXPECT_EQ("sprite", Logo->Name);
  EXPECT_EQ("logo & title", Logo->GetParameter("n", ""));
  EXPECT_EQ("y", Logo->GetParameter("r", "n"));
  // The logo sprite has no oX, so the default comes back, while the first sprite's own value is
  // read.
  EXPECT_EQ("0", Logo->GetParameter("oX", "0"));
  EXPECT_EQ("5", dynamic_cast<const TXMLTag*>(AtlasTag->Items.GetItem(0))->GetParameter("oX", "0"));

  // Cut anywhere inside the atlas element the document is malformed, and the
  // same object parses the whole text again afterwards.
  const size_t AtlasStart = Atlas.find("<TextureAtlas");
  // AtlasEnd is one past the closing tag, so every length in the loop cuts the atlas element
  // short.
  const size_t AtlasEnd = Atlas.find("</TextureAtlas>") + std::string("</TextureAtlas>").size();
  // The loop starts after "<T" so the element always has a name; each cut must fail and leave the
  // root with no children.
  for (size_t Length = AtlasStart + 2; Length < AtlasEnd; ++Length) {
    ASSERT_FALSE(Document.Parse(std::string_view(Atlas).substr(0, Length))) << Length;
    ASSERT_EQ(0, Document.Root->Items.Count) << Length;
  }
  // The same object parses the full text again after all those failures.
  ASSERT_TRUE(Document.Parse(Atlas));
  EXPECT_EQ(3, Document.Root->Items.Count);
}

TEST(XMLParse, EncodingIsResetForEachParse) {
  TXML Document;
  ASSERT_TRUE(Document.Parse("<?xml encoding='UTF-8'?>\xC3\xA9"));
  // The second document has no declaration, so each of its two bytes is read as a single byte and
  // written as two bytes of UTF-8.
  ASSERT_TRUE(Document.Parse("\xC3\xA9"));
  EXPECT_EQ("T{\\xC3\\x83\\xC2\\xA9}", Dump(*Document.Root));
}

TEST(XMLParse, ElementDepthIsBounded) {
  // The opening tags fill the first 3 * Depth characters, which the last check uses as the place
  // to insert an empty element at the innermost level, just before the x.
  auto Nested = [](int Depth) {
    std::string S;
    for (int I = 0; I < Depth; ++I) S += "<e>";
    S += "x";
    for (int I = 0; I < Depth; ++I) S += "</e>";
    return S;
  };
  TXML Document;
  // Exactly MaxDepth levels parse; one more fails and leaves the root empty.
  EXPECT_TRUE(Document.Parse(Nested(TXML::MaxDepth)));
  EXPECT_FALSE(Document.Parse(Nested(TXML::MaxDepth + 1)));
  EXPECT_EQ(0, Document.Root->Items.Count);
  // Far deeper input is rejected without exhausting the stack.
  EXPECT_FALSE(Document.Parse(Nested(200000)));
  // Empty elements at the limit do not open a level.
  EXPECT_TRUE(Document.Parse(Nested(TXML::MaxDepth - 1).insert(size_t(3) * (TXML::MaxDepth - 1), "<leaf/>")));
}

// Two startups are matched by two shutdowns; Parse must still decode named entities afterwards,
// giving the single byte 0xE9 for &eacute;.
TEST(XMLParse, EntityTableIsRebuiltAfterShutdown) {
  BrixXMLStartup();
  BrixXMLStartup();
  BrixXMLShutdown();
  BrixXMLShutdown();
  TXML Document;
  ASSERT_TRUE(Document.Parse("&eacute;"));
  EXPECT_EQ("T{\\xE9}", Dump(*Document.Root));
}
