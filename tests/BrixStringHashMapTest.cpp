#include "framework/BrixStringHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

namespace {

void* V(intptr_t N) { return reinterpret_cast<void*>(N); }

std::string KeyOf(int I) { return "key" + std::to_string(I); }

} // namespace

TEST(StringHash, ReferenceValues) {
  struct Case {
    std::string Text;
    uint32_t Hash;
  };
  const Case Cases[] = {
      {"", 0x106D9229u},          // no blocks, no tail
      {"abc", 0x1BEE015Bu},       // 2-byte and 1-byte tail
      {"abcd", 0xB35ED6B7u},      // one 4-byte block
      {"abcdefgh", 0x506F6A4Du},  // one 8-byte block
      {"abcdefghijk", 0x19C541E5u},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Hash, StringHash(C.Text)) << '"' << C.Text << '"';
}

TEST(StringHash, EveryByteAndTheLengthCount) {
  // Tails of 1, 2 and 3 bytes and blocks of 4 and 8: changing any single byte
  // or appending a zero byte changes the hash.
  for (size_t Length = 0; Length <= 17; ++Length) {
    const std::string Base(Length, 'x');
    const uint32_t H = StringHash(Base);
    EXPECT_NE(0u, H);
    EXPECT_NE(H, StringHash(Base + '\0')) << Length;
    for (size_t I = 0; I < Length; ++I) {
      std::string Changed = Base;
      Changed[I] = 'y';
      EXPECT_NE(H, StringHash(Changed)) << Length << " byte " << I;
    }
  }
}

TEST(StringHashMap, GrowsWhenEntriesReachHalfTheTable) {
  struct Step {
    int Keys;         // distinct keys added so far
    int32_t Cells;    // table size afterwards
    int32_t LogSize;
    int32_t Count;
  };
  // A new map has 4 cells; the third key rebuilds to 8 (Count = 2 = 2^1), the
  // fifth to 16, the ninth to 32.
  const Step Steps[] = {{0, 4, 1, 0},  {1, 4, 1, 1},  {2, 4, 1, 2},  {3, 8, 2, 3},  {4, 8, 2, 4},
                        {5, 16, 3, 5}, {8, 16, 3, 8}, {9, 32, 4, 9}, {17, 64, 5, 17}};
  TStringHashMap Map;
  int Added = 0;
  for (const Step& S : Steps) {
    for (; Added < S.Keys; ++Added) Map.Add(KeyOf(Added), V(Added + 1));
    EXPECT_EQ(S.Cells, Map.CellCount()) << S.Keys;
    EXPECT_EQ(S.LogSize, Map.GetLogSize()) << S.Keys;
    EXPECT_EQ(S.Count, Map.GetCount()) << S.Keys;
    EXPECT_EQ(Map.GetCount(), Map.GetNextEntity());
  }
  for (int I = 0; I < Added; ++I) EXPECT_EQ(V(I + 1), Map.Get(KeyOf(I))) << I;
}

TEST(StringHashMap, ReplacingAValueKeepsCountAndTheEntity) {
  TStringHashMap Map;
  TStringHashMapEntity* First = Map.Add("speed", V(1));
  ASSERT_NE(nullptr, First);
  EXPECT_EQ("speed", First->Key);
  EXPECT_EQ(V(1), First->Value);
  TStringHashMapEntity* Second = Map.Add("speed", V(2));
  EXPECT_EQ(First, Second);
  EXPECT_EQ(V(2), Second->Value);
  EXPECT_EQ(1, Map.GetCount());
  EXPECT_EQ(V(2), Map.Get("speed"));
}

TEST(StringHashMap, MissingAndDeletedKeys) {
  TStringHashMap Map;
  Map.Add("a", V(1));
  Map.Add("b", V(2));
  EXPECT_EQ(nullptr, Map.Get("c"));
  EXPECT_FALSE(Map.Delete("c"));
  EXPECT_TRUE(Map.Delete("a"));
  EXPECT_EQ(nullptr, Map.Get("a"));
  EXPECT_FALSE(Map.Delete("a"));
  EXPECT_EQ(V(2), Map.Get("b"));
  // Deletion does not give back the entry's share of the growth budget.
  EXPECT_EQ(2, Map.GetCount());
}

TEST(StringHashMap, KeysAreExactBytes) {
  TStringHashMap Map;
  const std::string Keys[] = {"", "Name", "name", "NAME", std::string("a\0b", 3), std::string("a\0c", 3), "a",
                              "\xC3\xA9", "\xE9"};
  intptr_t N = 1;
  for (const std::string& K : Keys) Map.Add(K, V(N++));
  N = 1;
  for (const std::string& K : Keys) EXPECT_EQ(V(N++), Map.Get(K)) << K;
  EXPECT_EQ(nullptr, Map.Get("nAme"));
  EXPECT_EQ(nullptr, Map.Get(std::string("a\0", 2)));
}

