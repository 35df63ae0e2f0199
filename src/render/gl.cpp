// GL set-up. The renderer is written for GL 1.1 and reaches past it only through
// extensions found at run time: the probe reads the extension string once, every
// entry point is obtained by name whatever the string says, and only the feature
// flags decide what is called. Models and statues are lit by five small shader
// programs when the context has vertex and fragment shaders; without them the
// fixed-function path draws the same things less finely. All of this runs on the
// main thread with the window's context current.
#include "render/gl.h"

#include <cmath>
#include <cstring>

#include "assets/texture.h"
#include "core/config.h"
#include "core/units.h"
#include "platform/log.h"
#include "platform/window.h"
#include "render/texture_upload.h"

namespace {

// Handles of one program and its two shader objects; 0 means not created, and shaders_delete
// returns every entry to that.
struct ProgramObjects {
  GLhandleARB program = 0, vertex = 0, fragment = 0;
};

// All of this file's state in one object, so gl_reset can put every field back to its default with
// one assignment.
struct GlState {
  bool ready = false;                     // a context is current on the main thread
  GlCaps caps;                            // what it offers
  GlCaps probed;                          // what it offered before the settings cut it down
  GlFunctions fn;                         // entry points beyond GL 1.1
  ProgramObjects programs[kProgramCount]; // slot 0 is the fixed function
  int current = 0;                        // program in use
  int changes = 0;                        // program changes since the last reset
  // GetUniformLocationARB gives -1 for a uniform the program lacks, so -1 here means looked up and
  // absent, and the uniform is then never set.
  GLint envmat[kProgramCount] = {-2, -2, -2, -2, -2, -2};  // -2: not looked up yet
  // Set by projection_set and read back through projection_half_extents.
  float tx = 0, ty = 0;                   // view half extents at distance 1
};

GlState gl;

// Indexed by program number and used only to label log messages; slot 0, the fixed function, has
// no shaders and no name.
const char* const kProgramNames[kProgramCount] = {"", "lit", "env", "norm_lit", "norm_env",
                                                  "norm_spec_lit"};

// The vertex stage of the lit programs: eye-space normal, light direction,
// viewer position and the material-times-light colours.
const char* const kLitVertex = R"(
varying vec3 normal;
varying vec3 light;
varying vec3 viewer;
varying vec4 diffuse;
varying vec4 ambient;
varying vec3 tangent;
void main() {
  gl_Position = ftransform();
  gl_TexCoord[0] = gl_MultiTexCoord0;
  tangent = gl_NormalMatrix * gl_MultiTexCoord1.xyz;
  normal = gl_NormalMatrix * gl_Normal;
  light = normalize(gl_LightSource[0].position.xyz);
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  viewer = eye.xyz / eye.w;
  diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
  ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient +
            gl_LightModel.ambient * gl_FrontMaterial.ambient;
  ambient.a = min(ambient.a, 1.0);
  gl_FrontColor = gl_Color;
}
)";

// The environment programs' vertex stage: the eye-space normal and position.
const char* const kEnvVertex = R"(
varying vec3 normal;
varying vec3 viewer;
varying vec3 tangent;
void main() {
  gl_Position = ftransform();
  gl_TexCoord[0] = gl_MultiTexCoord0;
  tangent = gl_NormalMatrix * gl_MultiTexCoord1.xyz;
  normal = gl_NormalMatrix * gl_Normal;
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  viewer = VIEWER;
  gl_FrontColor = gl_Color;
}
)";

// Per-fragment fog. f is 1 at eye distance 0 and falls toward 0 with distance, faster for a higher
// density, mixing toward the fog colour; a density of 0 keeps f at 1, so the colour is untouched
// even with GL fog disabled.
const char* const kFog = R"(
vec3 fogged(vec3 colour) {
  float z = gl_FragCoord.z / gl_FragCoord.w;
  float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);
  return mix(gl_Fog.color.rgb, colour, f);
}
)";

// Needs the `tangent` varying, so it goes in at HELPERS, after the declarations. The tangent loses
// its part along n, b completes the frame, and the texel is mapped from 0..1 to -1..1: a texel
// (0.5, 0.5, 1) gives (0, 0, 1), which leaves n unchanged.
const char* const kNormalFromMap = R"(
uniform sampler2D nmap;
vec3 mapped_normal(vec3 n) {
  vec3 t = normalize(tangent - n * dot(n, tangent));
  vec3 b = cross(n, t);
  return normalize(mat3(t, b, n) * (texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0));
}
)";

