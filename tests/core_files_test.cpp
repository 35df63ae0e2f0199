// The folder list, the file index over folders and archives, gzip streams and the
// formatted reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>


#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// ---- helpers ----

struct GzipHeader {
  std::string name;     // stored with flag 8 when not empty
  std::string comment;  // flag 16
  std::string extra;    // flag 4
  bool check = false;   // flag 2
};

// Gzip data made by zlib. Unfinished data ends after a full flush, in the middle
// of the deflate stream, so bytes can be appended after it.
std::string gzip(const std::string& bytes, const GzipHeader& header = {}, bool finish = true) {
  // Zero-initialising the z_stream leaves zalloc, zfree and opaque null, so zlib uses its default
  // allocator.
  z_stream z{};
  // A windowBits of 31 (15 plus 16) makes zlib write a gzip wrapper rather than a zlib one;
  // memLevel 8 is zlib's default.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Local copies are kept because gz_header takes non-const byte pointers, and they must stay
  // alive until deflate has written the header.
  std::string name = header.name, comment = header.comment, extra = header.extra;
  gz_header gz{};
  // An empty field keeps its pointer null, so zlib leaves that field and its flag out; an empty
  // name therefore cannot be stored.
  if (!name.empty()) gz.name = reinterpret_cast<Bytef*>(name.data());
  if (!comment.empty()) gz.comment = reinterpret_cast<Bytef*>(comment.data());
  if (!extra.empty()) {
    gz.extra = reinterpret_cast<Bytef*>(extra.data());
    gz.extra_len = static_cast<uInt>(extra.size());
  }
  // A non-zero hcrc makes zlib add a header check after the optional fields.
  gz.hcrc = header.check;
  EXPECT_EQ(deflateSetHeader(&z, &gz), Z_OK);
  // The const_cast is needed because next_in is not const; deflate only reads the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  for (;;) {
    char block[4096];
    z.next_out = reinterpret_cast<Bytef*>(block);
    z.avail_out = sizeof block;
    // Z_FULL_FLUSH ends the output on a byte boundary without the final block or trailer, which is
    // what lets broken blocks be appended after it.
    int result = deflate(&z, finish ? Z_FINISH : Z_FULL_FLUSH);
    out.append(block, sizeof block - z.avail_out);
    // When finishing, the loop runs until Z_STREAM_END. When flushing, a block with space left
    // over means deflate had nothing more to emit; a block filled exactly goes round once more.
    if (finish ? result == Z_STREAM_END : z.avail_out != 0) break;
  }
  deflateEnd(&z);
  return out;
}

// An archive of the members, in order.
std::string archive(const std::vector<std::pair<std::string, std::string>>& members) {
  // The layout is one "size name" line per member, then a "-" line, then the members' bytes back
  // to back. For example, {{"skip","xx"},{"abc","abc"}} gives "2 skip\n3 abc\n-\nxxabc", so member
  // "abc" starts two bytes into the data.
  std::string directory, data;
  for (const auto& [name, bytes] : members) {
    directory += std::to_string(bytes.size()) + " " + name + "\n";
    data += bytes;
  }
  return directory + "-\n" + data;
}

// Half a megabyte of text that compresses to several 16384-byte input blocks.
const std::string& long_text() {
  // The function-local static builds the text once, and every test that calls long_text shares it.
  static const std::string text = [] {
    std::string t;
    unsigned seed = 12345;
    for (int line = 0; line < 20000; ++line) {
      // A fixed linear congruential step makes each line's value differ while keeping the text the
      // same on every run.
      seed = seed * 1103515245u + 12345u;
      t += "line " + std::to_string(line) + " value " + std::to_string(seed >> 8) + "\n";
    }
    return t;
  }();
  return text;
}

// Everything the name yields when opened for reading, or nullopt when it does not open.
std::optional<std::string> content_of(const std::string& name) {
  // nullopt means the open failed, which is distinct from an empty string for a file or member
  // that opens and holds no bytes.
  Stream* stream = stream_open(name.c_str(), "rb");
  if (!stream) return std::nullopt;
  std::string out;
  char block[1000];
  while (size_t n = stream_read(stream, block, sizeof block)) out.append(block, n);
  stream_close(stream);
  return out;
}

// compare clamps the count to the text's length, so a prefix longer than the text never matches.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A file below the scratch root: names starting with "home/" land in the home
// folder, others below the root ("data/" is the data folder).
struct TreeFile {
  std::string path;
  std::string bytes;
};

void write_tree(const ScratchFolders& scratch, const std::vector<TreeFile>& tree) {
  for (const TreeFile& file : tree) {
    // substr(5) drops the "home/" so the rest of the path lands directly in the home folder.
    if (starts_with(file.path, "home/")) write_file(scratch.home + file.path.substr(5), file.bytes);
    else write_file(scratch.root + file.path, file.bytes);
  }
}

class FilesTest : public ::testing::Test {
 protected:
  // The :: qualification is needed because this member's name hides the free function of the same
  // name.
  void write_tree(const std::vector<TreeFile>& tree) { ::write_tree(scratch, tree); }

