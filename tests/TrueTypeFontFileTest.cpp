// The font reader on small fonts built here: damaged tables, collections,
// vertical metrics, kerning subtables, composite glyphs and outlines.
#include "graphics/BrixTrueTypeFont.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& B, uint32_t V) {
  B.push_back(uint8_t(V >> 8));
  B.push_back(uint8_t(V));
}
void Put32(TBytes& B, uint32_t V) {
  Put16(B, V >> 16);
  Put16(B, V & 0xFFFF);
}
void Set16(TBytes& B, size_t At, uint32_t V) {
  B[At] = uint8_t(V >> 8);
  B[At + 1] = uint8_t(V);
}
void Set32(TBytes& B, size_t At, uint32_t V) {
  Set16(B, At, V >> 16);
  Set16(B, At + 2, V & 0xFFFF);
}

struct TPoint {
  int32_t X, Y;
  bool On = true;
};
using TContour = std::vector<TPoint>;

TBytes SimpleGlyph(const std::vector<TContour>& Contours) {
  TBytes B;
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool First = true;
  for (const TContour& C : Contours) {
    for (const TPoint& P : C) {
      if (First) {
        X0 = X1 = P.X;
        Y0 = Y1 = P.Y;
        First = false;
      }
      X0 = std::min(X0, P.X), Y0 = std::min(Y0, P.Y), X1 = std::max(X1, P.X), Y1 = std::max(Y1, P.Y);
    }
  }
  Put16(B, uint32_t(Contours.size()));
  Put16(B, uint32_t(X0)), Put16(B, uint32_t(Y0)), Put16(B, uint32_t(X1)), Put16(B, uint32_t(Y1));
  uint32_t End = 0;
  for (const TContour& C : Contours) {
    End += uint32_t(C.size());
    Put16(B, End - 1);
  }
  Put16(B, 0);  // no instructions
  for (const TContour& C : Contours) {
    for (const TPoint& P : C) B.push_back(P.On ? 1 : 0);  // 16-bit deltas
  }
  for (int Axis = 0; Axis < 2; Axis++) {
    int32_t Last = 0;
    for (const TContour& C : Contours) {
      for (const TPoint& P : C) {
        const int32_t V = Axis == 0 ? P.X : P.Y;
        Put16(B, uint32_t(V - Last));
        Last = V;
      }
    }
  }
  return B;
}

struct TComponent {
  uint32_t Glyph;
  int32_t DX = 0, DY = 0;
  uint32_t Flags = 0;  // added to words + xy values (+ more components)
};

TBytes CompositeGlyph(const std::vector<TComponent>& Components, int16_t XMin = 0, int16_t YMin = 0,
                      int16_t XMax = 0, int16_t YMax = 0) {
  TBytes B;
  Put16(B, 0xFFFF);
  Put16(B, uint16_t(XMin)), Put16(B, uint16_t(YMin)), Put16(B, uint16_t(XMax)), Put16(B, uint16_t(YMax));
  for (size_t I = 0; I < Components.size(); I++) {
    const TComponent& C = Components[I];
    Put16(B, 0x0001 | 0x0002 | (I + 1 < Components.size() ? 0x0020 : 0) | C.Flags);
    Put16(B, C.Glyph);
    Put16(B, uint32_t(C.DX));
    Put16(B, uint32_t(C.DY));
  }
  return B;
}

// A font of a few tables written from scratch. Glyph 0 is empty, glyph 1 a
// triangle, glyph 2 a square; 'A' maps to 1, 'B' to 2.
struct TFontBuilder {
  std::map<std::string, TBytes> Tables;
  std::vector<TBytes> Glyphs;
  std::vector<std::pair<uint32_t, int32_t>> Metrics;  // advance, side bearing
  uint16_t UnitsPerEm = 1000;
  uint16_t OS2Version = 1;
  bool Vertical = false;  // vhea and vmtx instead of hhea and hmtx
  std::string Family = "Test";

  TFontBuilder() {
    Glyphs = {{}, SimpleGlyph({{{100, 0}, {500, 700}, {900, 0}}}),
              SimpleGlyph({{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}})};
    Metrics = {{500, 0}, {1000, 100}, {1100, 0}};
  }

  void AddGlyph(const TBytes& Glyph, uint32_t Advance = 1000, int32_t Bearing = 0) {
    Glyphs.push_back(Glyph);
    Metrics.push_back({Advance, Bearing});
  }

