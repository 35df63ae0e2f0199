// A test fixture for races on the track "strip" (see use_strip_track), with the
// generated data set behind it for bikes, riders and the roster.
#pragma once

#include <gtest/gtest.h>

#include "race/race.h"
#include "test_support.h"

struct StripRaceTest : ::testing::Test {
  ScratchFolders folders;
  int types[kGateSlots] = {};

  void SetUp() override {
    use_generated_data();
    ASSERT_TRUE(use_strip_track(folders.home));
  }
  void TearDown() override { race_free(); }

  Bike* bike(int slot) { return gate_slot(slot).bike; }
};
