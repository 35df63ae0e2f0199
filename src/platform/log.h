// The log: one text file, every line stamped with the clock.
#pragma once

#include <string>

#include "platform/clock.h"

// Writes one formatted message to the log (the caller supplies the line end).
// The first message may be the instruction "QELT_LOGFILE=<name>", which names
// the file when the environment variable QELT_LOGFILE is unset; it is not written.
// Shares its name with the math function; the overloads never meet (text vs number).
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "Error: <text>\n" and keeps the text as the last error text.
void log_error(const char* text);

// The last text given to log_error, "Unknown" before the first.
const char* last_error();

// The prefix "[h:mm:ss.hh] " stamped on a log line written at the clock time.
std::string log_stamp(ClockTime time);

// Closes the log file and forgets the set-up and the last error text, so the
// next message sets the log up again.
void log_reset();
