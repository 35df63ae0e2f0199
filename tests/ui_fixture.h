// The menus' tests share this: fresh settings, the input layer open (so the
// menu keys have their codes), closed menus and an empty message ring.
#pragma once

#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/messages.h"
#include "platform/input.h"
#include "test_support.h"
#include "ui/menu.h"

class MenuFixture : public testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    input_reset();
    input_open();
    menu_keys_resolve();
    menu_reset();
    messages_reset();
  }
  void TearDown() override {
    menu_reset();
    input_close();
    input_reset();
    start_options() = StartOptions{};
  }
  const MenuKeys& k = menu_keys();
  ScratchFolders folders;
};
