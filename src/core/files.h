// The file layer: one name space over the home and data folders and the ".saf"
// archives in them, with gzip files inflated on the fly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Stream;

// Opens a file. Names beginning with "@" are searched along the folder list and
// then (reading only) in the archive index, ignoring case; other names are plain
// paths. Returns nullptr on failure, printing nothing. A "w" mode without "+"
// writes to a new file beside the named one, which replaces it only when the
// stream closes with every write done, so a crash or a full disk leaves the old
// file whole.
Stream* stream_open(const char* name, const char* mode);

// A read-only stream over text in memory, which must outlive it.
Stream* stream_open_text(const char* text);

// Releases the stream and its file. For a written stream, false when a write,
// the flush or the replacement failed; the old file then stays as it was.
bool stream_close(Stream* stream);

// From now on a written stream that closes whole keeps its new version beside
// the old file instead of replacing it, so a group of files (a track's save) is
// replaced together or not at all.
void files_hold_replacements();

// Replaces every held file with its new version and stops holding. False when a
// rename failed (that file keeps its old version).
bool files_commit_replacements();

// Deletes every held new version, leaving the old files, and stops holding.
void files_discard_replacements();

// stream_close for a written file, posting "Can't write '<file>'" when it fails.
bool stream_close_reported(Stream* stream, const char* file);

// Releases a written stream without replacing the old file.
void stream_abandon(Stream* stream);

// Deletes the new versions that runs killed while writing left behind
// ("NAME.new<pid>-<n>" of a process that is gone) in a folder and the folders
// below it; returns how many. Also makes a write beyond the file-size limit fail
// with an error instead of ending the program.
int files_clean_up(const char* folder);

// files_clean_up on the home folder at start-up, logging what it removed.
void files_left_over_report(const char* home);

// The next byte 0..255, or -1 at the end.
int stream_getc(Stream* stream);

// Reads up to and including a line feed, or until n - 1 bytes are stored, and
// ends the text with a zero byte. Returns the buffer, or nullptr when the stream
// was already at its end.
char* stream_gets(Stream* stream, char* buffer, int n);

// Puts one byte (0..255) back so the next read returns it; at most one is held,
// and a second call replaces the first. Does nothing for -1.
void stream_ungetc(Stream* stream, int c);

// Copies up to count bytes; returns the number copied (fewer at the end).
size_t stream_read(Stream* stream, void* buffer, size_t count);

// Writes return what the underlying write returns (EOF or a short count on failure).
int stream_putc(Stream* stream, int c);
int stream_puts(Stream* stream, const char* text);
size_t stream_write(Stream* stream, const void* data, size_t count);
// Formatted write; returns the number of characters written.
int stream_printf(Stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formatted read in the manner of scanf. Returns the number of values stored, or
// -1 when a literal does not match or the data ended before the first value.
int stream_scanf(Stream* stream, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// The same reader over text in memory. Unlike the C library's, it never yields
// "nan", "inf" or a hexadecimal float, and a number beyond its destination's
// range stops the read, so values read from files and options are finite and
// never wrapped.
int text_scanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// Moves an uncompressed stream to a position below its length; false otherwise.
bool stream_seek(Stream* stream, long position);

void stream_flush(Stream* stream);

// True when a name taken from a file is a plain relative data name: not empty,
// no ".." part, not absolute, no backslash and no zero byte.
bool file_name_plain(std::string_view name);

// Renames a file; "@" names mean the home folder. True on success.
bool file_rename(const char* old_name, const char* new_name);

// The sorted names of every file in the folders and archives, without duplicates.
const std::vector<std::string>& file_list();

// Takes the lock that keeps two editors off one track folder ("@name"): a lock
// file in the first folder that can hold one. The handle, or -1: then
// `held_elsewhere` tells whether another process has it (rather than no folder
// taking the file).
int folder_lock(const char* name, bool* held_elsewhere);
void folder_unlock(int handle);

// Forgets the file index, so the next use builds it again (tests).
void files_reset();
