// GL set-up rules that need no context: the whole-word extension test and the
// program switch counting.
#include <gtest/gtest.h>

#include "render/gl.h"

namespace {

TEST(GlExtensions, OnlyWholeWordsCount) {
  const char* list = "GL_ARB_multitexture GL_EXT_framebuffer_object_extra GL_SGIS_generate_mipmap";
  const struct {
    const char* name;
    bool present;
  } cases[] = {
      {"GL_ARB_multitexture", true},            // first word
      {"GL_SGIS_generate_mipmap", true},        // last word
      {"GL_EXT_framebuffer_object", false},     // only the start of a longer word
      {"framebuffer_object_extra", false},      // only the end of a word
      {"GL_ARB_multitexture GL_EXT", false},    // a blank in the name
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gl_extension_in(list, c.name), c.present) << c.name;
  EXPECT_TRUE(gl_extension_in("GL_A GL_EXT_framebuffer_object", "GL_EXT_framebuffer_object"));
  EXPECT_FALSE(gl_extension_in(nullptr, "GL_ARB_multitexture"));
}

TEST(GlPrograms, SwitchingToTheCurrentProgramIsNotCounted) {
  gl_reset();
  program_changes_reset();
  program_use(kProgramNone);
  EXPECT_EQ(program_changes(), 0);
  program_use(kProgramLit);
  program_use(kProgramLit);
  program_use(kProgramEnv);
  program_use(9);  // no such program: ignored
  EXPECT_EQ(program_changes(), 2);
  EXPECT_EQ(program_current(), kProgramEnv);
  EXPECT_EQ(program_handle(kProgramNone), 0u);
  gl_reset();
}

}  // namespace
