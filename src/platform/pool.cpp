// The string pool keeps one copy of each distinct text, so binding names and
// rider texts can be compared and kept by pointer. The copies live for the whole
// run: a pooled pointer is never freed. The list is kept in ascending byte order
// and searched by halving.

#include "platform/pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct PoolState {
  std::vector<const char*> texts;  // the copies, ascending by strcmp
};

PoolState pool;

}  // namespace

const char* pool_string(const char* text) {
  auto at = std::lower_bound(pool.texts.begin(), pool.texts.end(), text,
                             [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  if (at != pool.texts.end() && strcmp(*at, text) == 0) return *at;
  const char* copy = strdup(text);
  if (!copy) return nullptr;
  try {
    pool.texts.insert(at, copy);
  } catch (const std::bad_alloc&) {
    free(const_cast<char*>(copy));
    return nullptr;
  }
  return copy;
}
