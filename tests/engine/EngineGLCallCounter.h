#pragma once
// Counting wrappers around GL entry points for the engine's GL tests: while
// a TGLCallCounter lives, each named entry point is replaced by a wrapper
// that counts its calls and forwards to the real function. One counter at a
// time (the counts are per entry point, shared by every instance).
#include <array>
#include <cstdint>
#include <type_traits>

#include "framework/OpenGLBinding.h"

template <auto& Entry, class TFunction = std::remove_reference_t<decltype(Entry)>>
struct TGLEntryCount;

template <auto& Entry, class TResult, class... TArguments>
struct TGLEntryCount<Entry, TResult (*)(TArguments...)> {
  static inline TResult (*Saved)(TArguments...) = nullptr;
  static inline int64_t Calls = 0;
  static TResult Call(TArguments... Arguments) {
    ++Calls;
    return Saved(Arguments...);
  }
  static void Install() {
    Saved = Entry;
    Calls = 0;
    // An entry point the context lacks stays missing.
    if (Saved) Entry = &Call;
  }
  static void Remove() {
    if (Saved) Entry = Saved;
  }
};

template <auto&... Entries>
class TGLCallCounter {
public:
  TGLCallCounter() { (TGLEntryCount<Entries>::Install(), ...); }
  ~TGLCallCounter() { (TGLEntryCount<Entries>::Remove(), ...); }
  TGLCallCounter(const TGLCallCounter&) = delete;
  TGLCallCounter& operator=(const TGLCallCounter&) = delete;

  int64_t Total() const { return (TGLEntryCount<Entries>::Calls + ... + 0); }
  // The calls of every entry point, in the order named.
  std::array<int64_t, sizeof...(Entries)> PerEntry() const { return {TGLEntryCount<Entries>::Calls...}; }
  void Clear() { ((TGLEntryCount<Entries>::Calls = 0), ...); }
  template <auto& Entry>
  static int64_t Calls() {
    return TGLEntryCount<Entry>::Calls;
  }
};

// Every entry point the renderer's state cache calls, except
// glVertexAttribPointer, which it counts together with the enabling of the
// same attribute array as one change.
using TStateCacheCallCounter =
    TGLCallCounter<glEnable, glDisable, glColorMask, glDepthMask, glDepthFunc, glBlendEquation, glBlendFunc,
                   glCullFace, glPolygonOffset, glUseProgram, glActiveTexture, glBindTexture,
                   glEnableVertexAttribArray, glDisableVertexAttribArray, glBindBuffer,
                   glBindVertexArray, glUniform1i, glUniform1f, glUniform2fv, glUniform3fv, glUniform4fv,
                   glUniformMatrix3fv, glUniformMatrix4fv, glDrawElements, glMultiDrawElements>;