// The lit fragment stage; NORMAL and SPECULAR are filled per program.
const char* const kLitFragment = R"(
varying vec3 normal;
varying vec3 light;
varying vec3 viewer;
varying vec4 diffuse;
varying vec4 ambient;
varying vec3 tangent;
uniform sampler2D tex;
uniform sampler2D smap;
HELPERS
void main() {
  vec3 n = NORMAL;
  float ndl = dot(n, light);
  float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);
  if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }
  vec4 colour = vec4(ambient.rgb + diffuse.rgb * ndl, ambient.a);
  colour *= texture2D(tex, gl_TexCoord[0].st);
  SPECULAR
  gl_FragColor = vec4(fogged(colour.rgb), colour.a);
}
)";

// The reflected view ray is turned into world axes by envmat and looked up in an angular map: the
// direction across x and z, scaled by the angle from +y. Straight up gives (0.5, 0.5); v = (1, 0,
// 0) gives acos(0) ≈ 1.5708 × 0.159155 ≈ 0.25, so t = (0.75, 0.5).
const char* const kEnvFragment = R"(
varying vec3 normal;
varying vec3 viewer;
varying vec3 tangent;
uniform sampler2D tex;
uniform mat3 envmat;
HELPERS
void main() {
  vec3 n = NORMAL;
  vec3 v = normalize(envmat * reflect(viewer, n));
  vec2 t = normalize(v.xz) * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535;
  gl_FragColor = texture2D(tex, t + 0.5) * gl_Color;
}
)";

// Shininess from the material alone.
const char* const kPlainSpecular =
    "colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb *"
    " pow(rdl, gl_FrontMaterial.shininess);";
// Shininess from the specular map's alpha: alpha 0 gives 0.125, alpha 254/255 about 127.6, and
// only a full alpha (128.125) reaches the cut and falls back to the material's shininess.
const char* const kMappedSpecular = R"(
  vec4 s = texture2D(smap, gl_TexCoord[0].st);
  float e = s.a * 128.0 + 0.125;
  if (e >= 127.875) e = gl_FrontMaterial.shininess;
  colour.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, e);
)";

// Each search resumes after the text just inserted, so a value that itself contains the key is not
// scanned again.
std::string replaced(std::string text, const char* key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, std::strlen(key), value);
  return text;
}

// The vertex and fragment source of program 1..5.
void program_sources(int program, std::string* vertex, std::string* fragment) {
  // Relies on the program numbers: every program from kProgramNormLit up reads its normal from the
  // normal map on unit 1.
  bool mapped = program >= kProgramNormLit;
  std::string helpers = mapped ? kNormalFromMap : "";
  std::string normal = mapped ? "mapped_normal(normalize(normal))" : "normalize(normal)";
  // Only the two environment programs take this branch; they get no fog and no specular step.
  if (program == kProgramEnv || program == kProgramNormEnv) {
    *vertex = replaced(kEnvVertex, "VIEWER", program == kProgramEnv ? "eye.xyz / eye.w" : "eye.xyz");
    *fragment = replaced(replaced(kEnvFragment, "HELPERS", helpers), "NORMAL", normal);
    return;
  }
  *vertex = kLitVertex;
  // The lit programs all share one vertex stage; the fog helper is always added, after any
  // normal-map helper.
  std::string f = replaced(kLitFragment, "HELPERS", helpers + kFog);
  f = replaced(f, "NORMAL", normal);
  *fragment = replaced(f, "SPECULAR", program == kProgramNormSpecLit ? kMappedSpecular : kPlainSpecular);
}

// Logs a non-empty information log as "<what> for <program>:\n<log>\n".
void log_status(GLhandleARB object, const char* what, const char* program) {
  // The reported length counts the terminating zero, so 1 or less means an empty log.
  GLint length = 0;
  gl.fn.GetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 1) return;
  std::string text(static_cast<size_t>(length), '\0');
  gl.fn.GetInfoLogARB(object, length, nullptr, text.data());
  // Trims at the first zero in case the driver wrote fewer characters than it reported.
  text.resize(std::strlen(text.c_str()));
  if (!text.empty()) log("%s for %s:\n%s\n", what, program, text.c_str());
}

