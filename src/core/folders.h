// The folder list: the home folder first, then the data folder.
#pragma once

#include <string>

// The i-th folder of the list (normalised, ending in "/"), or nullptr when i is
// negative or past the end. The list is built on first use from the environment.
const char* folder(int index);

// The number of folders in the list (0 to 2).
int folder_count();

// The home folder, or nullptr when there is none.
const char* home_folder();

// Creates every folder along the path (each prefix before a "/"); failures are ignored.
void folders_create_along(const std::string& path);

// Forgets the list, so the next use builds it again (tests change the environment).
void folders_reset();
