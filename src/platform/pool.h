// The string pool: one shared copy of each distinct text.
#pragma once

// The pooled copy of the text (the same pointer for equal texts).
const char* pool_string(const char* text);
