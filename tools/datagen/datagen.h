// The data set generator: every file of the game data, made from code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to a file below the staging folder, creating parent folders.
// Returns false (and prints) when the file cannot be written.
bool datagen_write(const std::string& staging, const std::string& name, const std::string& bytes);

// Packs every file below the staging folder into a ".saf" archive, members in
// name order. Returns false (and prints) on failure.
bool archive_pack(const std::string& staging, const std::string& archive_path);

// Writes the generated tracks below the staging folder.
bool tracks_generate(const std::string& staging);
