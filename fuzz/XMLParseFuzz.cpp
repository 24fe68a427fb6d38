// Feeds arbitrary bytes to the XML parser. Besides the sanitizers' checks: a
// failed parse leaves the root empty, a document parses the same way twice,
// and copying a parsed tree works.
#include "framework/BrixXML.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

size_t CountNodes(const TXMLItem& Item) {
  size_t N = 1;
  for (int32_t I = 0; I < Item.Items.Count; ++I) {
    const TXMLItem* Child = Item.Items.GetItem(I);
    if (!Child) abort();
    N += CountNodes(*Child);
  }
  return N;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  TXML Document;
  const bool Ok = Document.Parse(Text);
  if (!Ok && Document.Root->Items.Count != 0) abort();
  const size_t Nodes = Ok ? CountNodes(*Document.Root) : 1;
  if (Document.Parse(Text) != Ok) abort();
  if (Ok) {
    TXMLItem Copy;
    Copy.Assign(*Document.Root);
    if (CountNodes(Copy) != Nodes || CountNodes(*Document.Root) != Nodes) abort();
  }
  return 0;
}
