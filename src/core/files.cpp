// The file layer. Names that begin with "@" live in one name space over the
// folder list (home folder first, then the data folder) and the ".saf" archives
// found in those folders; other names are plain paths. An "@" name is looked up
// in the folders first, so a file written during the run is found at once; only
// when that fails is the file index searched, ignoring case, for the name or
// its ".gz" form. The index is built once: every file of every folder, sorted by
// name and then by source rank (folder index, then archive number), so for
// equal names the home folder beats the data folder, plain files beat archive
// members, and an archive whose own name sorts first beats later ones - which is
// why the shipped data lives in "zzzz.saf". A ".saf" archive is a text directory
// ("SIZE NAME" lines ending with a "-" line) followed by the members' bytes.
// Gzip files and ".gz" members are inflated on the fly, 16384 compressed bytes
// at a time, never reading past the member's own bytes. Positions and sizes are
// in bytes.
#include "core/files.h"

#include <dirent.h>    // directory walk
#include <fcntl.h>     // exclusive create of the file a write goes to
#include <sys/file.h>  // advisory lock of a track folder
#include <sys/stat.h>  // file status, mkdir
#include <unistd.h>    // fsync, unlink, process id
#include <csignal>     // a process still alive; the file-size limit signal
#include <zlib.h>      // raw inflate

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/folders.h"
#include "core/messages.h"
#include "platform/log.h"

namespace {

constexpr size_t kInflateBuffer = 16384;   // compressed bytes read at once, and inflated bytes held
constexpr long kMaxInflated = 1L << 29;    // bytes one gzip stream may inflate to; no data file comes near
constexpr size_t kMaxPath = 1024;          // paths (with their zero) we create folders for or add ".gz" to
constexpr size_t kMaxFolderPath = 511;     // an "@" name joined to a folder is cut to this
constexpr size_t kDirectoryLine = 1024;    // archive directory line buffer, with the zero
constexpr long kUnlimited = LONG_MAX;      // length of a plain file's stream
constexpr const char* kZlibVersion = "1.2.5";  // zlib only checks the major number

struct IndexEntry {
  std::string path;  // file on disk (for a member: the archive)
  std::string name;  // name relative to its folder, or the member name
  long offset = 0;   // where the data starts within path
  long size = 0;     // bytes of data
  int source = 0;    // rank: folder index, or archive number above all folder indexes
};

struct FileState {
  bool built = false;              // index and names are made
  std::vector<IndexEntry> index;   // sorted by name, then source
  std::vector<std::string> names;  // index names without repeats
  bool holding = false;            // written files wait for files_commit_replacements
  std::vector<std::pair<std::string, std::string>> held;  // (new version, file it replaces)
};

FileState files;

}  // namespace

struct Stream {
  struct Inflater {
    z_stream z{};                                  // next_in/avail_in also serve the header parser
    bool started = false;                          // inflateEnd is owed
    bool ended = false;                            // the deflate data is over (or broke)
    long left = 0;                                 // compressed bytes not yet read from the file
    std::array<unsigned char, kInflateBuffer> input;
    std::array<unsigned char, kInflateBuffer> output;
    size_t out_next = 0;                           // next inflated byte to hand out
    size_t out_end = 0;                            // inflated bytes in output
  };

  FILE* file = nullptr;
  long start = 0;              // offset of the data in the file
  long length = kUnlimited;    // file bytes that belong to the stream (compressed ones if compressed)
  long position = 0;           // bytes taken from the data so far
  int pushback = -1;           // a byte put back, or -1
  bool compressed = false;
  const char* text = nullptr;  // the data of a stream over text in memory
  bool failed = false;         // a write fell short
  std::string final_path;      // for a replacing write: the file the data is for
  std::string temp_path;       // and the file it goes to until the close
  std::unique_ptr<Inflater> inflater;
};

namespace {

// ---- file index ----

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string slashes_collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

void index_sort() {
  std::stable_sort(files.index.begin(), files.index.end(),
                   [](const IndexEntry& a, const IndexEntry& b) {
                     int order = a.name.compare(b.name);
                     return order != 0 ? order < 0 : a.source < b.source;
                   });
}

// A directory reached again through a link is skipped, so a link loop ends the walk.
using DirectoryId = std::pair<dev_t, ino_t>;

void index_walk(const std::string& directory, size_t folder_length, int source,
                std::vector<DirectoryId>* chain) {
  DIR* handle = opendir(directory.c_str());
  if (!handle) return;
  std::string parent = directory;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  while (dirent* entry = readdir(handle)) {
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
    std::string path = parent + "/" + entry->d_name;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      DirectoryId id{status.st_dev, status.st_ino};
      if (std::find(chain->begin(), chain->end(), id) != chain->end()) continue;
      chain->push_back(id);
      index_walk(path, folder_length, source, chain);
      chain->pop_back();
    } else {
      files.index.push_back({path, path.substr(folder_length), 0, status.st_size, source});
    }
  }
  closedir(handle);
}

