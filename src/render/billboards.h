// Billboards: flat upright pictures that turn about the vertical to face the
// camera (trees, banners, flag marshals, roost particles), sorted back to front
// and drawn blended, with a look-ahead that groups pictures sharing a texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct Billboard;

// The sort key of a billboard seen along the camera's backward axis `back`:
// floor((back . position) x 1024 + 2^24), held within 0..2^32 - 1. A roost
// particle (`particle`) counts its width (aspect x size) into the distance.
uint32_t billboard_sort_key(const Billboard& b, const float back[3], bool particle);

// The camera's horizontal right-hand direction (back.z, 0, -back.x) made unit
// length, from the camera matrix (row-major 3 x 3, columns right, up, backward).
// False, leaving `right` alone, when the camera looks straight up or down.
bool billboard_right(const float camera[9], float right[3]);

// True when two billboards hide part of each other seen from the eye: their
// horizontal extents, as angles about the eye, overlap.
bool billboards_overlap(const Billboard& a, const Billboard& b, const float eye[3],
                        const float right[3]);

// The drawing order of a list whose first `particles` entries are roost
// particles (sort keys as above): the indices of the billboards that have a
// texture, some opacity and lie in front of the eye, far to near; then, with a
// look-ahead of N > 1, each entry pulls the next one with its texture from up to
// N - 1 places on beside itself when that one overlaps none it passes. Empty when
// the camera has no horizontal axis.
void billboards_order(std::span<const Billboard> list, size_t particles, const float eye[3],
                      const float camera[9], int lookahead, std::vector<int>* order);

// Sorts and draws a list of billboards (`particles` as for the order) with the
// "billboard_optimize_lookahead" setting, blended, without depth writes. Returns
// the number drawn; 0 without a GL context.
int billboards_draw_list(std::span<const Billboard> list, size_t particles, const float eye[3],
                         const float camera[9]);

// Draws the track's billboards, the flying roost among the trees, flaggers and
// banners, as one list far to near. Returns the number drawn.
int billboards_draw(const float eye[3], const float camera[9]);

// Forgets the scratch lists (tests).
void billboards_reset();
