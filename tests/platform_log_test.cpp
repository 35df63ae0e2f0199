// The log, the platform options, the string pool and the recursive mutex.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/options.h"
#include "platform/pool.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with no log, no options and a fresh scratch folder.
class PlatformLog : public ::testing::Test {
 protected:
  // Each run gets its own folder: mkdtemp replaces the trailing XXXXXX in pattern's buffer in
  // place and creates that directory, so tests never share log files.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tallrut-log-XXXXXX").string();
    folder = std::string(mkdtemp(pattern.data())) + "/";
    // Both variables are cleared before the resets, so a value left in the environment by an
    // earlier test cannot reach the log or the options read after them.
    unsetenv("QELT_LOGFILE");
    unsetenv("QELT_OPTIONS");
    log_reset();
    options_reset();
  }
  // Undoes SetUp; remove_all takes an error_code, so a failed cleanup is ignored instead of
  // throwing out of TearDown.
  void TearDown() override {
    log_reset();
    options_reset();
    unsetenv("QELT_LOGFILE");
    unsetenv("QELT_OPTIONS");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string folder;  // ends in "/"
};

// The lines of a log file without their time stamps; a line without a
// well-formed stamp fails the test.
std::vector<std::string> log_lines(const std::string& path) {
  // A stamp is hours of any width, then two-digit minutes, seconds and hundredths in brackets,
  // then one space; group 1 is the message after it. Being static, the pattern is compiled once.
  static const std::regex stamped(R"(\[\d+:\d\d:\d\d\.\d\d\] (.*))");
  std::vector<std::string> lines;
  std::string content = read_file(path);
  size_t start = 0;
  // Empty content gives no lines, which is how a test expects a log that was never written.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // The last line must end in a line feed; if it does not, the test fails but the tail is still
    // taken as a line so its text shows in the comparison.
    EXPECT_NE(end, std::string::npos) << "unterminated last line";
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, stamped)) {
      lines.push_back(match[1]);
    } else {
      // The line is kept whole so the final comparison shows where it sits.
      ADD_FAILURE() << "line without a time stamp: " << line;
      lines.push_back(line);
    }
    // Skips the line feed; when end was npos it became content.size(), so start passes the end and
    // the loop stops.
    start = end + 1;
  }
  return lines;
}

// The two lines the tests expect at the head of every newly opened log: the file name in quotes,
// then the program's version line.
std::vector<std::string> banner(const std::string& name) {
  return {"Logfile \"" + name + "\" opened", "QELT 0.31"};
}

// a is taken by value and returned extended, so the caller's vector stays as it was.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A first message of the form QELT_LOGFILE=path names the log file and is not itself written;
// later messages land there with their arguments filled in ("first %d" with 1 gives "first 1"),
// each trailing line feed ending a line.
TEST_F(PlatformLog, InstructionNamesTheFileAndIsNotWritten) {
  std::string path = folder + "lastlog.txt";
  log("QELT_LOGFILE=%s", path.c_str());
  log("first %d\n", 1);
  log("second\n");
  EXPECT_EQ(log_lines(path), joined(banner(path), {"first 1", "second"}));
}

// With the variable set, the instruction in the first message is dropped entirely and its file is
// never created; log_reset follows setenv so the reset comes before any message.
TEST_F(PlatformLog, VariableWinsOverInstruction) {
  std::string chosen = folder + "chosen.txt";
  std::string instructed = folder + "instructed.txt";
  setenv("QELT_LOGFILE", chosen.c_str(), 1);
  log_reset();
  log("QELT_LOGFILE=%s", instructed.c_str());
  log("hello\n");
  EXPECT_EQ(log_lines(chosen), joined(banner(chosen), {"hello"}));
  EXPECT_FALSE(file_exists(instructed));
}

TEST_F(PlatformLog, VariableNamesFileWithoutInstruction) {
  std::string path = folder + "plain.txt";
  setenv("QELT_LOGFILE", path.c_str(), 1);
  log_reset();
  log("a message\n");
  EXPECT_EQ(log_lines(path), joined(banner(path), {"a message"}));
}