  void MakeTables() {
    TBytes OS2(78, 0);
    Set16(OS2, 0, OS2Version);
    Tables["OS/2"] = OS2;
    TBytes Head(54, 0);
    Set32(Head, 0, 0x00010000);
    Set32(Head, 12, 0x5F0F3CF5);
    Set16(Head, 18, UnitsPerEm);
    Set16(Head, 36, uint16_t(-50)), Set16(Head, 38, uint16_t(-200)), Set16(Head, 40, 1100), Set16(Head, 42, 900);
    Set16(Head, 50, 1);
    Tables["head"] = Head;
    TBytes Maxp(32, 0);
    Set32(Maxp, 0, 0x00010000);
    Set16(Maxp, 4, uint32_t(Glyphs.size()));
    Tables["maxp"] = Maxp;
    TBytes Name;
    Put16(Name, 0), Put16(Name, 1), Put16(Name, 18);
    Put16(Name, 3), Put16(Name, 1), Put16(Name, 0x409), Put16(Name, 1), Put16(Name, uint32_t(2 * Family.size())),
        Put16(Name, 0);
    for (char C : Family) Put16(Name, uint8_t(C));
    Tables["name"] = Name;
    TBytes Glyf, Loca;
    for (const TBytes& G : Glyphs) {
      Put32(Loca, uint32_t(Glyf.size()));
      Glyf.insert(Glyf.end(), G.begin(), G.end());
      while (Glyf.size() % 4) Glyf.push_back(0);
    }
    Put32(Loca, uint32_t(Glyf.size()));
    Tables["glyf"] = Glyf;
    Tables["loca"] = Loca;
    // cmap: one Windows Unicode format 4 subtable with segments 'A'..'B'
    // (delta -64) and the closing 0xFFFF segment.
    TBytes Cmap;
    Put16(Cmap, 0), Put16(Cmap, 1);
    Put16(Cmap, 3), Put16(Cmap, 1), Put32(Cmap, 12);
    TBytes Sub;
    Put16(Sub, 4), Put16(Sub, 32), Put16(Sub, 0), Put16(Sub, 4), Put16(Sub, 4), Put16(Sub, 1), Put16(Sub, 0);
    Put16(Sub, 'B'), Put16(Sub, 0xFFFF), Put16(Sub, 0);
    Put16(Sub, 'A'), Put16(Sub, 0xFFFF);
    Put16(Sub, uint16_t(-64)), Put16(Sub, 1);
    Put16(Sub, 0), Put16(Sub, 0);
    Cmap.insert(Cmap.end(), Sub.begin(), Sub.end());
    Tables["cmap"] = Cmap;
    TBytes Hea(36, 0);
    Set32(Hea, 0, 0x00010000);
    Set16(Hea, 4, 800), Set16(Hea, 6, uint16_t(-200)), Set16(Hea, 8, 90), Set16(Hea, 10, 1100);
    Set16(Hea, 34, uint32_t(Metrics.size()));
    TBytes Mtx;
    for (const auto& [Advance, Bearing] : Metrics) Put16(Mtx, Advance), Put16(Mtx, uint32_t(Bearing));
    Tables[Vertical ? "vhea" : "hhea"] = Hea;
    Tables[Vertical ? "vmtx" : "hmtx"] = Mtx;
  }

  // Lays the tables out after the directory, each on a 4-byte boundary.
  static TBytes Layout(const std::map<std::string, TBytes>& Tables, uint32_t Magic = 0x00010000) {
    TBytes File;
    Put32(File, Magic);
    Put16(File, uint32_t(Tables.size())), Put16(File, 0), Put16(File, 0), Put16(File, 0);
    uint32_t Offset = 12 + 16 * uint32_t(Tables.size());
    TBytes Data;
    for (const auto& [Tag, Bytes] : Tables) {
      for (char C : Tag) File.push_back(uint8_t(C));
      Put32(File, 0), Put32(File, Offset + uint32_t(Data.size())), Put32(File, uint32_t(Bytes.size()));
      Data.insert(Data.end(), Bytes.begin(), Bytes.end());
      while (Data.size() % 4) Data.push_back(0);
    }
    File.insert(File.end(), Data.begin(), Data.end());
    return File;
  }

  TBytes Build() {
    MakeTables();
    return Layout(Tables);
  }
};

std::string LoadError(const TBytes& File, int32_t CollectionIndex = 0) {
  try {
    TTrueTypeFont Font(File.data(), File.size(), 96, false, 3, 1, 0x409, CollectionIndex);
    return "";
  } catch (const ETrueTypeFont& Error) {
    return Error.what();
  }
}

// Offset of a table's directory record in a file made by Layout.
size_t Record(const TBytes& File, const char* Tag) {
  const uint32_t Count = (File[4] << 8) | File[5];
  for (uint32_t I = 0; I < Count; I++) {
    if (std::memcmp(&File[12 + 16 * I], Tag, 4) == 0) return 12 + 16 * I;
  }
  throw std::runtime_error("no table");
}
size_t TableAt(const TBytes& File, const char* Tag) {
  const size_t R = Record(File, Tag);
  return (size_t(File[R + 8]) << 24) | (size_t(File[R + 9]) << 16) | (size_t(File[R + 10]) << 8) | File[R + 11];
}

TEST(FontFile, BuiltFontLoads) {
  TFontBuilder Builder;
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_EQ(3, Font.GlyphCount());
  EXPECT_EQ("Test", Font.FamilyName);
  EXPECT_EQ(1u, Font.GetGlyphIndex('A'));
  EXPECT_EQ(2u, Font.GetGlyphIndex('B'));
  EXPECT_EQ(0u, Font.GetGlyphIndex('C'));
  EXPECT_EQ(0u, Font.GetGlyphIndex(0x10041));  // above the BMP through format 4
  EXPECT_EQ(1000, Font.GetGlyphAdvanceWidth(1));
  EXPECT_EQ(100, Font.GetGlyphLeftSideBearing(1));
  EXPECT_EQ(0, Font.GetKerning(1, 2, true));  // no kern table
  ASSERT_EQ(0, Font.LoadGlyph(1));
  ASSERT_EQ(3u, Font.Glyphs[1].Points.size());
  EXPECT_EQ(500, Font.Glyphs[1].Points[1].X);
  EXPECT_EQ(700, Font.Glyphs[1].Points[1].Y);
  // An empty glyph (equal offsets) decodes with a zero box.
  ASSERT_EQ(0, Font.LoadGlyph(0));
  EXPECT_EQ(0, Font.Glyphs[0].XMax);
  EXPECT_EQ(10, Font.LoadGlyph(3));
  EXPECT_EQ(10, Font.LoadGlyph(-1));
  // Default GASP ranges stay without a gasp table.
  ASSERT_EQ(4u, Font.GASPRanges.size());
  EXPECT_EQ(134217727, Font.GASPRanges[3].UpperPPEM);
}

