// Start-up: folders and log, the game data check, settings, the command line and
// the track and demo lists, up to the point where the window opens.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmdline.h"

constexpr int kDemoPageSize = 20;
constexpr size_t kMaxDescription = 1024;  // characters of a track's description kept

// A demo found in the data: its file name and the name the playback menu shows.
struct DemoEntry {
  std::string file;
  std::string name;
};

// Runs the start-up steps; returns the process exit code.
int startup_run(int argc, const char* const* argv, const char* data_digest_hex);

// True when a folder of the list holds a "zzzz.saf" whose digest matches the hex text.
bool game_data_present(const char* data_digest_hex);

// Creates the home folder when missing and opens it in the desktop's file browser.
void open_home_folder();

// Fills the track list (the "Track" choice and its folders), sorted by description;
// false when there is no track.
bool track_list_build();

// Fills the demo list and page 0 of the playback menu.
void demo_list_build();

// The options of this run, filled by start-up.
StartOptions& start_options();

// The demos found at start-up, and the playback menu's current page of names.
const std::vector<DemoEntry>& demo_list();
const std::array<std::string, kDemoPageSize>& demo_page();

// A fixed 32-byte fingerprint of this program build.
const std::array<uint8_t, 32>& build_signature();

// Creates every folder along the path (each prefix before a "/"); failures are ignored.
void folders_create_along(const char* path);

// Forgets the lists and options (tests).
void startup_reset();
