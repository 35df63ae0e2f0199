// Control scripts: what the reader takes and what it refuses, with the line named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "race/input_script.h"
#include "test_support.h"

namespace {

// Each test gets its own scratch folders and one script path. read() writes the text there and
// clears the last error before calling the reader, so a message left by an earlier case cannot
// satisfy a later check.
struct ScriptTest : ::testing::Test {
  ScratchFolders folders;
  std::string path = folders.root + "script";
  std::string error;

  bool read(const std::string& text, std::vector<ScriptLine>* script) {
    write_file(path, text);
    error.clear();
    return input_script_read(path.c_str(), script, &error);
  }
};

TEST_F(ScriptTest, LinesCommentsAndLineEnds) {
  std::vector<ScriptLine> script;
  // The text mixes a comment, an empty line, an indented comment ending in CRLF, a tab between
  // numbers, trailing blanks and exponent notation. Only the three numeric lines become
  // ScriptLines.
  ASSERT_TRUE(read("# start\n\n0 0 0 0 0 0 1 0 0 0\n  \t# indented comment\r\n"
                   "1900\t0 1 0 0 0 0 0 0 -0.5  \r\n4000 0.3 0.6 0 0 1e-3 0 0 0 1",
                   &script))
      << error;
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(script[0].tick, 0);
  // The values after the tick fill sums in channel order: the sixth value lands in
  // kChannelClutchLever, the second in kChannelThrottle, the first in kChannelSteer and the ninth
  // in kChannelLean.
  EXPECT_EQ(script[0].sums[kChannelClutchLever], 1);
  EXPECT_EQ(script[1].tick, 1900);
  EXPECT_EQ(script[1].sums[kChannelThrottle], 1);
  EXPECT_EQ(script[1].sums[kChannelLean], -0.5f);
  EXPECT_EQ(script[2].tick, 4000);  // the last line needs no line feed
  EXPECT_FLOAT_EQ(script[2].sums[kChannelSteer], 0.3f);
  EXPECT_FLOAT_EQ(script[2].sums[kChannelLean], 1);
}

TEST_F(ScriptTest, BadLinesAreRefusedWithTheirNumber) {
  // A valid line is a tick followed by exactly nine values.
  const std::string good = "0 0 0 0 0 0 0 0 0 0\n";
  struct Case {
    const char* label;
    std::string line;
    const char* why;
  };
  // Every malformed number, count or trailing text gives the same "expected TICK" message. Only
  // the zero byte and the overlong line have messages of their own; "5 " plus 598 zeros is exactly
  // 600 characters.
  const Case cases[] = {
      {"not a number in a value", "5 0 0 x 0 0 0 0 0 0", "expected TICK"},
      {"eight values", "5 0 0 0 0 0 0 0 0", "expected TICK"},
      {"ten values", "5 0 0 0 0 0 0 0 0 0 0", "expected TICK"},
      {"text after the values", "5 0 0 0 0 0 0 0 0 0 go", "expected TICK"},
      {"nan", "5 0 nan 0 0 0 0 0 0 0", "expected TICK"},
      {"infinity", "5 0 0 0 -inf 0 0 0 0 0", "expected TICK"},
      {"beyond a float", "5 0 0 0 0 1e39 0 0 0 0", "expected TICK"},
      {"huge but finite", "5 0 0 0 0 3e30 0 0 0 0", "expected TICK"},
      {"negative tick", "-1 0 0 0 0 0 0 0 0 0", "expected TICK"},
      {"tick beyond a long", "99999999999999999999 0 0 0 0 0 0 0 0 0", "expected TICK"},
      {"no space between numbers", "5 0 0 0 0 0 0 0 0 0-1", "expected TICK"},
      {"a zero byte", std::string("5 0 0 0 0\0 0 0 0 0 0", 20), "a zero byte"},
      {"a line of 600 characters", "5 " + std::string(598, '0'), "line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ScriptLine> script;
    EXPECT_FALSE(read(good + "# a comment\n" + c.line + "\n" + good, &script));
    EXPECT_NE(error.find(path + ":3: " + c.why), std::string::npos) << error;
  }
  std::vector<ScriptLine> script;
  EXPECT_FALSE(input_script_read((folders.root + "missing").c_str(), &script, &error));
  EXPECT_NE(error.find("can't open"), std::string::npos) << error;
}

}  // namespace
