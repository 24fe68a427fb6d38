/*
 * Encodes values little-endian, one byte at a time into a growing vector, and assembles added
 * chunk bodies into one container image. Build writes the header with a placeholder directory
 * offset, appends the bodies in the order added, then the directory, and finally patches the
 * placeholder, because that offset is known only after every body is written. WriteFile sends the
 * finished image through a temporary file and a rename.
 */
#include "tools/ContainerWriter.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

void TByteWriter::UInt16(uint16_t Value) {
  // Low byte first, whatever the host's byte order.
  Bytes.push_back(static_cast<uint8_t>(Value));
  Bytes.push_back(static_cast<uint8_t>(Value >> 8));
}

void TByteWriter::UInt32(uint32_t Value) {
  // Shifts 0, 8, 16 and 24: 0x11223344 is written as 44 33 22 11.
  for (int Shift = 0; Shift < 32; Shift += 8) Bytes.push_back(static_cast<uint8_t>(Value >> Shift));
}

void TByteWriter::Float(float Value) {
  uint32_t Bits;
  // memcpy moves the float's bit pattern into an integer without breaking aliasing rules, so the
  // float goes out as those four bytes.
  std::memcpy(&Bits, &Value, 4);
  UInt32(Bits);
}

void TByteWriter::Floats(const float* Values, size_t Count) {
  for (size_t i = 0; i < Count; ++i) Float(Values[i]);
}

void TByteWriter::Vector2(float X, float Y) {
  Float(X);
  Float(Y);
}

void TByteWriter::Vector3(float X, float Y, float Z) {
  Vector2(X, Y);
  Float(Z);
}

void TByteWriter::Vector4(float X, float Y, float Z, float W) {
  Vector3(X, Y, Z);
  Float(W);
}

void TByteWriter::Vertex(const float (&Position)[3], const uint8_t (&TangentSpace)[4], const uint8_t (&Color)[4],
                         const float (&TexCoord)[2], const uint16_t (&LightMapTexCoord)[2]) {
  // 12 + 4 + 4 + 8 + 4 = 32 bytes per vertex.
  Floats(Position, 3);
  Raw(TangentSpace, 4);
  Raw(Color, 4);
  Floats(TexCoord, 2);
  UInt16(LightMapTexCoord[0]);
  UInt16(LightMapTexCoord[1]);
}

void TByteWriter::String(const std::string& Text) {
  Int32(static_cast<int32_t>(Text.size()));
  Raw(Text.data(), Text.size());
}

void TByteWriter::Raw(const void* Data, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Data);
  Bytes.insert(Bytes.end(), p, p + Count);
}

void TContainerWriter::AddChunk(const std::string& Name, std::vector<uint8_t> Body) {
  // A longer name would overflow the four-byte Name field.
  if (Name.empty() || Name.size() > 4) throw std::invalid_argument("chunk name must have 1 to 4 characters: " + Name);
  // Value-initialisation zeroes Name, which pads short names with zero bytes.
  TChunk Chunk{};
  std::memcpy(Chunk.Name, Name.data(), Name.size());
  Chunk.Body = std::move(Body);
  Chunks.push_back(std::move(Chunk));
}

std::vector<uint8_t> TContainerWriter::Build(const std::string& Signature) const {
  if (Signature.size() != 3) throw std::invalid_argument("container signature must have 3 characters");
  if (Chunks.empty()) throw std::invalid_argument("a container needs at least one chunk");
  // 16 header bytes, 16 bytes per directory entry, plus the bodies: chunks of 10 and 20 bytes give
  // 16 + 32 + 30 = 78.
  uint64_t Total = 16 + 16 * uint64_t(Chunks.size());
  for (const TChunk& Chunk : Chunks) Total += Chunk.Body.size();
  // Offsets and sizes are int32 in the file.
  if (Total > 0x7FFFFFFFu) throw std::length_error("container larger than 2 GiB");

  TByteWriter Out;
  Out.Bytes.reserve(size_t(Total));
  Out.Raw(Signature.data(), 3);
  Out.Byte(0);
  Out.Int32(0);  // version
  Out.Int32(static_cast<int32_t>(Chunks.size()));
  // The directory offset field starts at byte 12 of the header.
  const size_t DirectoryOffsetAt = Out.Size();
  Out.Int32(0);  // patched below

  std::vector<uint32_t> Offsets;
  for (const TChunk& Chunk : Chunks) {
    // Offsets count from the start of the file, so the first body sits at 16.
    Offsets.push_back(static_cast<uint32_t>(Out.Size()));
    Out.Raw(Chunk.Body.data(), Chunk.Body.size());
  }
  const uint32_t DirectoryOffset = static_cast<uint32_t>(Out.Size());
  for (size_t i = 0; i < Chunks.size(); ++i) {
    Out.Raw(Chunks[i].Name, 4);
    Out.UInt32(Offsets[i]);
    Out.UInt32(static_cast<uint32_t>(Chunks[i].Body.size()));
    Out.UInt32(0);
  }
  // Patched little-endian, byte for byte as UInt32 would write it.
  for (int i = 0; i < 4; ++i) Out.Bytes[DirectoryOffsetAt + size_t(i)] = static_cast<uint8_t>(DirectoryOffset >> (8 * i));
  return std::move(Out.Bytes);
}

bool TContainerWriter::WriteFile(const std::string& Path, const std::string& Signature) const {
  const std::vector<uint8_t> Data = Build(Signature);
  const std::string Temporary = Path + ".tmp";
  FILE* File = std::fopen(Temporary.c_str(), "wb");
  if (!File) return false;
  const bool Written = std::fwrite(Data.data(), 1, Data.size(), File) == Data.size();
  const bool Closed = std::fclose(File) == 0;
  // Path is replaced only after a complete write and close; on any failure the temporary file is
  // removed.
  if (!Written || !Closed || std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::remove(Temporary.c_str());
    return false;
  }
  return true;
}
