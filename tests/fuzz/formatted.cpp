// The formatted reader: the first byte chooses a format that is applied again and
// again to the rest of the input until it stops matching.
#include "core/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_put("fuzz", data + 1, size - 1);
  Stream* in = stream_open("@fuzz", "rb");
  if (!in) return 0;
  int i1, i2;
  float f1, f2, f3;
  long l1;
  char word[64], c;
  for (int k = 0; k < 1000; ++k) {
    int got;
    switch (data[0] % 8) {
      case 0: got = stream_scanf(in, "%d", &i1); break;
      case 1: got = stream_scanf(in, "%f", &f1); break;
      case 2: got = stream_scanf(in, "%63s", word); break;
      case 3: got = stream_scanf(in, " [ %f %f %f ]", &f1, &f2, &f3); break;
      case 4: got = stream_scanf(in, "%63s %d %f", word, &i1, &f1); break;
      case 5: got = stream_scanf(in, "%c", &c); break;
      case 6: got = stream_scanf(in, "%ld %d", &l1, &i2); break;
      default: got = stream_scanf(in, "x%dy%f\n", &i1, &f1); break;
    }
    if (got <= 0) break;
  }
  stream_close(in);
  return 0;
}
