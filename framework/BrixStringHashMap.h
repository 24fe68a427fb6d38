#pragma once
// String-keyed map of one pointer-sized value per key: the name index of the
// caches and libraries. Keys are compared byte for byte (case-sensitive, any
// bytes, the empty key included). Open addressing with double hashing over a
// power-of-two cell table; entries live in a separate entity array in insertion
// order, deletions leave tombstones, and the map rebuilds (doubling when
// needed) once the entries added since the last rebuild reach half the table.
// Not thread-safe: an owner that shares a map guards it with its own lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One stored entry. The map owns its copy of the key text; the value is never
// freed by the map.
struct TStringHashMapEntity {
  std::string Key;
  void* Value = nullptr;
};

// The map's hash: 32 bits, never 0.
uint32_t StringHash(std::string_view Key);

class TStringHashMap {
public:
  TStringHashMap();
  ~TStringHashMap();
  TStringHashMap(const TStringHashMap&) = delete;
  TStringHashMap& operator=(const TStringHashMap&) = delete;

  // Drops every key and returns to the state of a new map (4 cells). The
  // values are not freed.
  void Clear();

  // Inserts Key or replaces its value. The returned entity stays valid until
  // the next rebuild (a later Add) or Clear.
  TStringHashMapEntity* Add(std::string_view Key, void* Value);

  // Add with an object reference as the value; the map does not own it.
  template <class T>
  TStringHashMapEntity* AddObject(std::string_view Key, T* Object) {
    return Add(Key, static_cast<void*>(Object));
  }

  // The value, or nullptr when the key is absent (a stored nullptr and an
  // absent key look the same).
  void* Get(std::string_view Key) const;

  template <class T>
  T* GetObject(std::string_view Key) const {
    return static_cast<T*>(Get(Key));
  }

  // True when the key was present and is now removed.
  bool Delete(std::string_view Key);

  // Entries added since the last rebuild, live or deleted since.
  int32_t GetCount() const { return Count; }
  // b: the table has 2^(b+1) cells and the map rebuilds when Count reaches 2^b.
  int32_t GetLogSize() const { return LogSize; }
  int32_t GetNextEntity() const { return NextEntity; }
  int32_t CellCount() const { return static_cast<int32_t>(CellToEntityIndex.size()); }

private:
  int32_t FindCell(std::string_view Key, uint32_t Hash) const;
  void Rebuild();
  TStringHashMapEntity* Insert(int32_t Cell, std::string&& Key, void* Value);

  int32_t Count = 0;
  int32_t LogSize = 0;
  int32_t NextEntity = 0;
  std::vector<TStringHashMapEntity> Entities;
  // Per entity slot: -1 unused, -2 deleted, else the cell that refers to it.
  std::vector<int32_t> EntityToCellIndex;
  // Per cell: -1 empty, -2 tombstone, else the entity slot it refers to.
  std::vector<int32_t> CellToEntityIndex;
};