// A prefix on the variable's path picks the mode: ">>" keeps the old content and appends after it,
// while ">" and no prefix both replace it. The banner names the path without its prefix.
TEST_F(PlatformLog, AppendOrReplaceByPrefix) {
  struct Case {
    const char* prefix;
    bool keeps_old;
  };
  const Case cases[] = {{">>", true}, {">", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("prefix \"") + c.prefix + "\"");
    std::string path = folder + "old.txt";
    // The old line carries a stamp so that log_lines accepts it when it is kept.
    write_file(path, "[0:00:00.00] old line\n");
    setenv("QELT_LOGFILE", (c.prefix + path).c_str(), 1);
    log_reset();
    log("new line\n");
    std::vector<std::string> expected = joined(banner(path), {"new line"});
    // A kept old line comes before the new banner, since appending writes after what the file
    // held.
    if (c.keeps_old) expected.insert(expected.begin(), "old line");
    EXPECT_EQ(log_lines(path), expected);
  }
}

// A first message that names nothing settles the log as off; an instruction arriving later is only
// an ordinary message and opens no file.
TEST_F(PlatformLog, OnlyTheFirstMessageCanNameTheFile) {
  std::string path = folder + "late.txt";
  log("nowhere to go\n");
  log("QELT_LOGFILE=%s", path.c_str());
  log("still nowhere\n");
  EXPECT_FALSE(file_exists(path));
}

TEST_F(PlatformLog, FileThatCannotBeOpenedLeavesLoggingOff) {
  std::string missing = folder + "missing/";
  std::string path = missing + "log.txt";
  setenv("QELT_LOGFILE", path.c_str(), 1);
  log_reset();
  log("lost\n");
  // Once the folder exists the file could be opened, but the log is not retried.
  fs::create_directories(missing);
  log("also lost\n");
  EXPECT_FALSE(file_exists(path));
}

// last_error reports "Unknown" until an error is logged; each log_error replaces the kept text and
// writes it to the log with an "Error: " prefix.
TEST_F(PlatformLog, ErrorIsLoggedAndKept) {
  std::string path = folder + "errors.txt";
  setenv("QELT_LOGFILE", path.c_str(), 1);
  log_reset();
  EXPECT_STREQ(last_error(), "Unknown");
  char text[] = "disk full";
  log_error(text);
  text[0] = 'X';  // the kept text is a copy, not the caller's buffer
  EXPECT_STREQ(last_error(), "disk full");
  log_error("no sound device");
  EXPECT_STREQ(last_error(), "no sound device");
  EXPECT_EQ(log_lines(path), joined(banner(path), {"Error: disk full", "Error: no sound device"}));
}

// The stamp is h:mm:ss.hh and a space. 3725 s is 1 h 2 min 5 s and 500000 us gives .50; hundredths
// truncate, so 999999 us gives .99 and 9999 us gives .00; hours do not wrap, so 360000 s prints as
// 100.
TEST_F(PlatformLog, StampFormat) {
  struct Case {
    ClockTime time;
    const char* stamp;
  };
  const Case cases[] = {
      {{0, 0}, "[0:00:00.00] "},
      {{3725, 500000}, "[1:02:05.50] "},
      {{59, 999999}, "[0:00:59.99] "},
      {{3599, 9999}, "[0:59:59.00] "},
      {{360000, 10000}, "[100:00:00.01] "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_stamp(c.time), c.stamp) << c.time.seconds << " s " << c.time.microseconds
                                          << " us";
  }
}

// One option lookup with QELT_OPTIONS set to `text`.
struct OptionCase {
  // The QELT_OPTIONS text, made of bracketed name:value entries.
  const char* text;
  const char* name;
  // Picks option_int over option_bool; for a bool lookup, default_value stands for false when 0
  // and true otherwise.
  bool is_int;
  int default_value;
  int expected;
  bool complains;  // logs "unrecognized setting for <name>"
};

