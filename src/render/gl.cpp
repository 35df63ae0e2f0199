// The GL context state. No GL call is made here: this only records whether a
// context exists, so loaders can parse and cache on the processor and leave GL
// objects until there is a context to hold them.
#include "render/gl.h"

namespace {

struct GlState {
  bool ready = false;  // a context is current on the main thread
  GlCaps caps;         // what it offers
};

GlState gl;

}  // namespace

bool gl_ready() { return gl.ready; }

void gl_set_ready(bool ready) { gl.ready = ready; }

const GlCaps& gl_caps() { return gl.caps; }

void gl_caps_set(const GlCaps& caps) { gl.caps = caps; }

void gl_reset() { gl = GlState{}; }
