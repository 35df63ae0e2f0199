// The GL context as the rest of the renderer sees it: whether one exists yet,
// and what it can do. Simulation code and tests run with no context at all.
#pragma once

// What the context offers, filled by the window set-up once it has probed GL.
struct GlCaps {
  bool fragment_shader = false;  // fragment shader programs can be used
  int texture_units = 1;         // texture units usable at once
};

// True once a window has made its GL context current; GL calls wait for this.
bool gl_ready();

// Says whether a GL context is current (the window module, after creating or before destroying it).
void gl_set_ready(bool ready);

// The capabilities of the current context; the defaults without one.
const GlCaps& gl_caps();

// Replaces the capabilities after probing the context.
void gl_caps_set(const GlCaps& caps);

// Back to no context and default capabilities (tests).
void gl_reset();
