#include "game/startup.h"

// The digest of the "zzzz.saf" this build generated, made during the build.
extern const char kBuiltinDataDigest[];

int main(int argc, char** argv) { return startup_run(argc, argv, kBuiltinDataDigest); }
