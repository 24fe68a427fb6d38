#pragma once
// UTF-8 routines: the system's only handling of character encodings. Text is
// held in byte strings, normally UTF-8 in the wide sense of RFC 2279 (up to six
// bytes per character, code points up to 0x7FFFFFFF). The decoder accepts
// overlong forms and surrogate code points; it rejects only wrong byte
// patterns. Bytes that belong to no well-formed sequence read as Latin-1.
//
// Byte positions are 1-based, as in the text walkers that call these
// routines: the first byte of S is at Position 1, the last at S.size().
// None of the routines fails and they keep no state: safe on any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Byte class of every byte value (0 single byte, 1 continuation, 3..7 lead
// byte of a 2..6-byte form, 8 never valid; no byte has class 2).
extern const std::array<uint8_t, 256> UTF8CharClass;
// Decoder transitions, indexed by state * 16 + class, each entry the next
// state * 16. State 0 accepts, 1 rejects, 2..6 expect state - 1 more
// continuation bytes.
extern const std::array<uint8_t, 256> UTF8Transitions;

// The UTF-8 form of CodePoint; empty for 0; U+FFFD for 0x80000000 and above.
std::string UTF8FromCodePoint(uint32_t CodePoint);

// Writes the UTF-8 form of CodePoint at 1-based byte Position of S and returns
// its byte count (0 for code point 0, which writes nothing). When S is shorter
// than Position + count it is first lengthened to exactly that length (one
// byte more than needed, zero-filled); callers building a string this way
// set its final length when done. A Position below 1 writes nothing and
// returns 0.
int32_t UTF8WriteCodePoint(uint32_t CodePoint, std::string& S, int32_t Position);

// True when S is entirely valid UTF-8 (true for the empty string).
bool UTF8Validate(std::string_view S);

// Decodes the character that starts at 1-based Position and moves Position
// past it. A broken sequence gives its first byte (0..255) and advances by
// one. A Position below 1 or beyond the end gives 0 and stays unchanged.
uint32_t UTF8CodePointAt(std::string_view S, int32_t& Position);

// S unchanged when it is empty or valid; otherwise a repaired copy in which
// every well-formed sequence is written in its shortest form and every stray
// byte becomes the UTF-8 form of the Latin-1 character of that value.
std::string UTF8Ensure(std::string_view S);
