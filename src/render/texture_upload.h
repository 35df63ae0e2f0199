// The GL side of the texture cache: each cached picture becomes a GL texture the
// first time it is drawn with, animations show their current image, and the GL
// textures of handles the cache has freed are deleted.
#pragma once

// The GL texture behind a handle, made from the cache's picture on first use;
// 0 for none, or without a context.
unsigned texture_gl_name(int texture);

// Before drawing, and again after the animations moved: makes the GL textures of
// new pictures, deletes those of freed or reused handles and sends each
// animation's current image.
void textures_sync();

// Forgets every GL texture name without deleting it (the context is gone).
void textures_gl_forget();
