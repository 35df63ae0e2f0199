// The data set generator: every file of the game data, made from code.
// Each part writes its files below the staging folder; main packs them.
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

// Where the racing lines' training comes from and goes: the committed trained
// line files whose robot statistics the shipped lines carry, and a folder for
// the untested candidate lines that training starts from (each may be empty).
struct Training {
  std::string trained, candidates;
};

// The parts of the data set; each returns false (having printed) on failure.
bool tracks_generate(const std::string& staging, const Training& training);  // track folders, racing lines
bool bikes_generate(const std::string& staging);      // bike and rider models, shapes, liveries
bool interface_generate(const std::string& staging);  // font, HUD pictures, roost, flaggers
bool sounds_generate(const std::string& staging);     // engine sounds
bool series_generate(const std::string& staging);     // points series

// Writes one picture per generated track from above (ground shaded, course and
// checkpoints drawn) into a folder, as "<track>-overview.png".
bool overview_write(const std::string& staging, const std::string& folder);
