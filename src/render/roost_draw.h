// Drawing the roost: the track's particle billboards that show a flying particle.
#pragma once

// Draws the flying roost particles in front of the camera at `eye` (world feet;
// `camera` row-major 3 x 3, columns the camera's right, up and backward axes),
// far to near, blended, with depth writes off, after the track's other
// billboards. Expects the world modelview. Returns the number drawn; 0 without a
// GL context or looking straight down.
int roost_draw(const float eye[3], const float camera[9]);