// The log is written before the status is checked, so warnings from a successful compile are
// logged too.
bool shader_compile(GLhandleARB shader, const std::string& source, const char* what,
                    const char* program) {
  const GLcharARB* text = source.c_str();
  gl.fn.ShaderSourceARB(shader, 1, &text, nullptr);
  gl.fn.CompileShaderARB(shader);
  log_status(shader, what, program);
  GLint ok = 0;
  gl.fn.GetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
  return ok != 0;
}

// On failure, whatever was already created stays in gl.programs[index]; shaders_build relies on
// shaders_delete to free it.
bool program_build(int index) {
  ProgramObjects& p = gl.programs[index];
  std::string vertex, fragment;
  program_sources(index, &vertex, &fragment);
  const char* name = kProgramNames[index];
  p.vertex = gl.fn.CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  p.fragment = gl.fn.CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  if (!p.vertex || !p.fragment) return false;
  if (!shader_compile(p.vertex, vertex, "vertex shader status", name)) return false;
  if (!shader_compile(p.fragment, fragment, "fragment shader status", name)) return false;
  p.program = gl.fn.CreateProgramObjectARB();
  if (!p.program) return false;
  gl.fn.AttachObjectARB(p.program, p.vertex);
  gl.fn.AttachObjectARB(p.program, p.fragment);
  gl.fn.LinkProgramARB(p.program);
  log_status(p.program, "link status", name);
  GLint ok = 0;
  gl.fn.GetObjectParameterivARB(p.program, GL_OBJECT_LINK_STATUS_ARB, &ok);
  return ok != 0;
}

// Leaves the program bound without updating gl.current; shaders_build unbinds and resets it
// afterwards. A sampler the compiler dropped gives -1 and is skipped.
void sampler_set(int program, const char* name, int unit) {
  GLhandleARB handle = gl.programs[program].program;
  gl.fn.UseProgramObjectARB(handle);
  GLint at = gl.fn.GetUniformLocationARB(handle, name);
  if (at >= 0) gl.fn.Uniform1iARB(at, unit);
}

// The address is stored unchecked; gl_probe inspects the pointers afterwards.
template <typename F>
void obtain(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(gl_proc_address(name));
}

// Every entry point is fetched whatever the extension string says, so gl_probe can turn off
// features whose functions are missing.
void obtain_entry_points() {
  GlFunctions& f = gl.fn;
  obtain(&f.ActiveTextureARB, "glActiveTextureARB");
  obtain(&f.ClientActiveTextureARB, "glClientActiveTextureARB");
  obtain(&f.MultiTexCoord3fvARB, "glMultiTexCoord3fvARB");
  obtain(&f.MultiTexCoord2fARB, "glMultiTexCoord2fARB");
  obtain(&f.CreateShaderObjectARB, "glCreateShaderObjectARB");
  obtain(&f.ShaderSourceARB, "glShaderSourceARB");
  obtain(&f.CompileShaderARB, "glCompileShaderARB");
  obtain(&f.CreateProgramObjectARB, "glCreateProgramObjectARB");
  obtain(&f.AttachObjectARB, "glAttachObjectARB");
  obtain(&f.LinkProgramARB, "glLinkProgramARB");
  obtain(&f.UseProgramObjectARB, "glUseProgramObjectARB");
  obtain(&f.GetObjectParameterivARB, "glGetObjectParameterivARB");
  obtain(&f.GetInfoLogARB, "glGetInfoLogARB");
  obtain(&f.GetUniformLocationARB, "glGetUniformLocationARB");
  obtain(&f.Uniform1iARB, "glUniform1iARB");
  obtain(&f.UniformMatrix3fvARB, "glUniformMatrix3fvARB");
  obtain(&f.DetachObjectARB, "glDetachObjectARB");
  obtain(&f.DeleteObjectARB, "glDeleteObjectARB");
  obtain(&f.VertexAttribPointerARB, "glVertexAttribPointerARB");
  obtain(&f.EnableVertexAttribArrayARB, "glEnableVertexAttribArrayARB");
  obtain(&f.DisableVertexAttribArrayARB, "glDisableVertexAttribArrayARB");
  obtain(&f.GenFramebuffersEXT, "glGenFramebuffersEXT");
  obtain(&f.DeleteFramebuffersEXT, "glDeleteFramebuffersEXT");
  obtain(&f.BindFramebufferEXT, "glBindFramebufferEXT");
  obtain(&f.FramebufferTexture2DEXT, "glFramebufferTexture2DEXT");
  obtain(&f.CheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT");
  obtain(&f.GenerateMipmapEXT, "glGenerateMipmapEXT");
}

// glGetString can give null, for example without a current context; a literal stands in so a
// std::string is never built from a null pointer.
std::string gl_string(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "NULL";
}

// The art loaders skip what the context could not use.
void art_caps_tell() { art_caps_set({gl.caps.texture_units, gl.caps.fragment_shader, gl.ready}); }

}  // namespace

