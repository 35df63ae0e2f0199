// The racing-line tables of the loaded track. They are made when the timing
// gates are read, one table per timed gate entry, and freed with the track.

#include "race/lines.h"

#include <cstddef>

namespace {
LineTables lines;
}

LineTables& line_tables() { return lines; }

void line_tables_allocate(int count) {
  lines.tables.assign(static_cast<size_t>(count), LineTable{});
  lines.plan.assign(static_cast<size_t>(count), {0, 0, 0});
  lines.serial_counter = 0;
}

void line_tables_free() { lines = LineTables{}; }