// One directory line, line feed included; false when no line feed comes within
// the buffer (too long, or the end of the file), which spoils the archive.
bool archive_line(FILE* file, std::array<char, kDirectoryLine>* line, size_t* length) {
  size_t n = 0;
  while (n < line->size() - 1) {
    int c = getc(file);
    if (c == EOF) return false;
    (*line)[n++] = static_cast<char>(c);
    if (c == '\n') {
      *length = n;
      return true;
    }
  }
  return false;
}

// Appends the members of the directory to members; false (adding nothing) when
// the directory is spoiled.
bool archive_directory_read(FILE* file, const std::string& path, int number,
                            std::vector<IndexEntry>* members) {
  std::vector<IndexEntry> found;
  std::array<char, kDirectoryLine> line;
  long consumed = 0;
  bool complete = false;
  for (;;) {
    size_t length = 0;
    if (!archive_line(file, &line, &length)) break;
    consumed += static_cast<long>(length);
    if (!isdigit(static_cast<unsigned char>(line[0]))) {
      complete = length == 2 && line[0] == '-';
      break;
    }
    long size = 0;
    size_t end = 0;
    bool overflow = false;
    for (; isdigit(static_cast<unsigned char>(line[end])); ++end) {
      int digit = line[end] - '0';
      if (size > (LONG_MAX - digit) / 10) overflow = true;
      else size = size * 10 + digit;
    }
    if (overflow) break;
    // One separator after the number; the name runs up to the line feed.
    size_t name_begin = end + 1, name_end = length - 1;
    std::string_view name;
    if (name_begin < name_end) name = {line.data() + name_begin, name_end - name_begin};
    if (!name.empty() && !file_name_plain(name)) return false;
    found.push_back({path, slashes_collapse(name), 0, size, number});
  }
  if (!complete) return false;
  long offset = consumed;
  for (IndexEntry& member : found) {
    member.offset = offset;
    if (member.size > LONG_MAX - offset) return false;
    offset += member.size;
  }
  members->insert(members->end(), found.begin(), found.end());
  return true;
}

// Appends the archive's members to members; nothing when the directory is spoiled.
// A size too large for a file offset spoils it too, and so does a member name
// that would reach outside the data.
void archive_read(const std::string& path, int number, std::vector<IndexEntry>* members) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return;
  if (!archive_directory_read(file, path, number, members))
    post_messagef("Damaged archive '%.900s' left out", path.c_str());
  fclose(file);
}

void files_build() {
  if (files.built) return;
  files.built = true;
  for (int i = 0; i < folder_count(); ++i) {
    std::string root = folder(i);
    std::vector<DirectoryId> chain;
    struct stat status;
    if (stat(root.c_str(), &status) == 0) chain.push_back({status.st_dev, status.st_ino});
    index_walk(root, root.size(), i, &chain);
  }
  index_sort();

  std::vector<IndexEntry> members;
  int number = folder_count();
  for (const IndexEntry& entry : files.index) {
    const std::string& name = entry.name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".saf") != 0) continue;
    archive_read(entry.path, number++, &members);
  }
  files.index.insert(files.index.end(), members.begin(), members.end());
  index_sort();

  for (const IndexEntry& entry : files.index) {
    if (files.names.empty() || files.names.back() != entry.name) files.names.push_back(entry.name);
  }
}

// ---- compressed input ----

// Reads the next block of compressed bytes; false when none are left.
bool inflate_refill(Stream* stream) {
  Stream::Inflater& in = *stream->inflater;
  size_t want = std::min(kInflateBuffer, static_cast<size_t>(in.left));
  size_t got = want ? fread(in.input.data(), 1, want, stream->file) : 0;
  in.left -= static_cast<long>(got);
  in.z.next_in = in.input.data();
  in.z.avail_in = static_cast<uInt>(got);
  return got > 0;
}

int inflate_header_byte(Stream* stream) {
  z_stream& z = stream->inflater->z;
  if (z.avail_in == 0 && !inflate_refill(stream)) return -1;
  --z.avail_in;
  return *z.next_in++;
}

bool inflate_header_skip(Stream* stream, long count) {
  for (long i = 0; i < count; ++i) {
    if (inflate_header_byte(stream) < 0) return false;
  }
  return true;
}

