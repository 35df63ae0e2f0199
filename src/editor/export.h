// The scene export ("p" in the editor): the loaded track as a POV-Ray scene.
#pragma once

#include <string>
#include <string_view>

// A data name as a POV-Ray identifier: no leading "@", only the part from the
// last "/" (which becomes "_"), no extension, "_" for anything but letters and
// digits, and "_" in front of a leading digit ("models/rock.x" gives "_rock").
std::string pov_identifier(std::string_view name);

// Writes "<folder>/track.pov" (folder as "@name") for the loaded track: the
// statue models, unions of the statues and billboards, and the ground as a
// height field over "terrain.png". False when the file cannot be opened (nothing
// is written) or written (reported, the old file kept).
bool scene_export(const char* folder);
