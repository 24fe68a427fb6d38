/*
 * Binds the OpenGL entry points that the engine calls through global function pointers. LoadOpenGL
 * opens the system GL library with dlopen and fills the 1.1 entries straight from its exports.
 * Every newer entry is fetched through OpenGLProcedureLookup, which defaults to SDL's lookup.
 * Extension loaders check the driver's extension string, and version loaders check the parsed
 * GL_VERSION. Each version loader binds its own group and then calls the loader for the version
 * below it. OpenGLBindingStartup must run first, because the version checks and extension checks
 * call glGetString, which is one of the 1.1 entries.
 */
#include "framework/OpenGLBinding.h"

#include "framework/Exception.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fenv.h>

#include <cstring>

// Each entry becomes a global pointer typed after its _SystemPrototype declaration. It stays null
// until it is bound, so callers can test it before use.
#define BRIX_GL_DEFINE_ENTRY(Name) decltype(&Name##_SystemPrototype) Name = nullptr;
GL_ENTRIES_1_1(BRIX_GL_DEFINE_ENTRY)
GL_ENTRIES_NEWER(BRIX_GL_DEFINE_ENTRY)
#undef BRIX_GL_DEFINE_ENTRY

const char* const OpenGLLibraryName = "libGL.so.1";
void* OpenGLLibraryHandle = nullptr;

static void* SDLProcedureLookup(const char* Name) { return SDL_GL_GetProcAddress(Name); }
// Every entry above 1.1 is bound through this pointer, and it can be swapped for another lookup.
// If it is null, every Bind fails.
TOpenGLProcedureLookup OpenGLProcedureLookup = SDLProcedureLookup;

template <typename T>
static void StoreEntry(T& Slot, void* Address) {
  // Function and object pointers have the same size on every platform this
  // builds for; memcpy avoids a cast the language leaves undefined.
  static_assert(sizeof(T) == sizeof(void*), "function pointers must fit in a data pointer");
  std::memcpy(&Slot, &Address, sizeof(Slot));
}

void FreeOpenGL() {
#define BRIX_GL_CLEAR_ENTRY(Name) Name = nullptr;
  GL_ENTRIES_1_1(BRIX_GL_CLEAR_ENTRY)
#undef BRIX_GL_CLEAR_ENTRY
  if (OpenGLLibraryHandle) dlclose(OpenGLLibraryHandle);
  OpenGLLibraryHandle = nullptr;
}

void LoadOpenGL(const std::string& LibraryName) {
  // Clearing the old binding first means that loading a second time closes the previous library
  // handle instead of leaking it.
  FreeOpenGL();
  // RTLD_NOW resolves every symbol of the library at once, and RTLD_GLOBAL makes the library's
  // symbols visible to libraries loaded later.
  OpenGLLibraryHandle = dlopen(LibraryName.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!OpenGLLibraryHandle) throw Exception("Could not load OpenGL from " + LibraryName);
  // A missing export is not an error: the entry point stays null.
#define BRIX_GL_BIND_EXPORT(Name) StoreEntry(Name, dlsym(OpenGLLibraryHandle, #Name));
  GL_ENTRIES_1_1(BRIX_GL_BIND_EXPORT)
#undef BRIX_GL_BIND_EXPORT
}

bool IsGLExtensionSupported(const std::string& Extension, const std::string& SearchIn) {
  // An empty name, or a name containing a space, could match across entries of the space-separated
  // list, so such names are refused.
  if (Extension.empty() || Extension.find(' ') != std::string::npos) return false;
  std::string List = SearchIn;
  // An empty SearchIn means the driver's own GL_EXTENSIONS string is searched.
  if (List.empty()) {
    const GLubyte* Text = glGetString ? glGetString(GL_EXTENSIONS) : nullptr;
    if (!Text) return false;
    List = reinterpret_cast<const char*>(Text);
  }
  size_t Start = 0;
  for (;;) {
    size_t Found = List.find(Extension, Start);
    if (Found == std::string::npos) return false;
    size_t End = Found + Extension.size();
    bool Begins = Found == Start || List[Found - 1] == ' ';
    // A hit only counts when a space or the end of the list follows it. For "GL_ARB_sync" in
    // "GL_ARB_sync_x GL_ARB_sync", the hit at 0 is followed by "_", so the search resumes at 11
    // and finds the name at 14, after a space, and returns true.
    bool Ends = End == List.size() || List[End] == ' ';
    if (Begins && Ends) return true;
    Start = End;
  }
}