  // Opens data for the formatted reader.
  Stream* scan_open(const std::string& text) {
    // Each call overwrites scan.txt in the data folder and opens it through "@", the same name
    // path the game's readers use.
    write_file(scratch.data + "scan.txt", text);
    Stream* stream = stream_open("@scan.txt", "rb");
    EXPECT_NE(stream, nullptr);
    return stream;
  }

  // gtest builds a new fixture for each test, so every test gets its own scratch folders.
  ScratchFolders scratch;
};

// ---- folder list ----

// Saves the variables the folder list reads and puts them back afterwards.
class FolderListTest : public ::testing::Test {
 protected:
  // The saved values are put back and folders_reset runs, so later tests see the folder list built
  // from the restored environment.
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    folders_reset();
  }
  // This default member initialiser runs when the fixture is constructed, before the test body
  // changes anything. nullopt records an unset variable, which differs from an empty one.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved = [] {
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    for (const char* name : {"XDG_DATA_HOME", "HOME", "TR_HOME"}) {
      const char* value = getenv(name);
      values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    return values;
  }();
};

TEST_F(FolderListTest, EntriesComeFromTheEnvironmentNormalised) {
  // The trailing "/" matches the form of folder entries, which all end in a slash.
  const std::string exe_folder = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  struct Case {
    const char* label;
    const char* xdg;      // nullptr: unset
    const char* home;
    const char* tr_home;
    std::vector<std::string> expected;
  };
  // In each expected list the home folder comes before the data folder. A case without a home
  // folder yields only the data entry.
  const Case cases[] = {
      {"home from XDG_DATA_HOME, data from TR_HOME", "/xdg", "/h", "/srv/data",
       {"/xdg/Tallrut/", "/srv/data/"}},
      {"home from HOME without XDG_DATA_HOME", nullptr, "/h", "/d", {"/h/.local/share/Tallrut/", "/d/"}},
      {"empty XDG_DATA_HOME counts as unset", "", "/h", "/d", {"/h/.local/share/Tallrut/", "/d/"}},
      {"no home folder without either variable", nullptr, nullptr, "/d", {"/d/"}},
      {"backslashes and runs of slashes", "C:\\users\\\\me//", nullptr, "//srv\\game///",
       {"C:/users/me/Tallrut/", "/srv/game/"}},
      {"the executable's folder only without TR_HOME", "/xdg", nullptr, nullptr,
       {"/xdg/Tallrut/", exe_folder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::pair<const char*, const char*> variables[] = {
        {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}, {"TR_HOME", c.tr_home}};
    for (auto [name, value] : variables) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    // folders_reset runs after the variables are set, so the entries read next reflect this case
    // and not the previous one.
    folders_reset();
    std::vector<std::string> entries;
    // The list ends at the first index for which folder returns null; a negative index also yields
    // null.
    for (int i = 0; folder(i); ++i) entries.push_back(folder(i));
    EXPECT_EQ(entries, c.expected);
    EXPECT_EQ(folder(-1), nullptr);
  }
}

// ---- writing and reading ----

TEST_F(FilesTest, UsageWriteThenReadBack) {
  // An "@" name written with "wb" goes to the home folder, as the read_file check below shows, and
  // the space in the name is kept.
  Stream* out = stream_open("@notes/day one.txt", "wb");
  ASSERT_NE(out, nullptr);
  // The count is the number of characters written: "laps 3 best 41.50\n" is 18.
  EXPECT_EQ(stream_printf(out, "laps %d best %.2f\n", 3, 41.5), 18);
  stream_puts(out, "rider ");
  stream_write(out, "Ada", 3);
  stream_putc(out, '\n');
  stream_close(out);
  EXPECT_EQ(read_file(scratch.home + "notes/day one.txt"), "laps 3 best 41.50\nrider Ada\n");

  Stream* in = stream_open("@notes/day one.txt", "rb");
  ASSERT_NE(in, nullptr);
  int laps = 0;
  float best = 0;
  EXPECT_EQ(stream_scanf(in, "laps %d best %f", &laps, &best), 2);
  EXPECT_EQ(laps, 3);
  // 41.5 is exact in a float, so comparing for equality is sound.
  EXPECT_EQ(best, 41.5f);
  char line[64];
  ASSERT_NE(stream_gets(in, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "\n");  // the line feed the reader looked at and put back
  ASSERT_NE(stream_gets(in, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "rider Ada\n");
  // At the end of the data, stream_gets returns null and stream_getc returns -1.
  EXPECT_EQ(stream_gets(in, line, sizeof line), nullptr);
  EXPECT_EQ(stream_getc(in), -1);
  stream_close(in);
}

TEST_F(FilesTest, WritingCreatesMissingFolders) {
  // The home folder does not exist yet, so this write must create it together with setups/bike.
  ASSERT_FALSE(file_exists(scratch.root + "home"));
  Stream* in_home = stream_open("@setups/bike/one", "wb");
  ASSERT_NE(in_home, nullptr);
  stream_close(in_home);
  EXPECT_TRUE(file_exists(scratch.home + "setups/bike/one"));

  // A name without "@" is an ordinary path, and its folders are created in the same way.
  Stream* plain = stream_open((scratch.root + "a/b/c.txt").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  stream_close(plain);
  EXPECT_TRUE(file_exists(scratch.root + "a/b/c.txt"));
}

TEST_F(FilesTest, AWriteReplacesTheOldFileOnlyWhenItIsWhole) {
  const std::string old_text = "laps=3\nminutes=10\n";
  write_file(scratch.home + "config", old_text);
  // At 256 KiB the data is far past the 4096-byte limit set below.
  std::string big(256 * 1024, 'x');
  {
    FileSizeLimit limit(4096);
    Stream* out = stream_open("@config", "wb");
    ASSERT_NE(out, nullptr);
    stream_write(out, big.data(), big.size());  // fails once 4096 bytes are on the disk
    // A failed write makes stream_close return false. The old file stays, and no partial new
    // version is left beside it.
    EXPECT_FALSE(stream_close(out));
  }
  EXPECT_EQ(read_file(scratch.home + "config"), old_text);
  EXPECT_EQ(folder_names(scratch.home), std::vector<std::string>{"config"});

  // Data that never leaves the stdio buffer fails at the close's flush.
  {
    // The 26 bytes written here are more than the 16 allowed, but they stay buffered until the
    // close.
    FileSizeLimit limit(16);
    Stream* out = stream_open("@config", "wb");
    ASSERT_NE(out, nullptr);
    stream_puts(out, "laps=5\nminutes=20\nskill=2\n");
    EXPECT_FALSE(stream_close(out));
  }
  EXPECT_EQ(read_file(scratch.home + "config"), old_text);

  Stream* dropped = stream_open("@config", "wb");
  ASSERT_NE(dropped, nullptr);
  stream_puts(dropped, "half a line");
  // stream_abandon drops what was written without replacing the file.
  stream_abandon(dropped);
  EXPECT_EQ(read_file(scratch.home + "config"), old_text);
  EXPECT_EQ(folder_names(scratch.home), std::vector<std::string>{"config"});

  // Until the close the old file is what readers see.
  Stream* out = stream_open("@config", "wb");
  ASSERT_NE(out, nullptr);
  stream_puts(out, "laps=5\n");
  // Even after a flush the new bytes are not visible under the name; the replacement happens at
  // the close.
  stream_flush(out);
  EXPECT_EQ(read_file(scratch.home + "config"), old_text);
  EXPECT_TRUE(stream_close(out));
  EXPECT_EQ(read_file(scratch.home + "config"), "laps=5\n");
  EXPECT_EQ(folder_names(scratch.home), std::vector<std::string>{"config"});
}

TEST_F(FilesTest, HeldFilesAreReplacedTogetherOrNotAtAll) {
  write_file(scratch.home + "t/a", "old a");
  write_file(scratch.home + "t/b", "old b");
  auto write_both = [] {
    for (const char* name : {"@t/a", "@t/b"}) {
      Stream* out = stream_open(name, "wb");
      ASSERT_NE(out, nullptr);
      stream_puts(out, "new");
      EXPECT_TRUE(stream_close(out));
    }
  };
  // While replacements are held, each close succeeds but leaves the old file in place. Discarding
  // drops every held version, and committing replaces them all.
  files_hold_replacements();
  write_both();
  EXPECT_EQ(read_file(scratch.home + "t/a"), "old a");
  files_discard_replacements();
  EXPECT_EQ(read_file(scratch.home + "t/a"), "old a");
  EXPECT_EQ(read_file(scratch.home + "t/b"), "old b");
  // Only "a" and "b" remain, so discarding leaves no new versions behind.
  EXPECT_EQ(folder_names(scratch.home + "t"), (std::vector<std::string>{"a", "b"}));

  files_hold_replacements();
  write_both();
  EXPECT_EQ(read_file(scratch.home + "t/b"), "old b");
  EXPECT_TRUE(files_commit_replacements());
  EXPECT_EQ(read_file(scratch.home + "t/a"), "new");
  EXPECT_EQ(read_file(scratch.home + "t/b"), "new");
  EXPECT_EQ(folder_names(scratch.home + "t"), (std::vector<std::string>{"a", "b"}));

  // Holding has ended: the next write replaces its file at once.
  Stream* out = stream_open("@t/a", "wb");
  ASSERT_NE(out, nullptr);
  stream_puts(out, "later");
  EXPECT_TRUE(stream_close(out));
  EXPECT_EQ(read_file(scratch.home + "t/a"), "later");
}

TEST_F(FilesTest, LinesAreCutAtTheBufferSize) {
  // A 4-byte buffer holds at most 3 characters plus the zero: "ab\n" fits exactly, and "cdef"
  // comes back as "cde" then "f".
  Stream* stream = scan_open("ab\ncdef");
  char line[4];
  std::vector<std::string> lines;
  while (stream_gets(stream, line, sizeof line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"ab\n", "cde", "f"}));
  stream_close(stream);
}

TEST_F(FilesTest, SeekWorksOnlyWithinUncompressedData) {
  write_tree({{"data/digits", "0123456789"},
              {"data/pack.saf", archive({{"skip", "xx"}, {"abc", "abc"}})},
              {"data/packed.gz", gzip("abc")}});
  Stream* plain = stream_open("@digits", "rb");
  int value = 0;
  // Width 3 reads "012" as 12. The seek then goes to absolute offset 7, past the pushed-back
  // character.
  EXPECT_EQ(stream_scanf(plain, "%3d", &value), 1);  // leaves '3' pushed back
  EXPECT_TRUE(stream_seek(plain, 7));
  EXPECT_EQ(stream_getc(plain), '7');
  // A negative position is refused.
  EXPECT_FALSE(stream_seek(plain, -1));
  stream_close(plain);

  Stream* member = stream_open("@abc", "rb");
  // Positions count from the member's first byte, not from the start of the archive.
  EXPECT_TRUE(stream_seek(member, 2));
  EXPECT_EQ(stream_getc(member), 'c');
  EXPECT_EQ(stream_getc(member), -1);
  // Position 3 equals the member's size and is refused, while 0 is accepted again.
  EXPECT_FALSE(stream_seek(member, 3));
  EXPECT_TRUE(stream_seek(member, 0));
  EXPECT_EQ(stream_getc(member), 'a');
  stream_close(member);

  Stream* compressed = stream_open("@packed", "rb");
  // In a gzip stream even position 0 is refused.
  EXPECT_FALSE(stream_seek(compressed, 0));
  stream_close(compressed);
}

TEST_F(FilesTest, RenameWorksInTheHomeFolder) {
  write_tree({{"home/old.txt", "moved"}});
  EXPECT_TRUE(file_rename("@old.txt", "@new.txt"));
  EXPECT_EQ(read_file(scratch.home + "new.txt"), "moved");
  EXPECT_FALSE(file_exists(scratch.home + "old.txt"));
  // Once the source name is gone, the rename fails.
  EXPECT_FALSE(file_rename("@old.txt", "@other.txt"));
}

// ---- name space over folders and archives ----

TEST(FileIndex, NamesResolveByPrecedence) {
  struct Case {
    const char* label;
    std::vector<TreeFile> tree;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a gzip file in the data folder beats an archive member",
       {{"data/track/terrain.hf.gz", gzip("from gzip")},
        {"data/zzzz.saf", archive({{"track/terrain.hf", "from archive"}})}},
       "@track/terrain.hf", "from gzip"},
      {"the archive whose name sorts first wins",
       {{"data/zzzz.saf", archive({{"m", "last"}})}, {"data/mine.saf", archive({{"m", "first"}})}},
       "@m", "first"},
      {"member names are found ignoring case",
       {{"data/zzzz.saf", archive({{"track/desc", "Hill"}})}}, "@TRACK/Desc", "Hill"},
      {"a plain data file beats a member of an archive in the home folder",
       {{"data/m", "plain"}, {"home/aaaa.saf", archive({{"m", "member"}})}}, "@M", "plain"},
      {"the home folder beats the data folder in the index too",
       {{"data/x", "data"}, {"home/x", "home"}}, "@X", "home"},
      {"a \".gz\" member is inflated under its short name",
       {{"data/zzzz.saf", archive({{"level.gz", gzip("inflated")}})}}, "@LEVEL", "inflated"},
      {"a \".gz\" member asked for by its full name is raw",
       {{"data/zzzz.saf", archive({{"level.gz", gzip("inflated")}})}}, "@level.gz", gzip("inflated")},
      {"a plain path falls back to its \".gz\" form",
       {{"outside/map.txt.gz", gzip("unpacked")}}, "outside/map.txt", "unpacked"},
      {"archives inside archives are not opened",
       {{"data/zzzz.saf", archive({{"inner.saf", archive({{"deep", "hidden"}})}})}}, "@deep",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh scratch tree for each case keeps one case's files from deciding another case's name.
    ScratchFolders scratch;
    write_tree(scratch, c.tree);
    // "@" names go to the file index as they are; other names become paths below the scratch root.
    std::string name = c.name[0] == '@' ? c.name : scratch.root + c.name;
    EXPECT_EQ(content_of(name), c.expected);
  }
}

TEST_F(FilesTest, MembersAreCutFromTheirArchive) {
  // Offsets follow the directory order: "empty" covers 0 bytes at 0, "next" covers bytes 0 to 2,
  // and "dir//sub///x" (after a tab) covers bytes 3 to 5. Its runs of slashes are found under the
  // single-slash name.
  const std::string data = "0 empty\n3 next\n3\tdir//sub///x\n-\nabcdef";
  write_tree({{"data/pack.saf", data}});
  EXPECT_EQ(content_of("@empty"), "");
  EXPECT_EQ(content_of("@next"), "abc");  // starts where the empty member does
  EXPECT_EQ(content_of("@dir/sub/x"), "def");

  Stream* stream = stream_open("@next", "rb");
  char buffer[16];
  // Only the member's 3 bytes are read, even though the archive holds 6. The next stream_gets
  // finds the member's end, not the archive's next bytes.
  EXPECT_EQ(stream_read(stream, buffer, sizeof buffer), 3u);
  EXPECT_EQ(stream_gets(stream, buffer, sizeof buffer), nullptr);
  stream_close(stream);
}

TEST(FileIndex, SpoiledDirectoriesDropOnlyTheirOwnMembers) {
  // "2 " plus 1020 name bytes plus the line feed makes a line of 1023 bytes, the longest the cases
  // below accept; the 1021-byte name makes 1024 and fails.
  const std::string name_1020(1020, 'n');
  struct Case {
    const char* label;
    std::string archive_bytes;
    std::string member;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no end line", "2 inside\n", "inside", std::nullopt},
      {"end line without its line feed", "2 inside\n-", "inside", std::nullopt},
      {"other text ends the directory", "2 inside\nend\nhi", "inside", std::nullopt},
      {"a line longer than the buffer", "2 inside\n2 " + std::string(1100, 'n') + "\n-\nhihi",
       "inside", std::nullopt},
      {"a line of 1024 bytes", "2 inside\n2 " + std::string(1021, 'n') + "\n-\nhihi", "inside",
       std::nullopt},
      {"a line of 1023 bytes still fits", "2 " + name_1020 + "\n-\nhi", name_1020, "hi"},
      {"a size beyond any file offset", "99999999999999999999 inside\n-\nhi", "inside", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolders scratch;
    // A sound archive sits beside the damaged one to show that only the damaged archive's members
    // are lost.
    write_tree(scratch, {{"data/bad.saf", c.archive_bytes}, {"data/good.saf", archive({{"fine", "ok"}})}});
    EXPECT_EQ(content_of("@" + c.member), c.expected);
    EXPECT_EQ(content_of("@fine"), "ok");
    const auto& names = file_list();
    // A member is in file_list exactly when it opens.
    EXPECT_EQ(std::find(names.begin(), names.end(), c.member) != names.end(), c.expected.has_value());
  }
}

TEST_F(FilesTest, FileListIsSortedWithoutRepeatsAndMadeOnce) {
  write_tree({{"home/x", "1"},
              {"data/x", "2"},
              {"data/b/c", "3"},
              {"data/zzzz.saf", archive({{"x", "4"}, {"a", "5"}, {"inner.saf", archive({{"deep", "6"}})}})},
              {"data/bad.saf", "1 lost\n"}});
  // Names from the home folder, the data folder and archive members merge into one sorted list:
  // "x" appears once, folder files show their paths ("b/c"), the archive files are listed
  // themselves, "inner.saf" is listed as a member, and the damaged archive's "lost" is absent.
  const std::vector<std::string> expected = {"a", "b/c", "bad.saf", "inner.saf", "x", "zzzz.saf"};
  EXPECT_EQ(file_list(), expected);

  write_tree({{"data/later", "7"}});
  // The list was built by the first call, so a file added later is not in it, yet it still opens
  // by name.
  EXPECT_EQ(file_list(), expected);
  EXPECT_EQ(content_of("@later"), "7");
}

// ---- gzip ----

TEST(Gzip, GzipHeadersWithEveryOptionalField) {
  struct Case {
    const char* label;
    GzipHeader header;
  };
  // The extra field bytes are given with an explicit length of 4 plus "extra" because they contain
  // a zero byte.
  const Case cases[] = {
      {"no optional fields", {"", "", "", false}},
      {"name", {"terrain.hf", "", "", false}},
      {"comment", {"", "made by hand", "", false}},
      {"extra field", {"", "", std::string("\x01\x02\x00\x05", 4) + "extra", false}},
      {"header check", {"", "", "", true}},
      {"all fields", {"n", "c", "xy", true}},
      {"a name longer than the input buffer", {std::string(20000, 'n'), "", "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolders scratch;
    // long_text's deflate data spans several input blocks, so the header fields are read across
    // block boundaries; the 20000-byte name is itself longer than one block.
    write_tree(scratch, {{"data/field.gz", gzip(long_text(), c.header)}});
    EXPECT_EQ(content_of("@field"), long_text());
  }
}

TEST(Gzip, BadGzipHeadersDoNotOpen) {
  // Storing a name sets flag 8, so the fixed 10 header bytes are followed by "name" and its zero;
  // byte 2 is the method and byte 3 the flags.
  const std::string good = gzip("text", {"name", "", "", false});
  auto changed = [&](size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"wrong magic", changed(1, '\x8c')},
      {"not deflate", changed(2, 7)},
      {"reserved flag", changed(3, static_cast<char>(32 | 8))},
      {"ends inside the fixed fields", good.substr(0, 7)},
      {"ends inside the name", good.substr(0, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolders scratch;
    write_tree(scratch, {{"data/bad.gz", c.bytes}});
    EXPECT_EQ(content_of("@bad"), std::nullopt);
    // The plain path without ".gz" must fail too, through its fallback to the ".gz" form.
    EXPECT_EQ(content_of(scratch.data + "bad"), std::nullopt);
  }
}

TEST_F(FilesTest, BrokenGzipDataEndsTheStreamEarly) {
  const std::string& text = long_text();
  const std::string whole = gzip(text);
  // Half the bytes cut the deflate stream in the middle, with no trailer.
  const std::string first_half = whole.substr(0, whole.size() / 2);
  // Data flushed to a byte boundary, then a block of the reserved type 3.
  const std::string corrupt = gzip(text, {}, false) + '\x06' + std::string(100, '\x55');
  // In the archive, "half.gz" is followed by "rest", which holds the remaining gzip bytes.
  // Inflating "half.gz" must stop at the member's own end rather than read on into them.
  write_tree({{"data/cut.gz", first_half},
              {"data/corrupt.gz", corrupt},
              {"data/pack.saf", archive({{"whole.gz", whole},
                                         {"half.gz", first_half},
                                         {"rest", whole.substr(first_half.size())}})}});

  EXPECT_EQ(content_of("@whole"), text);
  EXPECT_EQ(content_of("@corrupt"), text);
  // Truncated data: a true prefix, even when the rest of the gzip data follows
  // the member in its archive.
  for (const char* name : {"@cut", "@half"}) {
    SCOPED_TRACE(name);
    std::optional<std::string> got = content_of(name);
    ASSERT_TRUE(got);
    // A cut stream yields a non-empty proper prefix of the text, not a failed open.
    EXPECT_GT(got->size(), 0u);
    EXPECT_LT(got->size(), text.size());
    EXPECT_TRUE(starts_with(text, *got));
  }
}

// ---- formatted reader ----

constexpr int kUnset = -777;

TEST_F(FilesTest, ScanIntegers) {
  struct Case {
    const char* data;
    const char* format;
    int result;
    std::vector<int> stored;  // the three destinations afterwards
  };
  // U marks a destination the call must leave untouched.
  const int U = kUnset;
  // Worked cases: "08" under %i reads "0" as octal and stops at "8", which %d then reads; "-0x10"
  // under %4i reads "-0x1", giving -1; "0x1f" under %x takes only the "0", so %n reports 1
  // character; "-5" under %1d gets only the sign and converts nothing.
  const Case cases[] = {
      {"12 a", "%d %d", 1, {12, U, U}},
      {"", "%d %d", -1, {U, U, U}},
      {" \n\t ", "%d", -1, {U, U, U}},
      {"z", "%d", 0, {U, U, U}},
      {"9", "%d %d", 1, {9, U, U}},
      {"4 -", "%d %d", 1, {4, U, U}},
      {"-", "%d", -1, {U, U, U}},
      {"-0x1F 017 +9", "%i %i %i", 3, {-31, 15, 9}},
      {"08", "%i%d", 2, {0, 8, U}},
      {"ff 777 1aG", "%x %o %X", 3, {255, 511, 26}},
      {"0x1f", "%x%n", 1, {0, 1, U}},
      {"12345", "%3d%d", 2, {123, 45, U}},
      {"-5", "%1d", 0, {U, U, U}},
      {"-0x10", "%4i", 1, {-1, U, U}},
      {"7 key", "%d kez", -1, {7, U, U}},
      {"7 key", "%d key", 1, {7, U, U}},
      {"ct04 1", "ct03 %d", -1, {U, U, U}},
      {"firstlap:", "firstlap:", 0, {U, U, U}},
      {"first", "firstlap:", -1, {U, U, U}},
      {"1 2", "%*d %d", 1, {2, U, U}},
      {"  42x", "%d%n", 1, {42, 4, U}},
      {"  42", " %n%d", 1, {2, 42, U}},
      {"5%6", "%d%%%d", 2, {5, 6, U}},
      {"1 2", "%d%d%d", 2, {1, 2, U}},
      // A number past its destination stops the read rather than wrap to a small one.
      {"2147483647 -2147483648 2147483648", "%d %d %d", 2, {INT_MAX, INT_MIN, U}},
      {"4294967297 5", "%d %d", 0, {U, U, U}},
      {"99999999999999999999999", "%i", 0, {U, U, U}},
      {"ffffffff 100000000", "%x %x", 1, {-1, U, U}},
      {"4294967295 -1", "%u %u", 2, {-1, -1, U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " over \"" + c.data + "\"");
    Stream* stream = scan_open(c.data);
    // Every call passes three destinations, and the conversions the format lacks leave the extra
    // ones at kUnset.
    std::vector<int> v(3, kUnset);
    EXPECT_EQ(stream_scanf(stream, c.format, &v[0], &v[1], &v[2]), c.result);
    EXPECT_EQ(v, c.stored);
    stream_close(stream);
    std::vector<int> t(3, kUnset);
    // text_scanf reads the same text from memory and must give the same result and stores as the
    // stream reader.
    EXPECT_EQ(text_scanf(c.data, c.format, &t[0], &t[1], &t[2]), c.result);
    EXPECT_EQ(t, c.stored);
  }
}

TEST_F(FilesTest, ScanFloats) {
  struct Case {
    const char* data;
    const char* format;
    int result;
    std::vector<float> stored;
  };
  const float U = kUnset;
  // In the second case the "]" never comes: the three numbers are stored, then the end of the
  // input makes the result -1.
  const Case cases[] = {
      {"[ 1 2.5 -3e2 ] .25", " [ %f %f %f ] %f", 4, {1, 2.5f, -300, 0.25f}},
      {"[1 2.5 -3e2 .25", " [ %f %f %f ] %f", -1, {1, 2.5f, -300, U}},
      {"-.5E+1x", "%f", 1, {-5, U, U, U}},
      {"+7.", "%f", 1, {7, U, U, U}},
      {"1e-2 4E1", "%f %f", 2, {0.01f, 40, U, U}},
      {".x", "%f", 0, {U, U, U, U}},
      {"x", "%f", 0, {U, U, U, U}},
      {"+", "%f", -1, {U, U, U, U}},
      {"1.5 2", "%*f %f", 1, {2, U, U, U}},
      {"1e99999999", "%f", 0, {U, U, U, U}},  // past a float's range: no value
      {"-1e39", "%f", 0, {U, U, U, U}},
      {"0.0e99999999", "%f", 1, {0, U, U, U}},
      // What the C library would read as not-a-number, infinity or a hex float.
      {"nan 1", "%f %f", 0, {U, U, U, U}},
      {"-inf", "%f", 0, {U, U, U, U}},
      {"INFINITY", "%f", 0, {U, U, U, U}},
      {"0x1p3", "%f%f", 1, {0, U, U, U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " over \"" + c.data + "\"");
    Stream* stream = scan_open(c.data);
    std::vector<float> v(4, U);
    EXPECT_EQ(stream_scanf(stream, c.format, &v[0], &v[1], &v[2], &v[3]), c.result);
    EXPECT_EQ(v, c.stored);
    stream_close(stream);
    // The same reader over text in memory.
    std::vector<float> t(4, U);
    EXPECT_EQ(text_scanf(c.data, c.format, &t[0], &t[1], &t[2], &t[3]), c.result);
    EXPECT_EQ(t, c.stored);
  }
}

TEST_F(FilesTest, ScanText) {
  struct Case {
    const char* data;
    const char* format;
    int result;
    const char* first;   // the destinations afterwards, read up to their zero
    const char* second;
  };
  // %c writes no terminating zero, so the tildes after the written characters stay; " xy" stores "
  // " in first and "xy" in second.
  const Case cases[] = {
      {"  word rest", "%s %s", 2, "word", "rest"},
      {"abcdef", "%3s%s", 2, "abc", "def"},
      {"", "%s", -1, "~~~~~~~", "~~~~~~~"},
      {" xy", "%c%2c", 2, " ~~~~~~", "xy~~~~~"},
      {"abcd", "%3c", 1, "abc~~~~", "~~~~~~~"},
      {"# note\nvalue", " %1[#]%*[^\n]", 1, "#", "~~~~~~~"},
      {"value", " %1[#]%*[^\n]", 0, "~~~~~~~", "~~~~~~~"},
      {"  ", " %1[#]", -1, "~~~~~~~", "~~~~~~~"},
      {"one two,three", "%[^,],%s", 2, "one two", "three"},
      {"abcdefgh", "%5[a-z]%s", 2, "abcde", "fgh"},
      {"12-3x", "%[0-9-]%s", 2, "12-3", "x"},
      {"]]x", "%[]]%s", 2, "]]", "x"},
      {"x]", "%[^]]%s", 2, "x", "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " over \"" + c.data + "\"");
    Stream* stream = scan_open(c.data);
    // Seven tildes and the zero fill the buffer exactly, so STREQ also shows how many bytes each
    // conversion overwrote.
    char first[8] = "~~~~~~~", second[8] = "~~~~~~~";
    EXPECT_EQ(stream_scanf(stream, c.format, first, second), c.result);
    EXPECT_STREQ(first, c.first);
    EXPECT_STREQ(second, c.second);
    stream_close(stream);
  }
}

TEST_F(FilesTest, ScanSizeLetters) {
  // Each value sits just outside the range of the next smaller type, so a wrong size letter would
  // give a different stored value.
  Stream* stream = scan_open("-32768 -2147483649 9000000000 -9000000000 127 0.1 0.1 0.1 -1e-300");
  short h = 0;
  long l = 0;
  long long ll = 0, q = 0;
  signed char hh = 0;
  float f = 0;
  double lf = 0, tiny = 0;
  long double lq = 0;
  EXPECT_EQ(stream_scanf(stream, "%hd %ld %lld %lld %hhd %f %lf %Lf %lf", &h, &l, &ll, &q, &hh, &f,
                         &lf, &lq, &tiny),
            9);
  EXPECT_EQ(h, -32768);
  EXPECT_EQ(l, -2147483649L);
  EXPECT_EQ(ll, 9000000000LL);
  EXPECT_EQ(q, -9000000000LL);
  EXPECT_EQ(hh, 127);
  EXPECT_EQ(f, 0.1f);
  EXPECT_EQ(lf, 0.1);
  EXPECT_EQ(lq, 0.1L);
  EXPECT_EQ(tiny, -1e-300);
  stream_close(stream);

  stream = scan_open("-9000000000 2.5");
  long long quad = 0;
  long double quad_float = 0;
  const char* format = "%qd %qf";  // through a variable: "q" is not in the standard
  EXPECT_EQ(stream_scanf(stream, format, &quad, &quad_float), 2);
  EXPECT_EQ(quad, -9000000000LL);
  EXPECT_EQ(quad_float, 2.5L);
  stream_close(stream);
}

// Readers skip comment lines, then test for keywords; a failed test must not lose
// the character it stopped at.
TEST_F(FilesTest, UsageCommentsThenKeywords) {
  Stream* stream = scan_open("# a comment\n  #another\nstartinggate: 3\nfirstlap: 2\n");
  char hash[2];
  int comments = 0;
  while (stream_scanf(stream, " %1[#]%*[^\n]", hash) == 1) ++comments;
  EXPECT_EQ(comments, 2);
  int gate = 0, lap = 0;
  EXPECT_EQ(stream_scanf(stream, " startinggate: %d", &gate), 1);
  EXPECT_EQ(stream_scanf(stream, " firstlap: %d", &lap), 1);
  EXPECT_EQ(gate, 3);
  EXPECT_EQ(lap, 2);
  // Past the last line only whitespace is left, so the comment scan reaches the end of the input
  // and returns -1.
  EXPECT_EQ(stream_scanf(stream, " %1[#]%*[^\n]", hash), -1);
  stream_close(stream);
}

}  // namespace

namespace {

TEST(FileNames, OnlyPlainRelativeNamesPass) {
  // ".." is refused only as a whole path part: "a..b" passes. Absolute paths, backslashes, an
  // embedded zero (kept by the 3-byte std::string) and the empty name are refused.
  const std::pair<std::string, bool> cases[] = {
      {"hills/terrain.hf", true}, {"a..b/c", true},       {"..", false},
      {"../../x", false},         {"x/../../y", false},   {"x/..", false},
      {"/etc/x", false},          {"a\\b", false},        {std::string("a\0b", 3), false},
      {"", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(file_name_plain(name), plain) << name;
}

TEST_F(FilesTest, AnArchiveWithAClimbingMemberIsLeftOutWithAMessage) {
  LogCapture captured;
  write_file(scratch.data + "bad.saf", "2 ../../x/terrain.hf\n-\nhi");
  write_file(scratch.data + "good.saf", "2 y/terrain.hf\n-\nhi");
  // files_reset makes the index read the two archives written just above.
  files_reset();
  const std::vector<std::string>& names = file_list();
  // The climbing member keeps the whole of bad.saf out, while good.saf's member is listed once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "../../x/terrain.hf"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "y/terrain.hf"), 1);
  EXPECT_NE(captured.text().find("Damaged archive '" + scratch.data + "bad.saf' left out"),
            std::string::npos);
}

}  // namespace

namespace {

// The id of a process that has ended and been reaped.
pid_t gone_pid() {
  // The child exits at once, and waitpid reaps it, so its id no longer names a running process.
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  return child;
}

// New versions that a killed run left are removed at start-up; a live writer's,
// files of other names and folders are left alone.
TEST(LeftOvers, OnlyTheDeadWritersNewVersionsGo) {
  ScratchFolders folders;
  // The test process's parent is still alive, so its id stands for a writer that is still running.
  const std::string dead = std::to_string(gone_pid()), live = std::to_string(getppid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"demos/default.trdemo.new" + dead + "-0", true},
      {"rabbithill/lines_expert.new" + dead + "-12", true},
      {"a/b/c/results.txt.new" + dead + "-3", true},
      {"demos/default.trdemo.new" + live + "-0", false},  // still being written
      {"demos/default.trdemo", false},
      {"demos/race.new" + dead, false},             // no attempt number
      {"demos/race.new" + dead + "-0.trdemo", false},  // not the end of the name
      {"demos/renew" + dead + "-1", false},
      {"demos/x.new-1", false},
  };
  for (const auto& c : cases) write_file(folders.home + c.name, "bytes");
  // A folder whose name matches the pattern must survive.
  fs::create_directories(folders.home + "kept.new" + dead + "-0");
  // Only the three names that end in ".new", a dead id, "-" and a number are removed, and the call
  // returns that count.
  EXPECT_EQ(files_clean_up(folders.home.c_str()), 3);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folders.home + c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(folders.home + "kept.new" + dead + "-0"));
  // A null folder removes nothing and returns 0.
  EXPECT_EQ(files_clean_up(nullptr), 0);
}

// Past the file-size limit a write fails and says so; the program goes on and the
// old file stays whole.
TEST(LeftOvers, AFileSizeLimitIsAWriteError) {
  ScratchFolders folders;
  write_file(folders.home + "big.txt", "old");
  // The limit is set in a forked child, so only that process is held to it.
  pid_t child = fork();
  if (child == 0) {
    files_clean_up(folders.home.c_str());
    // Both the soft and the hard limit are 4096 bytes.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    Stream* out = stream_open("@big.txt", "wb");
    if (!out) _exit(2);
    std::string block(1024, 'x');
    // Sixteen writes of 1024 bytes go well past the limit.
    for (int i = 0; i < 16; ++i) stream_write(out, block.data(), block.size());
    // Exit 0 means the close reported the failure, 3 means it reported success, and 2 means the
    // open failed.
    _exit(stream_close(out) ? 3 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default. This check fails if
  // the child died of a signal instead of exiting.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(folders.home + "big.txt"), "old");
  size_t left = 0;
  // Every entry other than big.txt is counted, and none may remain.
  for (const auto& entry : fs::directory_iterator(folders.home)) left += entry.path().filename() != "big.txt";
  EXPECT_EQ(left, 0u) << "the failed new version is removed";
}

}  // namespace