// Yes and on read as true, no and off as false, and any other word or an unclosed bracket
// complains and keeps the default. An int reads leading digits after optional spaces and a sign,
// so "44100hz" is 44100 and "  -40" is -40, while no digits complains. A name must match whole, so
// "dinputsticksonly" does not answer "dinput". Text without brackets and an absent name both
// quietly give the default.
TEST_F(PlatformLog, OptionLookups) {
  const OptionCase cases[] = {
      {"[sound-rate:44100][threaded:yes]", "threaded", false, 0, 1, false},
      {"[sound-rate:44100][threaded:yes]", "sound-rate", true, 22050, 44100, false},
      {"[threaded:on]", "threaded", false, 0, 1, false},
      {"[dinput:no]", "dinput", false, 1, 0, false},
      {"[dinput:off]", "dinput", false, 1, 0, false},
      {"[threaded:maybe]", "threaded", false, 0, 0, true},
      {"[threaded:yes", "threaded", false, 0, 0, true},
      {"[sound-rate:abc]", "sound-rate", true, 22050, 22050, true},
      {"[sound-rate:]", "sound-rate", true, 22050, 22050, true},
      {"[sound-rate:44100hz]", "sound-rate", true, 22050, 44100, false},
      {"[sound-mixahead:  -40]", "sound-mixahead", true, 125, -40, false},
      {"[sound-rate:44100]", "sound-channels", true, 16, 16, false},
      {"[dinputsticksonly:no]", "dinput", false, 1, 1, false},
      {"threaded:yes", "threaded", false, 0, 0, false},
      {"", "waveout", false, 1, 1, false},
  };
  int round = 0;
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " -> " + c.name);
    // Each case logs to its own file, named by round, so one case's complaint cannot show up in
    // another's file.
    std::string path = folder + "options" + std::to_string(round++) + ".txt";
    setenv("QELT_LOGFILE", path.c_str(), 1);
    setenv("QELT_OPTIONS", c.text, 1);
    // Both resets follow the two setenv calls so the log and the options take this case's values.
    log_reset();
    options_reset();
    // The bool result converts to 0 or 1 for the comparison with expected.
    int value = c.is_int ? option_int(c.name, c.default_value)
                         : option_bool(c.name, c.default_value != 0);
    EXPECT_EQ(value, c.expected);
    std::string complaint = std::string("unrecognized setting for ") + c.name;
    std::vector<std::string> expected = c.complains ? std::vector<std::string>{complaint}
                                                    : std::vector<std::string>{};
    // The log is set up by the first message, so a lookup that stays quiet
    // leaves no file at all.
    if (c.complains) expected = joined(banner(path), expected);
    EXPECT_EQ(log_lines(path), expected);
  }
}

// The options text is read from the variable at the first lookup and kept until options_reset, so
// changing the variable in between has no effect.
TEST_F(PlatformLog, OptionsTextIsReadOnce) {
  setenv("QELT_OPTIONS", "[threaded:yes]", 1);
  EXPECT_TRUE(option_bool("threaded", false));
  setenv("QELT_OPTIONS", "[threaded:no]", 1);
  EXPECT_TRUE(option_bool("threaded", false));
  options_reset();
  // After the reset the new text "[threaded:no]" is read, and it overrides the default of true.
  EXPECT_FALSE(option_bool("threaded", true));
}

// The lookup name has 70 characters but the text holds only its first 60, and the value 7 is still
// found, so names are compared on their first 60 characters.
TEST_F(PlatformLog, LongOptionNameIsCutAtSixtyCharacters) {
  std::string name(70, 'n');
  std::string text = "[" + name.substr(0, 60) + ":7]";
  setenv("QELT_OPTIONS", text.c_str(), 1);
  EXPECT_EQ(option_int(name.c_str(), 3), 7);
}

// pool_string returns its own copy, never the caller's pointer, and hands back the same pointer
// whenever equal text is pooled again from any buffer; the empty string is pooled like the rest.
TEST(PlatformPool, EqualTextsShareOneCopy) {
  // Inserted out of order so that the sorted insertion is exercised.
  const char* texts[] = {"throttle", "brake", "steer left", "clutch", "steer", "a", "zz", ""};
  std::vector<const char*> first;
  for (const char* text : texts) {
    // A fresh std::string per call means pointer equality can only come from the pool, not from
    // literals sharing storage.
    std::string copy = text;
    const char* pooled = pool_string(copy.c_str());
    ASSERT_NE(pooled, nullptr);
    EXPECT_NE(pooled, copy.c_str());
    first.push_back(pooled);
  }
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    std::string copy = texts[i];
    EXPECT_EQ(pool_string(copy.c_str()), first[i]);
    EXPECT_STREQ(first[i], texts[i]);
  }
  // A text that is a prefix of another still gets its own copy.
  EXPECT_NE(pool_string("steer"), pool_string("steer left"));
}

// Nested locks by the holder are counted: locking twice from one thread does not block, and only
// the second unlock releases the mutex.
TEST(PlatformMutex, HolderMayLockAgain) {
  Mutex* mutex = mutex_create();
  ASSERT_NE(mutex, nullptr);
  mutex_lock(mutex);
  mutex_lock(mutex);
  mutex_unlock(mutex);
  mutex_unlock(mutex);
  // Fully released: another thread gets it (a miscounted release would hang here).
  bool taken = false;
  // The lambda captures by reference; join returns only after the other thread has locked and
  // unlocked, so taken is read without a race.
  std::thread other([&] {
    mutex_lock(mutex);
    taken = true;
    mutex_unlock(mutex);
  });
  other.join();
  EXPECT_TRUE(taken);
  mutex_close(mutex);
}

}  // namespace
