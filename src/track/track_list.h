// The tracks in the data: every folder that holds a height field, with the
// first line of its description, for the "Track" choice.
#pragma once

#include <cstddef>

constexpr size_t kMaxDescription = 1024;  // characters of a track's description kept

// Fills the track list (the "Track" choice and its folders), sorted by description;
// false when there is no track.
bool track_list_build();