bool gl_ready() { return gl.ready; }

// Losing the context makes the textures forget their GL names; the art loaders are told the new
// state either way.
void gl_set_ready(bool ready) {
  gl.ready = ready;
  if (!ready) textures_gl_forget();
  art_caps_tell();
}

const GlCaps& gl_caps() { return gl.caps; }

const GlCaps& gl_caps_probed() { return gl.probed; }

// The settings' cut-down capabilities; gl.probed keeps what the probe found.
void gl_caps_set(const GlCaps& caps) {
  gl.caps = caps;
  art_caps_tell();
}

const GlFunctions& gl_functions() { return gl.fn; }

// Whole-word match. For "GL_X_a GL_X" and the name "GL_X", the first hit fails the end check and
// the search resumes one character later, finding the second. An empty name, or one containing a
// space, never matches.
bool gl_extension_in(const char* extensions, const char* name) {
  if (!extensions || !name || !*name || std::strchr(name, ' ')) return false;
  size_t length = std::strlen(name);
  for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name)) {
    bool starts = at == extensions || at[-1] == ' ';
    bool ends = at[length] == ' ' || at[length] == 0;
    if (starts && ends) return true;
  }
  return false;
}

// Needs the window's context current.
void gl_probe() {
  GlCaps& c = gl.caps;
  c.vendor = gl_string(GL_VENDOR);
  c.renderer = gl_string(GL_RENDERER);
  c.version = gl_string(GL_VERSION);
  c.extensions = gl_string(GL_EXTENSIONS);
  const char* list = c.extensions.c_str();
  c.has_generate_mipmap = gl_extension_in(list, "GL_SGIS_generate_mipmap");
  c.has_fbo = gl_extension_in(list, "GL_EXT_framebuffer_object");
  c.has_multitexture = gl_extension_in(list, "GL_ARB_multitexture");
  c.fragment_shader = gl_extension_in(list, "GL_ARB_fragment_shader");
  c.vertex_shader = gl_extension_in(list, "GL_ARB_vertex_shader");
  c.texture_units = 1;
  // Units are queried only with multitexture; a non-positive answer counts as 1.
  if (c.has_multitexture) {
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    c.texture_units = units > 0 ? units : 1;
    log("%d texture units\n", c.texture_units);
  }
  obtain_entry_points();
  // A feature whose entry points the driver did not give cannot be used whatever
  // its string says.
  const GlFunctions& f = gl.fn;
  if (!f.ActiveTextureARB || !f.ClientActiveTextureARB) {
    c.has_multitexture = false;
    c.texture_units = 1;
  }
  if (!f.CreateShaderObjectARB || !f.UseProgramObjectARB || !f.LinkProgramARB)
    c.fragment_shader = c.vertex_shader = false;
  if (!f.GenFramebuffersEXT || !f.BindFramebufferEXT || !f.FramebufferTexture2DEXT)
    c.has_fbo = false;
  // Taken after the cuts for missing entry points, so probed never claims a feature that cannot be
  // called.
  gl.probed = c;
  art_caps_tell();
}

// All or nothing: one failed program deletes all five, so shaders never half-exist. `tex` is not
// set here and keeps the default sampler unit 0.
bool shaders_build() {
  if (!gl.caps.fragment_shader || !gl.caps.vertex_shader) return false;
  for (int i = kProgramLit; i < kProgramCount; ++i) {
    if (!program_build(i)) {
      shaders_delete();
      return false;
    }
  }
  for (int i : {kProgramNormLit, kProgramNormEnv, kProgramNormSpecLit}) sampler_set(i, "nmap", 1);
  sampler_set(kProgramNormSpecLit, "smap", 2);
  gl.fn.UseProgramObjectARB(0);
  gl.current = 0;
  return true;
}

