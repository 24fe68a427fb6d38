#pragma once
// Every OpenGL call of the system goes through the entry-point variables of
// this module, named after the functions themselves and null until bound: the
// OpenGL 1.1 ones from the system library's exports at start-up, newer ones by
// the version loaders through the current context's procedure lookup. Never
// include the system GL headers anywhere else: this header takes their types
// and enums and renames their prototypes out of the way.
#include <string>

#define GL_GLEXT_PROTOTYPES 1
#include "framework/OpenGLRenames.inc"
#include <GL/gl.h>
#include <GL/glext.h>
#include "framework/OpenGLRenamesUndo.inc"
#undef GL_GLEXT_PROTOTYPES

#include "framework/OpenGLEntryPoints.inc"

#define BRIX_GL_DECLARE_ENTRY(Name) extern decltype(&Name##_SystemPrototype) Name;
GL_ENTRIES_1_1(BRIX_GL_DECLARE_ENTRY)
GL_ENTRIES_NEWER(BRIX_GL_DECLARE_ENTRY)
#undef BRIX_GL_DECLARE_ENTRY

// The name of the system OpenGL library on this platform.
extern const char* const OpenGLLibraryName;
// Handle of the loaded library; null before the first load.
extern void* OpenGLLibraryHandle;

// The context's procedure lookup used by the version and extension loaders
// (SDL_GL_GetProcAddress by default; tests put a fake context behind it).
using TOpenGLProcedureLookup = void* (*)(const char* Name);
extern TOpenGLProcedureLookup OpenGLProcedureLookup;

// Loads the library and binds the OpenGL 1.1 entry points (missing ones stay
// null). Raises Exception("Could not load OpenGL from " + name) when the
// library cannot be loaded.
void LoadOpenGL(const std::string& LibraryName);
// Clears the OpenGL 1.1 entry points and frees the library.
void FreeOpenGL();

// Whole-word test of one extension name against a space-separated list (the
// current context's list when SearchIn is empty).
bool IsGLExtensionSupported(const std::string& Extension, const std::string& SearchIn = std::string());

// The context's version as 0xMm0 (0x300 for 3.0), read from GL_VERSION; 0
// when there is no context or the text cannot be read.
int GetGLContextVersion();

// Version loaders: true when the context reports at least that version and
// every entry point the version requires (down to 1.2) was found. A
// vendor-neutral dispatcher answers every lookup, so the reported version is
// checked too.
bool LoadGLVersion1_2();
bool LoadGLVersion1_3();
bool LoadGLVersion1_4();
bool LoadGLVersion1_5();
bool LoadGLVersion2_0();
bool LoadGLVersion2_1();
bool LoadGLVersion3_0();
bool LoadGLVersion3_1();
bool LoadGLVersion3_2();
bool LoadGLVersion3_3();
bool LoadGLVersion4_0();
// The loader the application's configured version (0x300 = 3.0) names; false
// below 0x120.
bool LoadGLVersionForConfiguration(unsigned Version);

// Extension loaders: with LoadAsCore false they first require the name in the
// context's extension list.
bool LoadGLExtension_ARB_framebuffer_object(bool LoadAsCore);
bool LoadGLExtension_ARB_map_buffer_range(bool LoadAsCore);
bool LoadGLExtension_ARB_vertex_array_object(bool LoadAsCore);
bool LoadGLExtension_ARB_copy_buffer(bool LoadAsCore);
bool LoadGLExtension_ARB_uniform_buffer_object(bool LoadAsCore);
bool LoadGLExtension_ARB_draw_elements_base_vertex(bool LoadAsCore);
bool LoadGLExtension_ARB_provoking_vertex(bool LoadAsCore);
bool LoadGLExtension_ARB_sync(bool LoadAsCore);
bool LoadGLExtension_ARB_texture_multisample(bool LoadAsCore);
bool LoadGLExtension_ARB_sampler_objects(bool LoadAsCore);
bool LoadGLExtension_ARB_blend_func_extended(bool LoadAsCore);
bool LoadGLExtension_ARB_timer_query(bool LoadAsCore);
bool LoadGLExtension_ARB_vertex_type_2_10_10_10_rev(bool LoadAsCore);
bool LoadGLExtension_ARB_gpu_shader_fp64(bool LoadAsCore);
bool LoadGLExtension_ARB_shader_subroutine(bool LoadAsCore);
bool LoadGLExtension_ARB_tessellation_shader(bool LoadAsCore);
bool LoadGLExtension_ARB_transform_feedback2(bool LoadAsCore);
bool LoadGLExtension_ARB_transform_feedback3(bool LoadAsCore);

// Module start-up: masks the floating-point exceptions, then loads the
// system library (raising as LoadOpenGL does). Shutdown frees it.
void OpenGLBindingStartup();
void OpenGLBindingShutdown();