// The image holds everything up to the furthest table end, whatever the
// tables' order and the gaps between them.
TEST(FontFile, DataReachesTheFurthestTableEnd) {
  TFontBuilder Builder;
  TBytes File = Builder.Build();
  // Move the name table behind a 4000-byte gap at the end of the file.
  const size_t Name = Record(File, "name");
  const size_t Old = TableAt(File, "name");
  const uint32_t Length = (File[Name + 12] << 24) | (File[Name + 13] << 16) | (File[Name + 14] << 8) | File[Name + 15];
  const TBytes Copy(File.begin() + long(Old), File.begin() + long(Old + Length));
  std::fill(File.begin() + long(Old), File.begin() + long(Old + Length), 0);
  File.resize(File.size() + 4000, 0);
  const size_t NewOffset = File.size();
  File.insert(File.end(), Copy.begin(), Copy.end());
  Set32(File, Name + 8, uint32_t(NewOffset));
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_EQ(int32_t(File.size()), Font.FontDataSize);
  EXPECT_EQ("Test", Font.FamilyName);
  // One byte short of that end is a damaged file.
  EXPECT_EQ("Corrupt font file", LoadError(TBytes(File.begin(), File.end() - 1)));
}

TEST(FontFile, DamagedFilesGiveTheirMessage) {
  struct TCase {
    const char* Name;
    std::function<void(TFontBuilder&)> Change;  // before the layout
    std::function<void(TBytes&)> Damage;        // after it
    const char* Message;
  };
  auto NoChange = [](TFontBuilder&) {};
  auto NoDamage = [](TBytes&) {};
  const TCase Cases[] = {
      {"OS/2 version 3", [](TFontBuilder& B) { B.OS2Version = 3; }, NoDamage, ""},
      {"OS/2 version 4", [](TFontBuilder& B) { B.OS2Version = 4; }, NoDamage, "Invalid font file"},
      {"OS/2 version 5", [](TFontBuilder& B) { B.OS2Version = 5; }, NoDamage, "Invalid font file"},
      {"head magic", NoChange, [](TBytes& F) { F[TableAt(F, "head") + 12] ^= 1; }, "Invalid font file"},
      {"short head", [](TFontBuilder& B) { B.MakeTables(); B.Tables["head"].resize(50); }, NoDamage,
       "Corrupt font file"},
      {"no name table", NoChange, [](TBytes& F) { F[Record(F, "name")] = 'x'; }, "Font table not found"},
      {"no hhea nor vhea", NoChange, [](TBytes& F) { F[Record(F, "hhea")] = 'x'; }, "Font table not found"},
      {"location format 2", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "head") + 50, 2); },
       "Corrupt font file"},
      {"loca entry past glyf", NoChange, [](TBytes& F) { Set32(F, TableAt(F, "loca") + 12, 0x10000); },
       "Corrupt font file"},
      {"loca running backward", NoChange, [](TBytes& F) { Set32(F, TableAt(F, "loca") + 12, 4); },
       "Corrupt font file"},
      {"more glyphs than loca entries", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "maxp") + 4, 40); },
       "Corrupt font file"},
      {"more long metrics than glyphs", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "hhea") + 34, 4); },
       "Corrupt font file"},
      {"short hmtx",
       [](TFontBuilder& B) {
         B.MakeTables();
         B.Tables["hmtx"].resize(10);
       },
       NoDamage, "Corrupt font file"},
      {"no character map", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "cmap") + 2, 0); },
       "No character map found"},
      {"map format 7", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "cmap") + 12, 7); },
       "Unknown character map format"},
      {"map offset past cmap", NoChange, [](TBytes& F) { Set32(F, TableAt(F, "cmap") + 8, 40000); },
       "Corrupt font file"},
      {"map length past cmap", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "cmap") + 14, 2000); },
       "Corrupt font file"},
      {"more map records than cmap holds", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "cmap") + 2, 900); },
       "Corrupt font file"},
      {"name string past table", NoChange, [](TBytes& F) { Set16(F, TableAt(F, "name") + 16, 500); },
       "Corrupt font file"},
      {"more name records than the table holds", NoChange,
       [](TBytes& F) { Set16(F, TableAt(F, "name") + 2, 300); }, "Corrupt font file"},
      {"short maxp",
       [](TFontBuilder& B) {
         B.MakeTables();
         B.Tables["maxp"].resize(4);
       },
       NoDamage, "Corrupt font file"},
      {"table past the file", NoChange, [](TBytes& F) { Set32(F, Record(F, "glyf") + 12, 0x7FFFFFF0); },
       "Corrupt font file"},
      {"table offset wrapping 32 bits", NoChange,
       [](TBytes& F) { Set32(F, Record(F, "glyf") + 8, 0xFFFFFFF0); }, "Corrupt font file"},
      {"directory past the file", NoChange, [](TBytes& F) { Set16(F, 4, 4000); }, "Corrupt font file"},
      {"unknown file magic", NoChange, [](TBytes& F) { F[0] = 7; }, "Corrupt font file"},
      {"eleven bytes", NoChange, [](TBytes& F) { F.resize(11); }, "Corrupt font file"},
  };
  for (const TCase& Case : Cases) {
    TFontBuilder Builder;
    Case.Change(Builder);
    if (Builder.Tables.empty()) Builder.MakeTables();
    TBytes File = TFontBuilder::Layout(Builder.Tables);
    Case.Damage(File);
    EXPECT_EQ(Case.Message, LoadError(File)) << Case.Name;
  }
  EXPECT_EQ("Unable to open file", LoadError(TBytes()));
  try {
    TTrueTypeFont Font(static_cast<const uint8_t*>(nullptr), 100);
    ADD_FAILURE() << "a missing file loaded";
  } catch (const ETrueTypeFont& Error) {
    EXPECT_STREQ("Unable to open file", Error.what());
  }
  // Through a stream: the stream is read from its start and freed.
  {
    TFontBuilder Builder;
    TTrueTypeFont Font(std::make_unique<TMemoryStream>(Builder.Build()));
    EXPECT_EQ("Test", Font.FamilyName);
  }
  try {
    TTrueTypeFont Font(std::unique_ptr<TStream>{});
    ADD_FAILURE() << "a missing stream loaded";
  } catch (const ETrueTypeFont& Error) {
    EXPECT_STREQ("Unable to open file", Error.what());
  }
  try {
    TTrueTypeFont Font(std::make_unique<TMemoryStream>());
    ADD_FAILURE() << "an empty stream loaded";
  } catch (const ETrueTypeFont& Error) {
    EXPECT_STREQ("Corrupt font file", Error.what());
  }
  EXPECT_STREQ("Unknown font error", TTrueTypeFont::ErrorMessage(11));
  EXPECT_STREQ("Out of memory", TTrueTypeFont::ErrorMessage(3));
  EXPECT_STREQ("Unknown kerning format", TTrueTypeFont::ErrorMessage(9));
}