// Without the delete entry point nothing is freed or reset. Zero handles are skipped, so partly
// built programs are handled. Shaders are detached before deletion, and the envmat locations go
// back to -2 so a rebuild looks them up again.
void shaders_delete() {
  if (!gl.fn.DeleteObjectARB) return;
  if (gl.fn.UseProgramObjectARB) gl.fn.UseProgramObjectARB(0);
  for (ProgramObjects& p : gl.programs) {
    for (GLhandleARB shader : {p.vertex, p.fragment}) {
      if (!shader) continue;
      if (p.program) gl.fn.DetachObjectARB(p.program, shader);
      gl.fn.DeleteObjectARB(shader);
    }
    if (p.program) gl.fn.DeleteObjectARB(p.program);
    p = ProgramObjects{};
  }
  gl.current = 0;
  for (GLint& at : gl.envmat) at = -2;
}

// Out-of-range numbers and the program already in use are ignored and not counted; a change is
// counted even when the entry point is missing.
void program_use(int program) {
  if (program < 0 || program >= kProgramCount || program == gl.current) return;
  if (gl.fn.UseProgramObjectARB) gl.fn.UseProgramObjectARB(gl.programs[program].program);
  gl.current = program;
  ++gl.changes;
}

// 0 for the fixed function and for any number out of range.
GLhandleARB program_handle(int program) {
  if (program < 1 || program >= kProgramCount) return 0;
  return gl.programs[program].program;
}

int program_current() { return gl.current; }

int program_changes() { return gl.changes; }

void program_changes_reset() { gl.changes = 0; }

// A uniform is set on the bound program, so each environment program is bound in turn and the
// fixed function is restored at the end. These switches count toward program_changes, and
// frame_render resets that count before calling this.
void shaders_set_camera(const float camera[9]) {
  if (!gl.fn.UniformMatrix3fvARB) return;
  // GL reads the uniform column by column: handing it the transpose of the
  // row-major camera matrix gives the shaders the eye-to-world rotation itself.
  float columns[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) columns[c * 3 + r] = camera[r * 3 + c];
  for (int program : {kProgramEnv, kProgramNormEnv}) {
    GLhandleARB handle = gl.programs[program].program;
    if (!handle) continue;
    program_use(program);
    if (gl.envmat[program] == -2) gl.envmat[program] = gl.fn.GetUniformLocationARB(handle, "envmat");
    if (gl.envmat[program] >= 0) gl.fn.UniformMatrix3fvARB(gl.envmat[program], 1, GL_FALSE, columns);
  }
  program_use(kProgramNone);
}

// a is half the fov setting, in radians. With fov 90, tan(a) = 1: at 1024 x 768 (not wider than
// 4:3) tx = 1 and ty = 0.75; at 1920 x 1080, ty = 0.75 and tx ≈ 1.333, so wider windows keep the
// 4:3 height and see more at the sides.
void projection_set(int width, int height) {
  if (width <= 0 || height <= 0) return;
  glViewport(0, 0, width, height);
  double a = settings().fov.value * kPi / 360;
  double w = width, h = height;
  double tx, ty;
  if (w / h > 4.0 / 3.0) {
    ty = std::tan(a) * 0.75;
    tx = ty * w / h;
  } else {
    tx = std::tan(a);
    ty = tx * h / w;
  }
  gl.tx = static_cast<float>(tx);
  gl.ty = static_cast<float>(ty);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The near plane is at 0.25, so the extents at distance 1 are quartered to keep the same angles.
  glFrustum(-tx / 4, tx / 4, -ty / 4, ty / 4, 0.25, 5000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Both 0 until projection_set has run with a positive size.
void projection_half_extents(float* tx, float* ty) {
  *tx = gl.tx;
  *ty = gl.ty;
}

// Unlike gl_set_ready(false), this does not make the textures forget their GL names; it only
// restores the defaults here, ready false included.
void gl_reset() {
  gl = GlState{};
  art_caps_tell();
}