bool inflate_header_skip_text(Stream* stream) {
  for (;;) {
    int c = inflate_header_byte(stream);
    if (c < 0) return false;
    if (c == 0) return true;
  }
}

// The gzip header (RFC 1952), leaving the deflate data in the input buffer.
bool gzip_header_read(Stream* stream) {
  constexpr int kFlagCheck = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16;
  if (inflate_header_byte(stream) != 0x1f || inflate_header_byte(stream) != 0x8b ||
      inflate_header_byte(stream) != 0x08)
    return false;
  int flags = inflate_header_byte(stream);
  if (flags < 0 || flags >= 32) return false;
  if (!inflate_header_skip(stream, 6)) return false;  // time, extra flags, operating system
  if (flags & kFlagExtra) {
    int low = inflate_header_byte(stream), high = inflate_header_byte(stream);
    if (low < 0 || high < 0 || !inflate_header_skip(stream, low | high << 8)) return false;
  }
  if ((flags & kFlagName) && !inflate_header_skip_text(stream)) return false;
  if ((flags & kFlagComment) && !inflate_header_skip_text(stream)) return false;
  if ((flags & kFlagCheck) && !inflate_header_skip(stream, 2)) return false;
  return true;
}

bool inflate_start(Stream* stream) {
  stream->inflater = std::make_unique<Stream::Inflater>();
  Stream::Inflater& in = *stream->inflater;
  in.left = stream->length;
  if (!gzip_header_read(stream)) return false;
  if (inflateInit2_(&in.z, -MAX_WBITS, kZlibVersion, sizeof(z_stream)) != Z_OK) return false;
  in.started = true;
  return true;
}

// Inflates the next bytes into the output buffer; false when the data has ended.
// A data error or truncated input ends the data; what was handed out stays.
bool inflate_fill(Stream* stream) {
  Stream::Inflater& in = *stream->inflater;
  while (!in.ended) {
    bool more_input = in.z.avail_in > 0 || inflate_refill(stream);
    in.z.next_out = in.output.data();
    in.z.avail_out = static_cast<uInt>(in.output.size());
    int result = inflate(&in.z, Z_NO_FLUSH);
    size_t produced = in.output.size() - in.z.avail_out;
    if (result != Z_OK || (produced == 0 && !more_input)) in.ended = true;
    // A deflate bomb ends here as if the data were over.
    if (stream->position + static_cast<long>(produced) > kMaxInflated) {
      in.ended = true;
      produced = 0;
    }
    if (produced > 0) {
      in.out_next = 0;
      in.out_end = produced;
      return true;
    }
  }
  return false;
}

// ---- opening ----

bool mode_only_reads(const char* mode) { return strchr(mode, 'r') && !strchr(mode, '+'); }

Stream* stream_make(FILE* file, long start, long length, bool compressed) {
  auto stream = std::make_unique<Stream>();
  stream->file = file;
  stream->start = start;
  stream->length = length;
  stream->compressed = compressed;
  if (compressed && !inflate_start(stream.get())) {
    stream_close(stream.release());
    return nullptr;
  }
  return stream.release();
}

bool mode_replaces(const char* mode) { return mode[0] == 'w' && !strchr(mode, '+'); }

// The new data goes to a file of its own beside the old one: same folder, so the
// rename at the close is atomic; created exclusively, so two writers never share it.
Stream* stream_open_replacing(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path + ".new" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
      close(fd);
      unlink(temp.c_str());
      return nullptr;
    }
    Stream* stream = stream_make(file, 0, kUnlimited, false);
    stream->final_path = path;
    stream->temp_path = std::move(temp);
    return stream;
  }
  return nullptr;
}

Stream* stream_open_path(const std::string& path, const char* mode) {
  bool only_reads = mode_only_reads(mode);
  if (!only_reads && path.size() + 1 <= kMaxPath) folders_create_along(path);
  if (mode_replaces(mode)) return stream_open_replacing(path);
  if (FILE* file = fopen(path.c_str(), mode)) return stream_make(file, 0, kUnlimited, false);
  if (!only_reads || path.size() + 4 > kMaxPath) return nullptr;
  FILE* file = fopen((path + ".gz").c_str(), mode);
  return file ? stream_make(file, 0, kUnlimited, true) : nullptr;
}

Stream* stream_open_entry(const IndexEntry& entry, bool compressed) {
  FILE* file = fopen(entry.path.c_str(), "rb");
  if (!file) return nullptr;
  if (fseek(file, entry.offset, SEEK_SET) != 0) {
    fclose(file);
    return nullptr;
  }
  return stream_make(file, entry.offset, entry.size, compressed);
}