TEST(FontFile, DejaVuMathFontHasOS2Version4) {
  const std::filesystem::path Path = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << "fonts-dejavu-extra is not installed";
  EXPECT_EQ("Invalid font file", LoadError(ReadTestFile(Path)));
}

TBytes Collection(const std::vector<TBytes>& Faces, uint32_t Version = 0x00010000) {
  // Each face's table offsets are rebased onto the collection.
  TBytes File;
  Put32(File, 0x74746366);  // "ttcf"
  Put32(File, Version);
  Put32(File, uint32_t(Faces.size()));
  size_t Offset = 12 + 4 * Faces.size();
  for (const TBytes& Face : Faces) {
    Put32(File, uint32_t(Offset));
    Offset += Face.size();
  }
  for (const TBytes& Face : Faces) {
    const size_t Base = File.size();
    TBytes Rebased = Face;
    const uint32_t Tables = (Face[4] << 8) | Face[5];
    for (uint32_t I = 0; I < Tables; I++) {
      const size_t At = 12 + 16 * I + 8;
      const uint32_t Old = (Face[At] << 24) | (Face[At + 1] << 16) | (Face[At + 2] << 8) | Face[At + 3];
      Set32(Rebased, At, uint32_t(Old + Base));
    }
    File.insert(File.end(), Rebased.begin(), Rebased.end());
  }
  return File;
}

TEST(FontFile, CollectionFaces) {
  TFontBuilder First, Second;
  Second.Family = "Second";
  const TBytes File = Collection({First.Build(), Second.Build()});
  {
    TTrueTypeFont Font(File.data(), File.size(), 96, false, 3, 1, 0x409, 1);
    EXPECT_EQ("Second", Font.FamilyName);
    EXPECT_EQ(2u, Font.GetGlyphIndex('B'));
  }
  EXPECT_EQ("", LoadError(File, 0));
  EXPECT_EQ("Invalid font file", LoadError(File, 2));
  EXPECT_EQ("Invalid font file", LoadError(File, -1));
  EXPECT_EQ("Corrupt font file", LoadError(Collection({First.Build()}, 0x00030000)));
  TBytes FaceOffsetPastEnd = File;
  Set32(FaceOffsetPastEnd, 16, 0x7FFFFFFF);
  EXPECT_EQ("Corrupt font file", LoadError(FaceOffsetPastEnd, 1));
}

// Fonts with vertical metrics only load with zero advance widths.
TEST(FontFile, VerticalMetricsOnly) {
  TFontBuilder Builder;
  Builder.Vertical = true;
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_EQ(0, Font.GetGlyphAdvanceWidth(1));
  EXPECT_EQ(1000, Font.GetGlyphAdvanceHeight(1));
  EXPECT_EQ(100, Font.GetGlyphTopSideBearing(1));
  EXPECT_EQ(800, Font.Ascender);
  // Measured heights add advance heights; the first glyph's top bearing is
  // taken off; the ink of the last glyph may reach further.
  EXPECT_EQ(std::max(-100 + 1000 + 1100, -100 + 1000 + 1000), Font.TextHeightInUnits("AB"));
}