int GetGLContextVersion() {
  const GLubyte* Text = glGetString ? glGetString(GL_VERSION) : nullptr;
  if (!Text) return 0;
  // "major.minor[.release] vendor text", possibly after "OpenGL ES " words.
  const char* P = reinterpret_cast<const char*>(Text);
  while (*P && (*P < '0' || *P > '9')) P++;
  int Major = 0, Minor = 0;
  while (*P >= '0' && *P <= '9') Major = Major * 10 + (*P++ - '0');
  if (*P != '.') return 0;
  P++;
  if (*P < '0' || *P > '9') return 0;
  // Only one minor digit is read, so "3.10" packs as 0x310. "4.6.0 vendor" gives 4 and 6, which
  // packs to 0x460.
  Minor = *P - '0';
  // A major version above 15 returns 0, so the result stays in the one-hex-digit-per-part layout
  // that the loaders compare against.
  if (Major > 15) return 0;
  return (Major << 8) | (Minor << 4);
}

// Binds one entry point through the context's lookup; false when missing.
template <typename T>
static bool Bind(T& Slot, const char* Name) {
  StoreEntry(Slot, OpenGLProcedureLookup ? OpenGLProcedureLookup(Name) : nullptr);
  return Slot != nullptr;
}

// The first missing name ends the group; later names are not looked up.
#define BRIX_GL_BIND_REQUIRED(Name) && Bind(Name, #Name)
// Optional names are bound one after another, and their results are ignored.
#define BRIX_GL_BIND_OPTIONAL(Name) Bind(Name, #Name);

// LoadAsCore skips the extension-string check, because the version loaders bind these groups as
// core functions of their version.
static bool ExtensionUsable(const char* Name, bool LoadAsCore) {
  return LoadAsCore || IsGLExtensionSupported(Name);
}

