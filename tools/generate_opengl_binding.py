#!/usr/bin/env python3
"""Generates framework/OpenGLEntryPoints.inc: the entry-point names the OpenGL
binding declares and binds, grouped by the loader that binds them.

OpenGL 1.0/1.1 names come from the system's GL/gl.h (everything it declares
before its OpenGL 1.2 section), newer version groups from GL/glext.h; the ARB
extension groups are listed here because glext.h leaves the blocks of
extensions that became core empty. Only names are taken from the headers.

Run: python3 tools/generate_opengl_binding.py framework
(writes OpenGLEntryPoints.inc, OpenGLRenames.inc and OpenGLRenamesUndo.inc).
"""
import os
import re
import sys

GL_H = "/usr/include/GL/gl.h"
GLEXT_H = "/usr/include/GL/glext.h"
PROTO = re.compile(r"GLAPI [^;]*?APIENTRY\s+(gl\w+)\s*\(")


def version_block(text, version):
    start = text.index("#ifndef GL_VERSION_%s\n" % version)
    end = text.index("#endif /* GL_VERSION_%s */" % version, start)
    return PROTO.findall(text[start:end])


EXTENSIONS = {
    "framebuffer_object": "glIsRenderbuffer glBindRenderbuffer glDeleteRenderbuffers glGenRenderbuffers "
    "glRenderbufferStorage glGetRenderbufferParameteriv glIsFramebuffer glBindFramebuffer glDeleteFramebuffers "
    "glGenFramebuffers glCheckFramebufferStatus glFramebufferTexture1D glFramebufferTexture2D glFramebufferTexture3D "
    "glFramebufferRenderbuffer glGetFramebufferAttachmentParameteriv glGenerateMipmap glBlitFramebuffer "
    "glRenderbufferStorageMultisample glFramebufferTextureLayer",
    "map_buffer_range": "glMapBufferRange glFlushMappedBufferRange",
    "vertex_array_object": "glBindVertexArray glDeleteVertexArrays glGenVertexArrays glIsVertexArray",
    "copy_buffer": "glCopyBufferSubData",
    "uniform_buffer_object": "glGetUniformIndices glGetActiveUniformsiv glGetActiveUniformName glGetUniformBlockIndex "
    "glGetActiveUniformBlockiv glGetActiveUniformBlockName glUniformBlockBinding glBindBufferRange glBindBufferBase "
    "glGetIntegeri_v",
    "draw_elements_base_vertex": "glDrawElementsBaseVertex glDrawRangeElementsBaseVertex "
    "glDrawElementsInstancedBaseVertex glMultiDrawElementsBaseVertex",
    "provoking_vertex": "glProvokingVertex",
    "sync": "glFenceSync glIsSync glDeleteSync glClientWaitSync glWaitSync glGetInteger64v glGetSynciv",
    "texture_multisample": "glTexImage2DMultisample glTexImage3DMultisample glGetMultisamplefv glSampleMaski",
    "sampler_objects": "glGenSamplers glDeleteSamplers glIsSampler glBindSampler glSamplerParameteri "
    "glSamplerParameteriv glSamplerParameterf glSamplerParameterfv glSamplerParameterIiv glSamplerParameterIuiv "
    "glGetSamplerParameteriv glGetSamplerParameterIiv glGetSamplerParameterfv glGetSamplerParameterIuiv",
    "blend_func_extended": "glBindFragDataLocationIndexed glGetFragDataIndex",
    "timer_query": "glQueryCounter glGetQueryObjecti64v glGetQueryObjectui64v",
    "vertex_type_2_10_10_10_rev": " ".join(
        ["glVertexAttribP%dui%s" % (n, v) for n in (1, 2, 3, 4) for v in ("", "v")]
        + ["glVertexP%dui%s" % (n, v) for n in (2, 3, 4) for v in ("", "v")]
        + ["glTexCoordP%dui%s" % (n, v) for n in (1, 2, 3, 4) for v in ("", "v")]
        + ["glMultiTexCoordP%dui%s" % (n, v) for n in (1, 2, 3, 4) for v in ("", "v")]
        + ["glNormalP3ui", "glNormalP3uiv", "glColorP3ui", "glColorP3uiv", "glColorP4ui", "glColorP4uiv",
           "glSecondaryColorP3ui", "glSecondaryColorP3uiv"]),
    "gpu_shader_fp64": " ".join(
        ["glUniform%dd" % n for n in (1, 2, 3, 4)] + ["glUniform%ddv" % n for n in (1, 2, 3, 4)]
        + ["glUniformMatrix%sdv" % m for m in ("2", "3", "4", "2x3", "2x4", "3x2", "3x4", "4x2", "4x3")]
        + ["glGetUniformdv"]),
    "shader_subroutine": "glGetSubroutineUniformLocation glGetSubroutineIndex glGetActiveSubroutineUniformiv "
    "glGetActiveSubroutineUniformName glGetActiveSubroutineName glUniformSubroutinesuiv glGetUniformSubroutineuiv "
    "glGetProgramStageiv",
    "tessellation_shader": "glPatchParameteri glPatchParameterfv",
    "transform_feedback2": "glBindTransformFeedback glDeleteTransformFeedbacks glGenTransformFeedbacks "
    "glIsTransformFeedback glPauseTransformFeedback glResumeTransformFeedback glDrawTransformFeedback",
    "transform_feedback3": "glDrawTransformFeedbackStream glBeginQueryIndexed glEndQueryIndexed glGetQueryIndexediv",
}
FP64_OPTIONAL = (["glProgramUniform%dd%sEXT" % (n, v) for v in ("", "v") for n in (1, 2, 3, 4)]
                 + ["glProgramUniformMatrix%sdvEXT" % m for m in ("2", "3", "4", "2x3", "2x4", "3x2", "3x4", "4x2", "4x3")])
