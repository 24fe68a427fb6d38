#pragma once
// Writes the chunk container of track (".trk") and model (".mdl") files: a
// 16-byte header (three-letter signature and a zero byte, version 0, chunk
// count, directory offset), the chunk bodies, then the directory of 16-byte
// entries (four-character name, absolute offset, size, four zero bytes).
// Everything is little-endian, as the game's reader expects. The output is a
// pure function of the chunks added, so content tools stay deterministic.
#include <cstdint>
#include <string>
#include <vector>

// Little-endian encoder of a chunk body.
class TByteWriter {
public:
  void Byte(uint8_t Value) { Bytes.push_back(Value); }
  void UInt16(uint16_t Value);
  void UInt32(uint32_t Value);
  void Int32(int32_t Value) { UInt32(static_cast<uint32_t>(Value)); }
  void Float(float Value);
  // Consecutive singles: a vector, a plane (normal then distance), a matrix.
  void Floats(const float* Values, size_t Count);
  void Vector2(float X, float Y);
  void Vector3(float X, float Y, float Z);
  void Vector4(float X, float Y, float Z, float W);
  // One 32-byte engine vertex: position, tangent-space bytes, colour bytes
  // (RGBA), texture coordinate and light-map coordinate, in file order.
  void Vertex(const float (&Position)[3], const uint8_t (&TangentSpace)[4], const uint8_t (&Color)[4],
              const float (&TexCoord)[2], const uint16_t (&LightMapTexCoord)[2]);
  // An int32 length followed by the bytes (no terminator).
  void String(const std::string& Text);
  void Raw(const void* Data, size_t Count);

  size_t Size() const { return Bytes.size(); }
  std::vector<uint8_t> Bytes;
};

class TContainerWriter {
public:
  // Name: one to four ASCII characters; shorter names are padded with zero bytes.
  void AddChunk(const std::string& Name, std::vector<uint8_t> Body);
  void AddChunk(const std::string& Name, const TByteWriter& Body) { AddChunk(Name, Body.Bytes); }
  // Signature: "trk" or "mdl". Bodies in the order added, directory last.
  std::vector<uint8_t> Build(const std::string& Signature) const;
  // Writes Build(Signature) to a temporary file beside Path and renames it
  // over Path; false (with errno set) when that fails.
  bool WriteFile(const std::string& Path, const std::string& Signature) const;

private:
  struct TChunk {
    char Name[4];
    std::vector<uint8_t> Body;
  };
  std::vector<TChunk> Chunks;
};
