/*
 * Stores string keys with void* values using open addressing. CellToEntityIndex maps 2^(LogSize+1)
 * cells to slots in Entities, and EntityToCellIndex maps slots back, with -1 for empty and -2 for
 * deleted. Add, Get and Delete all locate keys through FindCell with StringHash, and Insert takes
 * the next unused slot. Add calls Rebuild when Count reaches 2^LogSize. Rebuild reallocates all
 * three arrays and re-inserts only live entries, which is the only way deleted slots and cells are
 * freed.
 */
#include "framework/BrixStringHashMap.h"

#include <bit>
#include <utility>

namespace {

constexpr int32_t CellEmpty = -1;
constexpr int32_t CellDeleted = -2;
constexpr uint32_t HashK1 = 0x5052ACDBu;
constexpr uint32_t HashK2 = 0x57559429u;

uint32_t Load32(const unsigned char* P) {
  // Bytes are combined little-endian on every host, so the hash does not depend on byte order.
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

uint32_t Lo(uint64_t V) { return static_cast<uint32_t>(V); }
uint32_t Hi(uint64_t V) { return static_cast<uint32_t>(V >> 32); }

} // namespace

uint32_t StringHash(std::string_view Key) {
  const auto* P = reinterpret_cast<const unsigned char*>(Key.data());
  size_t Remaining = Key.size();
  // The length enters modulo 2^32, as the 32-bit arithmetic below does.
  uint32_t S1 = static_cast<uint32_t>(Remaining);
  uint32_t S2 = S1 + 0x5052ACDCu;
  while (Remaining >= 8) {
    const uint64_t X = uint64_t(Load32(P)) * HashK1;
    const uint64_t Y = uint64_t(Load32(P + 4)) * HashK2;
    S1 ^= Lo(X) ^ Hi(Y);
    S2 ^= Hi(X) ^ Lo(Y);
    P += 8;
    Remaining -= 8;
  }
  if (Remaining >= 4) {
    const uint64_t X = uint64_t(Load32(P)) * HashK1;
    S1 ^= Lo(X);
    S2 ^= Hi(X);
    P += 4;
    Remaining -= 4;
  }
  // Handles one to three tail bytes: "abc" gives V = 'a' | 'b' << 8 | 'c' << 16, and a single byte
  // lands at bit 16.
  if (Remaining > 0) {
    uint32_t V = 0;
    if (Remaining >= 2) V = uint32_t(P[0]) | uint32_t(P[1]) << 8;
    if (Remaining & 1) V |= uint32_t(P[Remaining - 1]) << 16;
    const uint64_t Y = uint64_t(V) * HashK2;
    S2 ^= Lo(Y);
    S1 ^= Hi(Y);
  }
  // The sum is formed in 64 bits, so its carry reaches the product.
  const uint64_t R = (uint64_t(S1) ^ (uint64_t(S2) + HashK1)) * HashK1;
  S1 ^= Lo(R);
  S2 ^= Hi(R);
  const uint32_t H = S1 ^ S2;
  // Zero is never returned; it becomes 0xFFFFFFFF.
  return H != 0 ? H : 0xFFFFFFFFu;
}

TStringHashMap::TStringHashMap() { Rebuild(); }

TStringHashMap::~TStringHashMap() = default;

void TStringHashMap::Clear() {
  Count = 0;
  NextEntity = 0;
  LogSize = 0;
  Entities.clear();
  EntityToCellIndex.clear();
  CellToEntityIndex.clear();
  Rebuild();
}

int32_t TStringHashMap::FindCell(std::string_view Key, uint32_t Hash) const {
  const uint32_t Mask = (uint32_t(1) << (LogSize + 1)) - 1;
  // Odd step: the probe visits every cell of the power-of-two table.
  const uint32_t Step = (2 * Hash + 1) & Mask;
  // The start is the top LogSize bits, so it lies in the first half of the cells. With LogSize 1
  // the cells are 0 to 3, the start is 0 or 1 and the step is 1 or 3.
  uint32_t Cell = LogSize > 0 ? Hash >> (32 - LogSize) : 0;
  for (;;) {
    const int32_t E = CellToEntityIndex[Cell];
    // Deleted cells are stepped over and never reused. Count includes deleted entries and Add
    // keeps it at most 2^LogSize, half the cells, so an empty cell always ends the loop.
    if (E == CellEmpty) break;
    if (E >= 0 && Entities[E].Key == Key) break;
    Cell = (Cell + Step) & Mask;
  }
  return static_cast<int32_t>(Cell);
}

TStringHashMapEntity* TStringHashMap::Insert(int32_t Cell, std::string&& Key, void* Value) {
  const int32_t E = NextEntity;
  if (E >= static_cast<int32_t>(Entities.size())) return nullptr; // the growth rule prevents this
  // Slots are handed out in order, and a deleted slot is not reused before Rebuild.
  ++NextEntity;
  CellToEntityIndex[Cell] = E;
  EntityToCellIndex[E] = Cell;
  ++Count;
  Entities[E].Key = std::move(Key);
  Entities[E].Value = Value;
  return &Entities[E];
}

TStringHashMapEntity* TStringHashMap::Add(std::string_view Key, void* Value) {
  while (Count >= (int32_t(1) << LogSize)) Rebuild();
  const int32_t Cell = FindCell(Key, StringHash(Key));
  const int32_t E = CellToEntityIndex[Cell];
  if (E >= 0) {
    // An existing key keeps its slot and only its value changes, so a key is never stored twice.
    Entities[E].Value = Value;
    return &Entities[E];
  }
  return Insert(Cell, std::string(Key), Value);
}

void* TStringHashMap::Get(std::string_view Key) const {
  const int32_t E = CellToEntityIndex[FindCell(Key, StringHash(Key))];
  // A stored nullptr value cannot be told apart from a missing key.
  return E >= 0 ? Entities[E].Value : nullptr;
}

bool TStringHashMap::Delete(std::string_view Key) {
  const int32_t Cell = FindCell(Key, StringHash(Key));
  const int32_t E = CellToEntityIndex[Cell];
  if (E < 0) return false;
  Entities[E].Key = std::string();
  Entities[E].Value = nullptr;
  // Both indexes are marked deleted rather than empty, so probes for other keys continue past this
  // cell.
  EntityToCellIndex[E] = CellDeleted;
  CellToEntityIndex[Cell] = CellDeleted;
  return true;
}

void TStringHashMap::Rebuild() {
  int32_t NewLogSize = std::bit_width(static_cast<uint32_t>(Count));
  if (NewLogSize < 1) NewLogSize = 1;
  const size_t Size = size_t(1) << (NewLogSize + 1);
  // The new arrays are allocated before anything changes, so a failed
  // allocation leaves the map as it was.
  std::vector<TStringHashMapEntity> NewEntities(Size);
  std::vector<int32_t> NewEntityToCell(Size, CellEmpty);
  std::vector<int32_t> NewCellToEntity(Size, CellEmpty);
  std::vector<TStringHashMapEntity> OldEntities = std::exchange(Entities, std::move(NewEntities));
  std::vector<int32_t> OldEntityToCell = std::exchange(EntityToCellIndex, std::move(NewEntityToCell));
  std::vector<int32_t> OldCellToEntity = std::exchange(CellToEntityIndex, std::move(NewCellToEntity));
  Count = 0;
  NextEntity = 0;
  LogSize = NewLogSize;
  // Live entries move over in slot order, so they keep their relative order;
  // deleted and unused slots are dropped. Nothing below allocates.
  for (size_t I = 0; I < OldEntities.size(); ++I) {
    const int32_t OldCell = OldEntityToCell[I];
    // Skips slots that were never used or were deleted, as either index shows.
    if (OldCell < 0 || OldCellToEntity[OldCell] < 0) continue;
    std::string Key = std::move(OldEntities[I].Key);
    const int32_t Cell = FindCell(Key, StringHash(Key));
    Insert(Cell, std::move(Key), OldEntities[I].Value);
  }
}