TEST(StringHashMap, ReAddedKeyTakesANewSlotUntilTheRebuild) {
  TStringHashMap Map;
  for (int I = 0; I < 3; ++I) Map.Add(KeyOf(I), V(I + 1)); // 8 cells, Count 3
  ASSERT_EQ(3, Map.GetNextEntity());
  ASSERT_TRUE(Map.Delete(KeyOf(1)));
  TStringHashMapEntity* Again = Map.Add(KeyOf(1), V(42));
  EXPECT_EQ(4, Map.GetNextEntity());
  EXPECT_EQ(4, Map.GetCount());
  EXPECT_EQ(KeyOf(1), Again->Key);
  EXPECT_EQ(V(42), Map.Get(KeyOf(1)));
  // Count reached 4 = 2^2: the next Add rebuilds, dropping the deleted slot.
  Map.Add("another", V(7));
  EXPECT_EQ(16, Map.CellCount());
  EXPECT_EQ(4, Map.GetCount()); // three live entries moved over, plus the new one
  EXPECT_EQ(V(1), Map.Get(KeyOf(0)));
  EXPECT_EQ(V(42), Map.Get(KeyOf(1)));
  EXPECT_EQ(V(3), Map.Get(KeyOf(2)));
  EXPECT_EQ(V(7), Map.Get("another"));
}

TEST(StringHashMap, DeletionsStillCountTowardsTheRebuild) {
  TStringHashMap Map;
  for (int I = 0; I < 8; ++I) Map.Add(KeyOf(I), V(I + 1)); // 16 cells, Count 8
  ASSERT_EQ(16, Map.CellCount());
  for (int I = 0; I < 7; ++I) ASSERT_TRUE(Map.Delete(KeyOf(I)));
  // Seven deleted plus one live: the next new key still triggers the rebuild
  // to 32 cells, which keeps only key7 and the new key.
  Map.Add("fresh", V(100));
  EXPECT_EQ(32, Map.CellCount());
  EXPECT_EQ(2, Map.GetCount());
  EXPECT_EQ(V(8), Map.Get(KeyOf(7)));
  EXPECT_EQ(V(100), Map.Get("fresh"));
  for (int I = 0; I < 7; ++I) EXPECT_EQ(nullptr, Map.Get(KeyOf(I)));
}

TEST(StringHashMap, TombstonesDoNotHideLaterKeys) {
  // Fill, delete every other key, and check the survivors stay reachable
  // through the tombstones on their probe paths.
  TStringHashMap Map;
  for (int I = 0; I < 16; ++I) Map.Add(KeyOf(I), V(I + 1));
  for (int I = 0; I < 16; I += 2) ASSERT_TRUE(Map.Delete(KeyOf(I)));
  for (int I = 0; I < 16; ++I) EXPECT_EQ(I % 2 ? V(I + 1) : nullptr, Map.Get(KeyOf(I))) << I;
}

TEST(StringHashMap, ClearBehavesLikeANewMap) {
  int Objects[3] = {10, 20, 30};
  TStringHashMap Map;
  for (int I = 0; I < 3; ++I) Map.AddObject(KeyOf(I), &Objects[I]);
  EXPECT_EQ(&Objects[2], Map.GetObject<int>(KeyOf(2)));
  Map.Clear();
  EXPECT_EQ(4, Map.CellCount());
  EXPECT_EQ(1, Map.GetLogSize());
  EXPECT_EQ(0, Map.GetCount());
  EXPECT_EQ(0, Map.GetNextEntity());
  for (int I = 0; I < 3; ++I) EXPECT_EQ(nullptr, Map.Get(KeyOf(I)));
  // The values were only referred to.
  EXPECT_EQ(30, Objects[2]);
  Map.Add("x", V(1));
  Map.Add("y", V(2));
  EXPECT_EQ(4, Map.CellCount());
  Map.Add("z", V(3));
  EXPECT_EQ(8, Map.CellCount());
  EXPECT_EQ(V(1), Map.Get("x"));
}

TEST(StringHashMap, AgreesWithStdUnorderedMapUnderRandomOperations) {
  std::mt19937 Random(1234);
  TStringHashMap Map;
  std::unordered_map<std::string, intptr_t> Reference;
  for (int Op = 0; Op < 20000; ++Op) {
    const std::string Key = KeyOf(static_cast<int>(Random() % 300));
    switch (Random() % 3) {
      case 0: {
        const intptr_t Value = Op + 1;
        TStringHashMapEntity* E = Map.Add(Key, V(Value));
        ASSERT_NE(nullptr, E);
        ASSERT_EQ(Key, E->Key);
        Reference[Key] = Value;
        break;
      }
      case 1:
        ASSERT_EQ(Reference.erase(Key) == 1, Map.Delete(Key)) << Op;
        break;
      default: {
        auto It = Reference.find(Key);
        ASSERT_EQ(It == Reference.end() ? nullptr : V(It->second), Map.Get(Key)) << Op;
      }
    }
    ASSERT_LT(Map.GetCount(), Map.CellCount());
  }
  for (const auto& [Key, Value] : Reference) EXPECT_EQ(V(Value), Map.Get(Key));
}