EXPECTED_EXTENSION_SIZES = {"framebuffer_object": 20, "map_buffer_range": 2, "vertex_array_object": 4,
                            "copy_buffer": 1, "uniform_buffer_object": 10, "draw_elements_base_vertex": 4,
                            "provoking_vertex": 1, "sync": 7, "texture_multisample": 4, "sampler_objects": 14,
                            "blend_func_extended": 2, "timer_query": 3, "vertex_type_2_10_10_10_rev": 38,
                            "gpu_shader_fp64": 18, "shader_subroutine": 8, "tessellation_shader": 2,
                            "transform_feedback2": 7, "transform_feedback3": 4}


def main():
    gl = open(GL_H).read()
    ext = open(GLEXT_H).read()
    v11 = PROTO.findall(gl[:gl.index("OpenGL 1.2")])
    assert len(v11) == 336, len(v11)
    ext_lists = {k: v.split() for k, v in EXTENSIONS.items()}
    for k, n in EXPECTED_EXTENSION_SIZES.items():
        assert len(ext_lists[k]) == n, (k, len(ext_lists[k]))
    assert len(FP64_OPTIONAL) == 17
    v14 = version_block(ext, "1_4")
    versions = {
        "1_2": version_block(ext, "1_2") + ["glBlendColor", "glBlendEquation"],
        "1_3": version_block(ext, "1_3"),
        "1_4": [n for n in v14 if n not in ("glBlendColor", "glBlendEquation")],
        "1_5": version_block(ext, "1_5"),
        "2_0": version_block(ext, "2_0"),
        "2_1": version_block(ext, "2_1"),
        "3_0": [n for n in version_block(ext, "3_0")
                if n not in ext_lists["framebuffer_object"] + ext_lists["map_buffer_range"]
                + ext_lists["vertex_array_object"]],
        "3_1": ["glDrawArraysInstanced", "glDrawElementsInstanced", "glTexBuffer", "glPrimitiveRestartIndex"],
        "3_2": ["glGetInteger64i_v", "glGetBufferParameteri64v", "glProgramParameteri", "glFramebufferTexture"],
        "3_3": [],
        "4_0": [],
    }
    sizes = {"1_2": 6, "1_3": 46, "1_4": 45, "1_5": 19, "2_0": 93, "2_1": 6, "3_0": 58}
    for k, n in sizes.items():
        assert len(versions[k]) == n, (k, len(versions[k]))
    newer = []
    for names in list(versions.values()) + list(ext_lists.values()) + [FP64_OPTIONAL]:
        for n in names:
            if n not in newer:
                newer.append(n)
    assert len(newer) == 444, len(newer)
    assert not set(newer) & set(v11)

    folder = sys.argv[1]
    all_names = v11 + newer
    with open(os.path.join(folder, "OpenGLRenames.inc"), "w") as f:
        f.write("// Generated by tools/generate_opengl_binding.py; do not edit.\n")
        f.write("// Renames the system headers' prototypes so that the binding's variables can\n")
        f.write("// take the functions' own names; the prototypes only serve decltype.\n")
        for n in all_names:
            f.write("#define %s %s_SystemPrototype\n" % (n, n))
    with open(os.path.join(folder, "OpenGLRenamesUndo.inc"), "w") as f:
        f.write("// Generated by tools/generate_opengl_binding.py; do not edit.\n")
        for n in all_names:
            f.write("#undef %s\n" % n)
    out = open(os.path.join(folder, "OpenGLEntryPoints.inc"), "w")
    out.write("// Generated by tools/generate_opengl_binding.py; do not edit.\n")
    out.write("// X-macro lists of the OpenGL entry points, grouped by the loader that binds them.\n\n")

    def emit(macro, entry, names):
        out.write("#define %s(X) \\\n" % macro)
        for n in names:
            out.write("  X(%s) \\\n" % n)
        out.write("\n\n")

    emit("GL_ENTRIES_1_1", "X", v11)
    emit("GL_ENTRIES_NEWER", "X", newer)
    for k, names in versions.items():
        emit("GL_ENTRIES_VERSION_%s" % k, "X", names)
    for k, names in ext_lists.items():
        emit("GL_ENTRIES_ARB_%s" % k, "X", names)
    emit("GL_ENTRIES_ARB_gpu_shader_fp64_OPTIONAL", "X", FP64_OPTIONAL)


if __name__ == "__main__":
    main()
