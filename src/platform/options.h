// Platform options: "[name:value]" pairs in the environment variable QELT_OPTIONS.
#pragma once

// The option's "yes"/"on" or "no"/"off" value; the default when the option is
// absent, or when its value is unrecognised (which is logged).
bool option_bool(const char* name, bool default_value);

// The option's decimal value (leading blanks and a sign allowed, trailing text
// ignored); the default when absent or when no digit can be read (logged).
int option_int(const char* name, int default_value);

// Forgets the options text, so the next lookup reads the environment again.
void options_reset();
