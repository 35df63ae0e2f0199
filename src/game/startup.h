// Start-up: folders and log, the game data check, settings, the command line and
// the track and demo lists, the window, and the shutdown after the main loop.
#pragma once

// Runs the start-up steps, the main loop and the shutdown; returns the process exit code.
int startup_run(int argc, const char* const* argv, const char* data_digest_hex);

// True when a folder of the list holds a "zzzz.saf" whose digest matches the hex text.
bool game_data_present(const char* data_digest_hex);

// Creates the home folder when missing and opens it in the desktop's file browser.
void open_home_folder();

// Forgets the options and the demo list (tests).
void startup_reset();