TBytes Kern(const std::vector<std::tuple<uint32_t, std::vector<std::array<int32_t, 3>>>>& Subtables) {
  TBytes B;
  Put16(B, 0), Put16(B, uint32_t(Subtables.size()));
  for (const auto& [Coverage, Pairs] : Subtables) {
    Put16(B, 0), Put16(B, uint32_t(14 + 6 * Pairs.size())), Put16(B, Coverage);
    Put16(B, uint32_t(Pairs.size())), Put16(B, 0), Put16(B, 0), Put16(B, 0);
    for (const auto& Pair : Pairs) Put16(B, uint32_t(Pair[0])), Put16(B, uint32_t(Pair[1])), Put16(B, uint32_t(Pair[2]));
  }
  return B;
}

TEST(FontFile, KerningSubtables) {
  struct TCase {
    const char* Name;
    TBytes Table;
    int32_t Left, Right;
    bool Horizontal;
    int32_t Expected;
  } Cases[] = {
      {"one pair", Kern({{0x0001, {{1, 2, -50}}}}), 1, 2, true, -50},
      {"other order", Kern({{0x0001, {{1, 2, -50}}}}), 2, 1, true, 0},
      {"vertical request", Kern({{0x0001, {{1, 2, -50}}}}), 1, 2, false, 0},
      {"vertical subtable", Kern({{0x0000, {{1, 2, -50}}}}), 1, 2, false, -50},
      {"two subtables add", Kern({{0x0001, {{1, 2, -50}}}, {0x0001, {{1, 2, -7}}}}), 1, 2, true, -57},
      {"override replaces", Kern({{0x0001, {{1, 2, -50}}}, {0x0009, {{1, 2, -7}}}}), 1, 2, true, -7},
      {"minimum values are skipped", Kern({{0x0003, {{1, 2, -50}}}}), 1, 2, true, 0},
      {"cross-stream is skipped", Kern({{0x0005, {{1, 2, -50}}}}), 1, 2, true, 0},
      {"format 2 is skipped", Kern({{0x0201, {{1, 2, -50}}}}), 1, 2, true, 0},
      {"unsorted pairs are found",
       Kern({{0x0001, {{2, 2, 5}, {1, 2, -50}, {2, 1, 9}, {0, 1, 3}, {1, 1, 4}, {2, 0, 8}}}}), 2, 1, true, 9},
  };
  for (const TCase& Case : Cases) {
    TFontBuilder Builder;
    Builder.MakeTables();
    Builder.Tables["kern"] = Case.Table;
    const TBytes File = TFontBuilder::Layout(Builder.Tables);
    TTrueTypeFont Font(File.data(), File.size());
    EXPECT_EQ(Case.Expected, Font.GetKerning(uint32_t(Case.Left), uint32_t(Case.Right), Case.Horizontal))
        << Case.Name;
    for (const TTrueTypeFontKerningTable& Table : Font.KerningTables) {
      EXPECT_EQ(!Table.Pairs.empty(), Table.Sorted) << Case.Name;
    }
  }
  // A subtable claiming more pairs than the table holds drops kerning, and
  // the font still loads.
  TFontBuilder Builder;
  Builder.MakeTables();
  TBytes Damaged = Kern({{0x0001, {{1, 2, -50}}}});
  Set16(Damaged, 4 + 6, 5000);
  Builder.Tables["kern"] = Damaged;
  const TBytes File = TFontBuilder::Layout(Builder.Tables);
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_EQ(0, Font.LastError);
  EXPECT_EQ(0, Font.GetKerning(1, 2, true));
}

// The glyph offsets are all checked on opening, a vector of them at a time
// where the processor allows: a fall anywhere (first values, the middle of a
// vector, across two vectors, the last values after them) is a corrupt file,
// and rising or equal offsets load, 16-bit ones also above 0x8000.
TEST(FontFile, GlyphOffsetsFallingAnywhereAreCorrupt) {
  constexpr uint32_t Glyphs = 40;
  for (int32_t Format = 0; Format <= 1; Format++) {
    // Offsets in the table's units (2 bytes for format 0): glyph I spans
    // Step units, the 16-bit ones passing 0x8000 on the way.
    const uint32_t Step = Format == 0 ? 0x400 : 0x800;
    std::vector<uint32_t> Rising(Glyphs + 1);
    for (uint32_t I = 0; I <= Glyphs; I++) Rising[I] = I * Step;
    auto Build = [&](const std::vector<uint32_t>& Offsets) {
      TFontBuilder Builder;
      Builder.Glyphs.clear();
      Builder.Metrics.clear();
      for (uint32_t I = 0; I < Glyphs; I++) Builder.AddGlyph({});
      Builder.MakeTables();
      Set16(Builder.Tables["head"], 50, uint32_t(Format));
      TBytes Loca;
      for (uint32_t Offset : Offsets) Format == 0 ? Put16(Loca, Offset) : Put32(Loca, Offset);
      Builder.Tables["loca"] = Loca;
      Builder.Tables["glyf"] = TBytes(size_t(Rising.back()) * (Format == 0 ? 2 : 1), 0);
      return TFontBuilder::Layout(Builder.Tables);
    };
    EXPECT_EQ("", LoadError(Build(Rising))) << "format " << Format;
    EXPECT_EQ("", LoadError(Build(std::vector<uint32_t>(Glyphs + 1, 0)))) << "format " << Format << ", all equal";
    for (uint32_t At = 2; At <= Glyphs; At++) {
      std::vector<uint32_t> Offsets = Rising;
      Offsets[At] = Offsets[At - 1] - 1;
      EXPECT_EQ("Corrupt font file", LoadError(Build(Offsets))) << "format " << Format << ", fall at " << At;
    }
  }
}