// The next byte of the data, past the push-back, or -1.
int stream_take(Stream* stream) {
  if (stream->compressed) {
    Stream::Inflater& in = *stream->inflater;
    if (in.out_next == in.out_end && !inflate_fill(stream)) return -1;
    ++stream->position;
    return in.output[in.out_next++];
  }
  if (stream->position >= stream->length) return -1;
  if (stream->text) return static_cast<unsigned char>(stream->text[stream->position++]);
  int c = getc(stream->file);
  if (c == EOF) return -1;
  ++stream->position;
  return c;
}

std::string path_in_home(const char* name) {
  if (name[0] != '@') return name;
  const char* home = home_folder();
  if (!home) return "";
  return (std::string(home) + (name + 1)).substr(0, kMaxFolderPath);
}

}  // namespace

Stream* stream_open(const char* name, const char* mode) {
  files_build();
  if (name[0] != '@') return stream_open_path(name, mode);
  std::string_view rest(name + 1);
  for (int i = 0; i < folder_count(); ++i) {
    std::string path = (std::string(folder(i)) + std::string(rest)).substr(0, kMaxFolderPath);
    if (Stream* stream = stream_open_path(path, mode)) return stream;
  }
  if (!mode_only_reads(mode)) return nullptr;
  for (const IndexEntry& entry : files.index) {
    std::string_view entry_name(entry.name);
    if (same_ignoring_case(entry_name, rest)) return stream_open_entry(entry, false);
    if (entry_name.size() == rest.size() + 3 &&
        same_ignoring_case(entry_name.substr(0, rest.size()), rest) &&
        same_ignoring_case(entry_name.substr(rest.size()), ".gz"))
      return stream_open_entry(entry, true);
  }
  return nullptr;
}


namespace {

// Closes the file; true when every write reached it.
bool stream_release(Stream* stream) {
  if (stream->inflater && stream->inflater->started) inflateEnd(&stream->inflater->z);
  bool written = !stream->failed;
  if (stream->file) {
    written = fflush(stream->file) == 0 && !ferror(stream->file) && written;
    if (!stream->temp_path.empty()) written = fsync(fileno(stream->file)) == 0 && written;
    written = fclose(stream->file) == 0 && written;
  }
  return written;
}

}  // namespace

Stream* stream_open_text(const char* text) {
  auto* stream = new Stream;
  stream->text = text;
  stream->length = static_cast<long>(strlen(text));
  return stream;
}

bool stream_close(Stream* stream) {
  if (!stream) return false;
  bool written = stream_release(stream);
  if (!stream->temp_path.empty()) {
    if (written && files.holding)
      files.held.emplace_back(stream->temp_path, stream->final_path);
    else
      written = written && rename(stream->temp_path.c_str(), stream->final_path.c_str()) == 0;
    if (!written) unlink(stream->temp_path.c_str());
  }
  delete stream;
  return written;
}

bool stream_close_reported(Stream* stream, const char* file) {
  if (stream_close(stream)) return true;
  post_messagef("Can't write '%s'", file);
  return false;
}

void files_hold_replacements() { files.holding = true; }

bool files_commit_replacements() {
  // Every new version is whole on disk already; renames within a folder do not
  // run out of space, so the group goes in together.
  bool renamed = true;
  for (const auto& [temp, final_path] : files.held) {
    if (rename(temp.c_str(), final_path.c_str()) != 0) {
      unlink(temp.c_str());
      renamed = false;
    }
  }
  files.held.clear();
  files.holding = false;
  return renamed;
}

void files_discard_replacements() {
  for (const auto& held : files.held) unlink(held.first.c_str());
  files.held.clear();
  files.holding = false;
}

