// Shared by the fuzz targets: one scratch home and data folder for the whole run,
// and the plain replay driver's entry point that libFuzzer otherwise supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ScratchFolders;

// The scratch folders, made on first use; the log goes to a scratch file so a
// long run does not fill the terminal.
ScratchFolders& fuzz_folders();

// Writes the bytes to a path below the scratch home folder (creating folders) and
// forgets the file index so the next open sees them.
void fuzz_put(const std::string& relative, const uint8_t* data, size_t size);

// Removes a path below the scratch home folder, if it is there.
void fuzz_remove(const std::string& relative);

// Makes the generated game folder the data folder (the scratch home stays in
// front of it), for readers that need the shipped bikes, shapes and pictures.
void fuzz_use_game_data();

// A passive bike on a flat scratch ground, made once (needs the game data).
struct Bike;
Bike* fuzz_bike();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