// The kerning subtables are read from the font's own bytes on first use,
// whichever call comes first, also after the caller's copy of the file is
// gone.
TEST(FontFile, KerningIsReadOnFirstUseFromTheFontsBytes) {
  TFontBuilder Builder;
  Builder.MakeTables();
  Builder.Tables["kern"] = Kern({{0x0001, {{2, 1, 9}, {1, 2, -50}}}, {0x0000, {{1, 1, 7}}}});
  TBytes File = TFontBuilder::Layout(Builder.Tables);
  TTrueTypeFont Measured(File.data(), File.size());
  TTrueTypeFont Listed(File.data(), File.size());
  std::fill(File.begin(), File.end(), uint8_t(0xFF));
  // One font is first asked for a pair, the other for its subtables.
  EXPECT_EQ(-50, Measured.GetKerning(1, 2, true));
  ASSERT_EQ(2u, Listed.KerningTables.size());
  for (const TTrueTypeFont* Font : {&Measured, &Listed}) {
    ASSERT_EQ(2u, Font->KerningTables.size());
    const TTrueTypeFontKerningTable& Horizontal = Font->KerningTables[0];
    EXPECT_TRUE(Horizontal.Horizontal);
    EXPECT_TRUE(Horizontal.Sorted);
    ASSERT_EQ(2u, Horizontal.Pairs.size());
    EXPECT_EQ(1u, Horizontal.Pairs[0].Left);
    EXPECT_EQ(-50, Horizontal.Pairs[0].Value);
    EXPECT_EQ(9, Font->GetKerning(2, 1, true));
    EXPECT_EQ(7, Font->GetKerning(1, 1, false));
    EXPECT_EQ(0, Font->GetKerning(1, 1, true));
  }
}

TEST(FontFile, DamagedGlyphsDecodeToNothing) {
  struct TCase {
    const char* Name;
    std::function<TBytes()> Glyph;
  } Cases[] = {
      {"contour ends running backward",
       [] {
         TBytes G = SimpleGlyph({{{0, 0}, {0, 100}, {100, 100}}, {{0, 0}, {50, 50}, {90, 0}}});
         Set16(G, 12, 1);  // second contour ends before the first
         return G;
       }},
      {"more points than data", [] {
         TBytes G = SimpleGlyph({{{0, 0}, {0, 100}, {100, 100}}});
         Set16(G, 10, 900);
         return G;
       }},
      {"instructions past the glyph", [] {
         TBytes G = SimpleGlyph({{{0, 0}, {0, 100}, {100, 100}}});
         Set16(G, 12, 4000);
         return G;
       }},
      {"header only", [] { return TBytes(6, 0); }},
      {"component cut short", [] {
         TBytes G = CompositeGlyph({{1}, {2}});
         G.resize(G.size() - 3);
         return G;
       }},
  };
  for (const TCase& Case : Cases) {
    TFontBuilder Builder;
    Builder.AddGlyph(Case.Glyph());
    const TBytes File = Builder.Build();
    TTrueTypeFont Font(File.data(), File.size());
    EXPECT_EQ(2, Font.LoadGlyph(3)) << Case.Name;
    EXPECT_EQ(0, Font.LoadGlyph(3)) << Case.Name;  // decoded once
    EXPECT_TRUE(Font.Glyphs[3].Points.empty()) << Case.Name;
    EXPECT_TRUE(Font.Glyphs[3].CompositeSubGlyphs.empty()) << Case.Name;
    TTrueTypeFontGlyphBuffer Buffer;
    Font.GetHintedGlyphOutline(Buffer, 3);
    EXPECT_EQ(0, Buffer.CountPoints) << Case.Name;
  }
}

// Composite glyphs: placed components, references to themselves, nesting
// deeper than the cap, and fan-outs that would explode.
TEST(FontFile, CompositeGlyphs) {
  TFontBuilder Builder;
  Builder.AddGlyph(CompositeGlyph({{1, 0, 0}, {2, 2000, 100}}));      // 3: triangle + square
  Builder.AddGlyph(CompositeGlyph({{1, 0, 0}, {4, 5, 5}}));          // 4: refers to itself
  Builder.AddGlyph(CompositeGlyph({{6, 0, 0}}));                     // 5: 5 -> 6 -> 5
  Builder.AddGlyph(CompositeGlyph({{5, 10, 0}, {1, 0, 0}}));         // 6
  std::vector<TComponent> Fan(200, TComponent{2, 1, 1});
  Builder.AddGlyph(CompositeGlyph(Fan));                             // 7: 800 points
  std::vector<TComponent> FanOfFans(200, TComponent{7, 1, 1});
  Builder.AddGlyph(CompositeGlyph(FanOfFans));                       // 8: 160000 points
  const int32_t ChainStart = int32_t(Builder.Glyphs.size());
  for (int32_t I = 0; I < 30; I++) {
    Builder.AddGlyph(CompositeGlyph({{uint32_t(I == 0 ? 1 : ChainStart + I - 1), 1, 0}}));
  }
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  Font.SetSize(-15);
  TTrueTypeFontGlyphBuffer Buffer;
  auto Points = [&](int32_t Glyph) {
    TTrueTypeFont::ResetGlyphBuffer(Buffer);
    Font.GetHintedGlyphOutline(Buffer, Glyph);
    return Buffer.CountPoints;
  };
  EXPECT_EQ(7, Points(3));
  ASSERT_EQ(2, Buffer.CountIndices);
  EXPECT_EQ(2u, Buffer.EndPointIndices[0]);  // counted in the whole buffer
  EXPECT_EQ(6u, Buffer.EndPointIndices[1]);
  EXPECT_EQ(3, Points(4));   // the self reference adds nothing
  EXPECT_EQ(3, Points(5));   // 6 refers back to 5: only 6's triangle
  EXPECT_EQ(800, Points(7));
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, Points(8));  // over the cap: nothing at all
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
  EXPECT_EQ(3, Points(ChainStart + 10));   // eleven levels
  EXPECT_EQ(0, Points(ChainStart + 29));   // thirty: deeper than the cap
  // After a refused glyph the buffer keeps what it had.
  TTrueTypeFont::ResetGlyphBuffer(Buffer);
  Font.GetHintedGlyphOutline(Buffer, 1);
  Font.GetHintedGlyphOutline(Buffer, 8);
  EXPECT_EQ(3, Buffer.CountPoints);
  EXPECT_EQ(1, Buffer.CountIndices);
  // Component offsets at an outline scale of exactly 1.
  TFontBuilder Unit;
  Unit.UnitsPerEm = 2048;
  Unit.AddGlyph(CompositeGlyph({{1, 0, 0}, {2, 2000, 100}}));
  const TBytes UnitFile = Unit.Build();
  TTrueTypeFont UnitFont(UnitFile.data(), UnitFile.size());
  UnitFont.SetSize(-32);
  TTrueTypeFont::ResetGlyphBuffer(Buffer);
  UnitFont.GetHintedGlyphOutline(Buffer, 3);
  ASSERT_EQ(7, Buffer.CountPoints);
  EXPECT_EQ(2000, Buffer.Points[3].X);
  EXPECT_EQ(100, Buffer.Points[3].Y);
  EXPECT_EQ(3000, Buffer.Points[5].X);
}