// Each generated loader expands to "true && Bind(a) && Bind(b)...". The leading true lets the
// chain start, and the loader fails at the first missing name.
#define BRIX_GL_EXTENSION_LOADER(Ext)                                   \
  bool LoadGLExtension_ARB_##Ext(bool LoadAsCore) {                     \
    if (!ExtensionUsable("GL_ARB_" #Ext, LoadAsCore)) return false;     \
    return true GL_ENTRIES_ARB_##Ext(BRIX_GL_BIND_REQUIRED);            \
  }
BRIX_GL_EXTENSION_LOADER(framebuffer_object)
BRIX_GL_EXTENSION_LOADER(map_buffer_range)
BRIX_GL_EXTENSION_LOADER(vertex_array_object)
BRIX_GL_EXTENSION_LOADER(copy_buffer)
BRIX_GL_EXTENSION_LOADER(uniform_buffer_object)
BRIX_GL_EXTENSION_LOADER(draw_elements_base_vertex)
BRIX_GL_EXTENSION_LOADER(provoking_vertex)
BRIX_GL_EXTENSION_LOADER(sync)
BRIX_GL_EXTENSION_LOADER(texture_multisample)
BRIX_GL_EXTENSION_LOADER(sampler_objects)
BRIX_GL_EXTENSION_LOADER(blend_func_extended)
BRIX_GL_EXTENSION_LOADER(timer_query)
BRIX_GL_EXTENSION_LOADER(vertex_type_2_10_10_10_rev)
BRIX_GL_EXTENSION_LOADER(shader_subroutine)
BRIX_GL_EXTENSION_LOADER(tessellation_shader)
BRIX_GL_EXTENSION_LOADER(transform_feedback2)
BRIX_GL_EXTENSION_LOADER(transform_feedback3)
#undef BRIX_GL_EXTENSION_LOADER

bool LoadGLExtension_ARB_gpu_shader_fp64(bool LoadAsCore) {
  if (!ExtensionUsable("GL_ARB_gpu_shader_fp64", LoadAsCore)) return false;
  if (!(true GL_ENTRIES_ARB_gpu_shader_fp64(BRIX_GL_BIND_REQUIRED))) return false;
  // The direct-state-access forms are bound when present, never required.
  GL_ENTRIES_ARB_gpu_shader_fp64_OPTIONAL(BRIX_GL_BIND_OPTIONAL)
  return true;
}


// The version is packed the same way as GetGLContextVersion, so 3.3 becomes 0x330. An older
// context returns false before anything is looked up.
#define BRIX_GL_VERSION_PREFIX(Major, Minor)                                  \
  if (GetGLContextVersion() < ((Major << 8) | (Minor << 4))) return false;  \
  if (!(true GL_ENTRIES_VERSION_##Major##_##Minor(BRIX_GL_BIND_REQUIRED))) return false;

bool LoadGLVersion1_2() {
  BRIX_GL_VERSION_PREFIX(1, 2)
  return true;
}
// Because each loader chains downward, LoadGLVersion1_3 also binds the 1.2 group, and a missing
// group at any lower level makes the whole call false.
bool LoadGLVersion1_3() {
  BRIX_GL_VERSION_PREFIX(1, 3)
  return LoadGLVersion1_2();
}
bool LoadGLVersion1_4() {
  BRIX_GL_VERSION_PREFIX(1, 4)
  return LoadGLVersion1_3();
}
bool LoadGLVersion1_5() {
  BRIX_GL_VERSION_PREFIX(1, 5)
  return LoadGLVersion1_4();
}
bool LoadGLVersion2_0() {
  BRIX_GL_VERSION_PREFIX(2, 0)
  return LoadGLVersion1_5();
}
bool LoadGLVersion2_1() {
  BRIX_GL_VERSION_PREFIX(2, 1)
  return LoadGLVersion2_0();
}
// From 3.0 on, the core extension groups are bound as core, whatever the extension string says.
bool LoadGLVersion3_0() {
  BRIX_GL_VERSION_PREFIX(3, 0)
  return LoadGLExtension_ARB_framebuffer_object(true) && LoadGLExtension_ARB_map_buffer_range(true) &&
         LoadGLExtension_ARB_vertex_array_object(true) && LoadGLVersion2_1();
}
bool LoadGLVersion3_1() {
  BRIX_GL_VERSION_PREFIX(3, 1)
  return LoadGLExtension_ARB_copy_buffer(true) && LoadGLExtension_ARB_uniform_buffer_object(true) &&
         LoadGLVersion3_0();
}
bool LoadGLVersion3_2() {
  BRIX_GL_VERSION_PREFIX(3, 2)
  return LoadGLExtension_ARB_draw_elements_base_vertex(true) && LoadGLExtension_ARB_provoking_vertex(true) &&
         LoadGLExtension_ARB_sync(true) && LoadGLExtension_ARB_texture_multisample(true) && LoadGLVersion3_1();
}
bool LoadGLVersion3_3() {
  BRIX_GL_VERSION_PREFIX(3, 3)
  return LoadGLExtension_ARB_blend_func_extended(true) && LoadGLExtension_ARB_sampler_objects(true) &&
         LoadGLExtension_ARB_timer_query(true) && LoadGLExtension_ARB_vertex_type_2_10_10_10_rev(true) &&
         LoadGLVersion3_2();
}
bool LoadGLVersion4_0() {
  BRIX_GL_VERSION_PREFIX(4, 0)
  return LoadGLExtension_ARB_gpu_shader_fp64(true) && LoadGLExtension_ARB_shader_subroutine(true) &&
         LoadGLExtension_ARB_tessellation_shader(true) && LoadGLExtension_ARB_transform_feedback2(true) &&
         LoadGLExtension_ARB_transform_feedback3(true) && LoadGLVersion3_3();
}

// This picks the highest loader whose version does not exceed Version, so 0x450 loads 4.0 and
// 0x320 loads 3.2. Anything below 0x120 returns false, since the 1.1 entries come only from
// LoadOpenGL.
bool LoadGLVersionForConfiguration(unsigned Version) {
  if (Version >= 0x400) return LoadGLVersion4_0();
  if (Version >= 0x330) return LoadGLVersion3_3();
  if (Version >= 0x320) return LoadGLVersion3_2();
  if (Version >= 0x310) return LoadGLVersion3_1();
  if (Version >= 0x300) return LoadGLVersion3_0();
  if (Version >= 0x210) return LoadGLVersion2_1();
  if (Version >= 0x200) return LoadGLVersion2_0();
  if (Version >= 0x150) return LoadGLVersion1_5();
  if (Version >= 0x140) return LoadGLVersion1_4();
  if (Version >= 0x130) return LoadGLVersion1_3();
  if (Version >= 0x120) return LoadGLVersion1_2();
  return false;
}

// The GL library is opened only after the floating-point exception masks are set.
void OpenGLBindingStartup() {
  // Floating-point exceptions stay masked in both the x87 and SSE units (the
  // GL driver and the game rely on NaN and infinity results, not traps).
#if defined(__GLIBC__)
  fedisableexcept(FE_ALL_EXCEPT);
#endif
  LoadOpenGL(OpenGLLibraryName);
}

// This clears the 1.1 entries and closes the library opened at startup.
void OpenGLBindingShutdown() { FreeOpenGL(); }
