// The GL context as the rest of the renderer sees it: whether one exists yet,
// what it can do, the entry points beyond GL 1.1, the shader programs and the
// projection. Simulation code and tests run with no context at all.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

// What the context offers, filled by gl_probe and cut down by the settings.
struct GlCaps {
  bool has_generate_mipmap = false;  // "GL_SGIS_generate_mipmap"
  bool has_fbo = false;              // "GL_EXT_framebuffer_object"
  bool has_multitexture = false;     // "GL_ARB_multitexture"
  bool fragment_shader = false;      // "GL_ARB_fragment_shader" (has_shaders)
  bool vertex_shader = false;        // "GL_ARB_vertex_shader" (has_vertex_shaders)
  int texture_units = 1;             // texture units usable at once
  std::string vendor = "NULL", renderer = "NULL", version = "NULL", extensions = "NULL";
};

// Entry points beyond GL 1.1, obtained by name whether or not their extension is
// present; only the flags in GlCaps decide what is called.
struct GlFunctions {
  PFNGLACTIVETEXTUREARBPROC ActiveTextureARB = nullptr;
  PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTextureARB = nullptr;
  PFNGLMULTITEXCOORD3FVARBPROC MultiTexCoord3fvARB = nullptr;
  PFNGLMULTITEXCOORD2FARBPROC MultiTexCoord2fARB = nullptr;
  PFNGLCREATESHADEROBJECTARBPROC CreateShaderObjectARB = nullptr;
  PFNGLSHADERSOURCEARBPROC ShaderSourceARB = nullptr;
  PFNGLCOMPILESHADERARBPROC CompileShaderARB = nullptr;
  PFNGLCREATEPROGRAMOBJECTARBPROC CreateProgramObjectARB = nullptr;
  PFNGLATTACHOBJECTARBPROC AttachObjectARB = nullptr;
  PFNGLLINKPROGRAMARBPROC LinkProgramARB = nullptr;
  PFNGLUSEPROGRAMOBJECTARBPROC UseProgramObjectARB = nullptr;
  PFNGLGETOBJECTPARAMETERIVARBPROC GetObjectParameterivARB = nullptr;
  PFNGLGETINFOLOGARBPROC GetInfoLogARB = nullptr;
  PFNGLGETUNIFORMLOCATIONARBPROC GetUniformLocationARB = nullptr;
  PFNGLUNIFORM1IARBPROC Uniform1iARB = nullptr;
  PFNGLUNIFORMMATRIX3FVARBPROC UniformMatrix3fvARB = nullptr;
  PFNGLDETACHOBJECTARBPROC DetachObjectARB = nullptr;
  PFNGLDELETEOBJECTARBPROC DeleteObjectARB = nullptr;
  PFNGLVERTEXATTRIBPOINTERARBPROC VertexAttribPointerARB = nullptr;
  PFNGLENABLEVERTEXATTRIBARRAYARBPROC EnableVertexAttribArrayARB = nullptr;
  PFNGLDISABLEVERTEXATTRIBARRAYARBPROC DisableVertexAttribArrayARB = nullptr;
  PFNGLGENFRAMEBUFFERSEXTPROC GenFramebuffersEXT = nullptr;
  PFNGLDELETEFRAMEBUFFERSEXTPROC DeleteFramebuffersEXT = nullptr;
  PFNGLBINDFRAMEBUFFEREXTPROC BindFramebufferEXT = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DEXTPROC FramebufferTexture2DEXT = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC CheckFramebufferStatusEXT = nullptr;
  PFNGLGENERATEMIPMAPEXTPROC GenerateMipmapEXT = nullptr;
};

// Shader program numbers.
enum ShaderProgram { kProgramNone = 0, kProgramLit = 1, kProgramEnv = 2, kProgramNormLit = 3,
                     kProgramNormEnv = 4, kProgramNormSpecLit = 5, kProgramCount = 6 };

// True once a window has made its GL context current; GL calls wait for this.
bool gl_ready();

// Says whether a GL context is current (the window module, after creating or before destroying it).
void gl_set_ready(bool ready);

// The capabilities of the current context; the defaults without one.
const GlCaps& gl_caps();

// What the driver offered before the settings turned features off.
const GlCaps& gl_caps_probed();

// Replaces the capabilities (the settings switch features off; tests).
void gl_caps_set(const GlCaps& caps);

// The entry points obtained by gl_probe; all nullptr before it.
const GlFunctions& gl_functions();

// True when the name has no blank and occurs in the extension list as a whole word.
bool gl_extension_in(const char* extensions, const char* name);

// Reads the GL strings, sets the feature flags, logs the texture unit count and
// obtains every entry point through the window's procedure lookup.
void gl_probe();

// Builds the five shader programs (nothing unless both shader flags are set);
// false when one failed, after which every program is deleted.
bool shaders_build();

// Detaches and deletes every program and shader object.
void shaders_delete();

// Makes program 0..5 current unless it already is; other values are ignored.
void program_use(int program);

// The GL object of program 1..5, else 0.
GLhandleARB program_handle(int program);

// The program in use.
int program_current();

// Program changes since the counter was last reset, and the reset (frame statistics).
int program_changes();
void program_changes_reset();

// Sets "envmat" in programs 2 and 4 from the camera matrix (row-major 3 x 3 whose
// columns are the camera's axes in world), then returns to program 0.
void shaders_set_camera(const float camera[9]);

// Viewport and projection for a w x h pixel 3-D view with the "Field Of View"
// setting; the modelview is reset to identity.
void projection_set(int width, int height);

// Half extents (tx, ty) of the last projection at distance 1.
void projection_half_extents(float* tx, float* ty);

// Back to no context and default capabilities (tests).
void gl_reset();