// A glyph taking its metrics from a component that takes them from the
// first: the chain ends.
TEST(FontFile, UseMyMetricsCycleEnds) {
  TFontBuilder Builder;
  Builder.AddGlyph(CompositeGlyph({{4, 0, 0, 0x0200}}, 1, 2, 3, 4));  // 3 uses 4
  Builder.AddGlyph(CompositeGlyph({{3, 0, 0, 0x0200}}, 5, 6, 7, 8));  // 4 uses 3
  Builder.AddGlyph(CompositeGlyph({{2, 0, 0, 0x0200}}, 9, 9, 9, 9));  // 5 uses the square
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_EQ(0, Font.LoadGlyph(3));
  EXPECT_EQ(1, Font.Glyphs[3].XMin);  // 4 took 3's box while 3 was in progress
  EXPECT_EQ(1, Font.Glyphs[4].XMin);
  EXPECT_EQ(0, Font.LoadGlyph(5));
  EXPECT_EQ(1000, Font.Glyphs[5].XMax);
}

TEST(Outline, PathsOfSimpleShapes) {
  TFontBuilder Builder;
  Builder.UnitsPerEm = 2048;
  Builder.AddGlyph(SimpleGlyph({{{100, 200}}}));                                                   // 3
  Builder.AddGlyph(SimpleGlyph({{{0, 0, false}, {0, 1024, false}, {1024, 1024, false}, {1024, 0, false}}}));  // 4
  Builder.AddGlyph(SimpleGlyph({{{0, 0, false}, {0, 1024}, {1024, 1024}}}));                       // 5
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_EQ(900, Font.YMax);
  Font.SetSize(-32);  // 26.6 values equal font units
  EXPECT_EQ(1024, Font.Scale(1024));
  EXPECT_EQ(-1024, Font.Scale(-1024));
  EXPECT_EQ(2048, Font.GetScaledPixelsPerEm());
  TTrueTypeFontGlyphBuffer Glyph;
  TTrueTypeFontPolygonBuffer Path;
  auto Build = [&](int32_t Index) {
    TTrueTypeFont::ResetGlyphBuffer(Glyph);
    Font.GetHintedGlyphOutline(Glyph, Index);
    TTrueTypeFont::ResetPolygonBuffer(Path);
    Font.BuildGlyphPolygon(Path, Glyph);
    return std::vector<TTrueTypeFontPolygonCommand>(Path.Commands.begin(), Path.Commands.begin() + Path.CountCommands);
  };
  auto Same = [](const std::vector<TTrueTypeFontPolygonCommand>& A,
                 const std::vector<std::array<int32_t, 5>>& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); I++) {
      if (A[I].CommandType != B[I][0] || A[I].X != B[I][1] || A[I].Y != B[I][2]) return false;
      if (A[I].CommandType == pctQuadraticCurveTo && (A[I].X2 != B[I][3] || A[I].Y2 != B[I][4])) return false;
    }
    return true;
  };
  const int32_t Top = 4 * 900;
  // Empty glyph: no path, bounds all zero.
  EXPECT_TRUE(Build(0).empty());
  int32_t X0 = 1, Y0 = 1, X1 = 1, Y1 = 1;
  TTrueTypeFont::GetPolygonBufferBounds(Path, X0, Y0, X1, Y1, 2, 32);
  EXPECT_EQ(0, X0 | Y0 | X1 | Y1);
  // One on-curve point: a move and a closing line to itself.
  EXPECT_TRUE(Same(Build(3), {{{0, 400, Top - 800, 0, 0}, {1, 400, Top - 800, 0, 0}}}));
  // All off the curve: starts at the midpoint of the first and last points.
  EXPECT_TRUE(Same(Build(4), {{{0, 2048, Top, 0, 0},
                               {2, 0, Top, 0, Top - 2048},
                               {2, 0, Top - 4096, 2048, Top - 4096},
                               {2, 4096, Top - 4096, 4096, Top - 2048},
                               {2, 4096, Top, 2048, Top}}}));
  // First point off the curve, last on it: starts at the last point.
  EXPECT_TRUE(Same(Build(5), {{{0, 4096, Top - 4096, 0, 0},
                               {2, 0, Top, 0, Top - 4096},
                               {1, 4096, Top - 4096, 0, 0}}}));
  // The square: bounds of its path in 1/256 pixel.
  Build(2);
  TTrueTypeFont::GetPolygonBufferBounds(Path, X0, Y0, X1, Y1, 2, 32);
  EXPECT_EQ(0, X0);
  EXPECT_EQ(Top - 4000, Y0);
  EXPECT_EQ(4000, X1);
  EXPECT_EQ(Top, Y1);
  // Points at 12 points and 96 dpi: 2048 units are 16 pixels.
  Font.SetSize(12);
  EXPECT_EQ(1024, Font.Scale(2048));
  EXPECT_EQ(1024, Font.GetScaledPixelsPerEm());
}