namespace {

constexpr int kCleanUpDepth = 8;  // folders below the home folder walked for leftovers

// "NAME.new<pid>-<n>" with both numbers whole: the process id, or 0.
long leftover_pid(const char* name) {
  const char* mark = std::strstr(name, ".new");
  if (!mark || mark == name) return 0;
  for (const char* next; (next = std::strstr(mark + 1, ".new"));) mark = next;
  const char* p = mark + 4;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  char* end;
  long pid = std::strtol(p, &end, 10);
  if (*end != '-' || !std::isdigit(static_cast<unsigned char>(end[1]))) return 0;
  for (p = end + 1; std::isdigit(static_cast<unsigned char>(*p)); ++p) {}
  return *p == '\0' ? pid : 0;
}

bool process_alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

int leftovers_remove(const std::string& folder, int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string path = folder + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      if (depth > 0) removed += leftovers_remove(path + "/", depth - 1);
      continue;
    }
    long pid = leftover_pid(name);
    if (!S_ISREG(status.st_mode) || pid <= 0 || pid == getpid() || process_alive(pid)) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace

int files_clean_up(const char* folder) {
  signal(SIGXFSZ, SIG_IGN);
  if (!folder || !*folder) return 0;
  std::string root = folder;
  if (root.back() != '/') root += '/';
  return leftovers_remove(root, kCleanUpDepth);
}

void files_left_over_report(const char* home) {
  if (int removed = files_clean_up(home))
    log("Removed %d unfinished files that killed runs left behind\n", removed);
}

void stream_abandon(Stream* stream) {
  if (!stream) return;
  stream_release(stream);
  if (!stream->temp_path.empty()) unlink(stream->temp_path.c_str());
  delete stream;
}

int stream_getc(Stream* stream) {
  if (stream->pushback >= 0) {
    int c = stream->pushback;
    stream->pushback = -1;
    return c;
  }
  return stream_take(stream);
}

void stream_ungetc(Stream* stream, int c) {
  if (c >= 0) stream->pushback = c & 0xff;
}

char* stream_gets(Stream* stream, char* buffer, int n) {
  if (n <= 0) return nullptr;
  int stored = 0;
  while (stored < n - 1) {
    int c = stream_getc(stream);
    if (c < 0) {
      if (stored == 0) return nullptr;
      break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[stored] = 0;
  return buffer;
}

size_t stream_read(Stream* stream, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t copied = 0;
  if (count > 0 && stream->pushback >= 0) {
    out[copied++] = static_cast<unsigned char>(stream->pushback);
    stream->pushback = -1;
  }
  if (stream->compressed) {
    Stream::Inflater& in = *stream->inflater;
    while (copied < count) {
      if (in.out_next == in.out_end && !inflate_fill(stream)) break;
      size_t part = std::min(count - copied, in.out_end - in.out_next);
      memcpy(out + copied, in.output.data() + in.out_next, part);
      in.out_next += part;
      copied += part;
      stream->position += static_cast<long>(part);
    }
    return copied;
  }
  size_t want = std::min(count - copied, static_cast<size_t>(stream->length - stream->position));
  size_t got = 0;
  if (stream->text) memcpy(out + copied, stream->text + stream->position, got = want);
  else if (want) got = fread(out + copied, 1, want, stream->file);
  stream->position += static_cast<long>(got);
  return copied + got;
}

int stream_putc(Stream* stream, int c) {
  if (stream->compressed) return EOF;
  int put = putc(c, stream->file);
  if (put == EOF) stream->failed = true;
  return put;
}

int stream_puts(Stream* stream, const char* text) {
  if (stream->compressed) return EOF;
  int put = fputs(text, stream->file);
  if (put == EOF) stream->failed = true;
  return put;
}

size_t stream_write(Stream* stream, const void* data, size_t count) {
  if (stream->compressed) return 0;
  size_t put = fwrite(data, 1, count, stream->file);
  if (put < count) stream->failed = true;
  return put;
}

int stream_printf(Stream* stream, const char* format, ...) {
  if (stream->compressed) return -1;
  va_list values;
  va_start(values, format);
  int written = vfprintf(stream->file, format, values);
  va_end(values);
  if (written < 0) stream->failed = true;
  return written;
}

bool stream_seek(Stream* stream, long position) {
  if (stream->compressed || position < 0 || position >= stream->length) return false;
  if (!stream->text && fseek(stream->file, stream->start + position, SEEK_SET) != 0) return false;
  stream->position = position;
  stream->pushback = -1;
  return true;
}

void stream_flush(Stream* stream) {
  if (fflush(stream->file) != 0) stream->failed = true;
}

bool file_name_plain(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

int folder_lock(const char* name, bool* held_elsewhere) {
  *held_elsewhere = false;
  files_build();
  std::string_view rest(name[0] == '@' ? name + 1 : name);
  for (int i = 0; i < folder_count(); ++i) {
    std::string path = (std::string(folder(i)) + std::string(rest)).substr(0, kMaxFolderPath) + "/editlock";
    folders_create_along(path);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
    *held_elsewhere = true;
    return -1;
  }
  return -1;
}

void folder_unlock(int handle) {
  if (handle >= 0) close(handle);
}

bool file_rename(const char* old_name, const char* new_name) {
  files_build();
  return rename(path_in_home(old_name).c_str(), path_in_home(new_name).c_str()) == 0;
}

const std::vector<std::string>& file_list() {
  files_build();
  return files.names;
}

void files_reset() {
  files_discard_replacements();
  files = FileState{};
}
