#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/config.h"
#include "frame/files.h"
#include "frame/folders.h"
#include "frame/startup.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "test_support.h"

namespace {

// Every track the build generates loads headless from the game folder without
// a single warning.
TEST(GeneratedTracks, LoadWithoutWarnings) {
  ScratchFolders folders;
  setenv("TR_HOME", TALLRUT_GAME_DIR, 1);
  folders_reset();
  files_reset();
  settings_reset();
  ASSERT_TRUE(track_list_build());
  ASSERT_FALSE(settings().track_folders.empty());
  for (const std::string& name : settings().track_folders) {
    LogCapture captured;
    track_set_name(name.c_str());
    ASSERT_TRUE(track_load()) << name;
    EXPECT_GE(terrain().size_log2, 7) << name;
    EXPECT_TRUE(gates_present()) << name;
    EXPECT_FALSE(gates().starts.empty()) << name;
    for (const Statue& statue : track().statues) EXPECT_NE(statue.shape, nullptr) << name;
    std::string log = captured.text();
    for (const char* bad : {"arning", "Can't", "rror"})
      EXPECT_EQ(log.find(bad), std::string::npos) << name << ":\n" << log;
    track_unload();
  }
}

}  // namespace