// With hinting asked for and no working interpreter, glyphs come out
// unhinted, the same as without hinting, at every size; the buffer also
// keeps the unhinted and the unscaled (font unit) points.
TEST(Outline, HintingWithoutInterpreterLeavesGlyphsUnhinted) {
  TFontBuilder Builder;
  Builder.AddGlyph(CompositeGlyph({{1, 0, 0}, {2, 2000, 100}}));  // 3
  // A font program that fails (IDEF is not supported) costs the interpreter.
  Builder.Tables["fpgm"] = {0xB0, 0x00, 0x89};
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  EXPECT_TRUE(Font.InterpreterFailed);
  for (int32_t Size : {-12, -40, 24}) {
    Font.SetSize(Size);
    TTrueTypeFontGlyphBuffer Plain, Hinted;
    Font.Hinting = false;
    Font.GetHintedGlyphOutline(Plain, 3);
    Font.Hinting = true;
    Font.GetHintedGlyphOutline(Hinted, 3);
    ASSERT_EQ(7, Hinted.CountPoints);
    for (int32_t I = 0; I < 7; I++) {
      EXPECT_EQ(Plain.Points[size_t(I)].X, Hinted.Points[size_t(I)].X) << Size;
      EXPECT_EQ(Plain.Points[size_t(I)].Y, Hinted.Points[size_t(I)].Y) << Size;
      EXPECT_EQ(Hinted.Points[size_t(I)].X, Hinted.UnhintedPoints[size_t(I)].X) << Size;
    }
    EXPECT_EQ(500, Hinted.UnscaledPoints[1].X);   // the triangle's top
    EXPECT_EQ(2000, Hinted.UnscaledPoints[3].X);  // the square, moved by its offset
    EXPECT_EQ(3000, Hinted.UnscaledPoints[5].X);
    EXPECT_EQ(1100, Hinted.UnscaledPoints[5].Y);
  }
  Font.Hinting = false;
}

// Heavy pushes a square's edges out by half the style delta, bold pulls them
// in, both move it by the delta; italic shears.
TEST(Outline, SyntheticStyles) {
  TFontBuilder Builder;
  Builder.UnitsPerEm = 2048;  // style delta 128
  const TBytes File = Builder.Build();
  TTrueTypeFont Font(File.data(), File.size());
  Font.SetSize(-32);
  struct {
    bool Bold, Heavy, Italic;
    int32_t Grow;  // per edge, font units
  } Cases[] = {{false, true, false, 64}, {true, false, false, -64}};
  for (const auto& Case : Cases) {
    Font.StyleIndex = TTrueTypeFont::GetStyleIndex(Case.Bold, Case.Heavy, Case.Italic);
    TTrueTypeFontGlyphBuffer Glyph;
    Font.GetHintedGlyphOutline(Glyph, 2);
    ASSERT_EQ(4, Glyph.CountPoints);
    const int32_t Expected[4][2] = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
    for (int32_t I = 0; I < 4; I++) {
      const int32_t SX = Expected[I][0] == 0 ? -1 : 1, SY = Expected[I][1] == 0 ? -1 : 1;
      EXPECT_NEAR(Expected[I][0] + 128 + SX * Case.Grow, Glyph.Points[I].X, 1) << Font.StyleIndex << " " << I;
      EXPECT_NEAR(Expected[I][1] + 128 + SY * Case.Grow, Glyph.Points[I].Y, 1) << Font.StyleIndex << " " << I;
    }
  }
  Font.StyleIndex = TTrueTypeFont::GetStyleIndex(false, false, true);
  EXPECT_EQ(1, Font.StyleIndex);
  TTrueTypeFontGlyphBuffer Glyph;
  Font.GetHintedGlyphOutline(Glyph, 2);
  EXPECT_EQ(375, Glyph.Points[1].X);  // 0 + 0.375 * 1000
  EXPECT_EQ(1375, Glyph.Points[2].X);
  EXPECT_EQ(1000, Glyph.Points[3].X);
  EXPECT_EQ(5, TTrueTypeFont::GetStyleIndex(true, true, true));
  EXPECT_EQ(3, TTrueTypeFont::GetStyleIndex(true, false, true));
}

}  // namespace
