// The formatted reader over a stream, in the manner of scanf. Text data files are
// read with it, and their readers test for keywords by the result: a literal in
// the format that does not match the data gives -1 at once, even after values
// were stored, so "startinggate:" either matches (0) or not (-1). A conversion
// that finds no characters of its kind ends the call with the count stored so
// far; one that meets the end of the data gives that count, or -1 when it is 0.
// One character of look-ahead is enough: the stream holds it as its push-back.
// Widths count every character a field takes, sign and "0x" prefix included.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <limits>

#include "core/files.h"

namespace {

constexpr long kNoWidth = 1000000;   // a field without a width takes at most this
constexpr int kWidthReached = -2;    // a field's width is used up; nothing was read
constexpr long kMaxExponent = 100000;  // decimal exponents saturate here, far past any long double

struct Scan {
  Stream* stream;
  long taken = 0;  // characters taken from the data since the call began, for "%n"
};

int scan_next(Scan* scan) {
  int c = stream_getc(scan->stream);
  if (c >= 0) ++scan->taken;
  return c;
}

void scan_back(Scan* scan, int c) {
  if (c < 0) return;
  stream_ungetc(scan->stream, c);
  --scan->taken;
}

// Skips whitespace; false when the data ended.
bool scan_skip_space(Scan* scan) {
  int c;
  do c = scan_next(scan);
  while (c >= 0 && isspace(c));
  scan_back(scan, c);
  return c >= 0;
}

// The characters of one field, counted against its width.
struct Field {
  Scan* scan;
  long width;
  long used = 0;
  // Takes the current character into the field; returns the next one, -1 at the
  // end of the data, or kWidthReached (without reading) when the field is full.
  int advance() { return ++used >= width ? kWidthReached : scan_next(scan); }
};

enum class Outcome { kDone, kFail, kEnd };

// Takes an optional sign at the start of a number field; returns the character after it.
int field_sign(Field* field, bool* negative) {
  int c = scan_next(field->scan);
  if (c == '+' || c == '-') {
    *negative = c == '-';
    c = field->advance();
  }
  return c;
}

// Integer and float sizes: "hh", "h", none, "l", "ll", and "L" or "q".
enum class Size { kChar, kShort, kPlain, kLong, kLongLong, kLongDouble };

int digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The digits of an integer field: its magnitude (saturated at the largest
// unsigned long long) and sign.
struct Integer {
  unsigned long long magnitude = 0;
  bool negative = false;
};

Outcome scan_integer(Scan* scan, long width, int base, bool prefixed, Integer* value) {
  if (!scan_skip_space(scan)) return Outcome::kEnd;
  Field field{scan, width};
  bool negative = false;
  int c = field_sign(&field, &negative);
  bool digits = false;
  unsigned long long number = 0;
  if (prefixed) {
    base = 10;
    if (c == '0') {
      digits = true;
      base = 8;
      c = field.advance();
      if (c == 'x' || c == 'X') {
        base = 16;
        c = field.advance();
      }
    }
  }
  constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
  for (; c >= 0 && digit_value(c) < base; c = field.advance()) {
    auto digit = static_cast<unsigned>(digit_value(c));
    number = number > (kMax - digit) / static_cast<unsigned>(base) ? kMax : number * base + digit;
    digits = true;
  }
  scan_back(scan, c);
  if (!digits) return c == -1 ? Outcome::kEnd : Outcome::kFail;
  *value = {number, negative};
  return Outcome::kDone;
}

// The bits of an integer destination.
int size_bits(Size size) {
  switch (size) {
    case Size::kChar: return 8;
    case Size::kShort: return 16;
    case Size::kPlain: return 32;
    case Size::kLong: return static_cast<int>(8 * sizeof(long));
    default: return 64;
  }
}

// A "%d" or "%i" value must lie in its destination's signed range; "%u", "%x" and
// "%o" take up to its unsigned maximum, a minus sign negating it modulo the size,
// as C's readers do. A number past that would be stored wrapped into something
// small and plausible, so it stops the read like a mismatch.
bool integer_fits(Size size, bool is_signed, Integer value) {
  int bits = size_bits(size);
  unsigned long long unsigned_max = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
  if (!is_signed) return value.magnitude <= unsigned_max;
  unsigned long long positive_max = unsigned_max >> 1;
  return value.magnitude <= positive_max + (value.negative ? 1 : 0);
}

// Digits past what a long double holds only move the decimal point.
Outcome scan_float(Scan* scan, long width, long double* value) {
  constexpr long double kMantissaLimit = 1e30L;
  if (!scan_skip_space(scan)) return Outcome::kEnd;
  Field field{scan, width};
  bool negative = false;
  int c = field_sign(&field, &negative);
  long double mantissa = 0;
  long scale = 0;
  bool digits = false;
  for (; c >= '0' && c <= '9'; c = field.advance()) {
    digits = true;
    if (mantissa < kMantissaLimit) mantissa = mantissa * 10 + (c - '0');
    else ++scale;
  }
  if (c == '.') {
    for (c = field.advance(); c >= '0' && c <= '9'; c = field.advance()) {
      digits = true;
      if (mantissa < kMantissaLimit) {
        mantissa = mantissa * 10 + (c - '0');
        --scale;
      }
    }
  }
  if (!digits) {
    scan_back(scan, c);
    return c == -1 ? Outcome::kEnd : Outcome::kFail;
  }
  if (c == 'e' || c == 'E') {
    c = field.advance();
    bool exponent_negative = false;
    if (c == '+' || c == '-') {
      exponent_negative = c == '-';
      c = field.advance();
    }
    long exponent = 0;
    for (; c >= '0' && c <= '9'; c = field.advance()) {
      exponent = std::min(exponent * 10 + (c - '0'), kMaxExponent);
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  scan_back(scan, c);
  long double result = 0;
  if (mantissa != 0) {
    result = scale >= 0 ? mantissa * powl(10.0L, static_cast<long double>(scale))
                        : mantissa / powl(10.0L, static_cast<long double>(-scale));
  }
  *value = negative ? -result : result;
  return Outcome::kDone;
}

// Stores a run of non-whitespace characters and a zero (when out is given).
Outcome scan_word(Scan* scan, long width, char* out) {
  if (!scan_skip_space(scan)) return Outcome::kEnd;
  Field field{scan, width};
  long stored = 0;
  int c = scan_next(scan);
  for (; c >= 0 && !isspace(c); c = field.advance()) {
    if (out) out[stored++] = static_cast<char>(c);
  }
  scan_back(scan, c);
  if (out) out[stored] = 0;
  return Outcome::kDone;
}

Outcome scan_chars(Scan* scan, long count, char* out) {
  for (long i = 0; i < count; ++i) {
    int c = scan_next(scan);
    if (c < 0) return Outcome::kEnd;
    if (out) out[i] = static_cast<char>(c);
  }
  return Outcome::kDone;
}

// Reads a scan set from the format after its "["; returns the format after the
// closing "]", or nullptr when there is none. A "]" right after "[" or "[^" is a
// member; a "-" between two characters is a range, elsewhere itself.
const char* scan_set_parse(const char* format, bool member[256]) {
  bool complement = *format == '^';
  if (complement) ++format;
  for (int i = 0; i < 256; ++i) member[i] = false;
  if (*format == ']') member[static_cast<unsigned char>(*format++)] = true;
  while (*format && *format != ']') {
    auto low = static_cast<unsigned char>(format[0]);
    if (format[1] == '-' && format[2] && format[2] != ']' &&
        low <= static_cast<unsigned char>(format[2])) {
      for (int c = low; c <= static_cast<unsigned char>(format[2]); ++c) member[c] = true;
      format += 3;
    } else {
      member[low] = true;
      ++format;
    }
  }
  if (!*format) return nullptr;
  if (complement) {
    for (int i = 0; i < 256; ++i) member[i] = !member[i];
  }
  return format + 1;
}

Outcome scan_set(Scan* scan, long width, const bool member[256], char* out) {
  Field field{scan, width};
  long stored = 0;
  int c = scan_next(scan);
  if (c < 0) return Outcome::kEnd;
  for (; c >= 0 && member[c]; c = field.advance()) {
    if (out) out[stored++] = static_cast<char>(c);
  }
  scan_back(scan, c);
  if (field.used == 0) return Outcome::kFail;
  if (out) out[stored] = 0;
  return Outcome::kDone;
}

void store_integer(va_list* values, Size size, unsigned long long value) {
  switch (size) {
    case Size::kChar: *va_arg(*values, signed char*) = static_cast<signed char>(value); break;
    case Size::kShort: *va_arg(*values, short*) = static_cast<short>(value); break;
    case Size::kPlain: *va_arg(*values, int*) = static_cast<int>(value); break;
    case Size::kLong: *va_arg(*values, long*) = static_cast<long>(value); break;
    case Size::kLongLong:
    case Size::kLongDouble: *va_arg(*values, long long*) = static_cast<long long>(value); break;
  }
}

bool float_fits(Size size, long double value) {
  switch (size) {
    case Size::kLong: return std::fabs(value) <= std::numeric_limits<double>::max();
    case Size::kLongLong:
    case Size::kLongDouble: return std::isfinite(value);
    default: return std::fabs(value) <= std::numeric_limits<float>::max();
  }
}

void store_float(va_list* values, Size size, long double value) {
  switch (size) {
    case Size::kLong: *va_arg(*values, double*) = static_cast<double>(value); break;
    case Size::kLongLong:
    case Size::kLongDouble: *va_arg(*values, long double*) = value; break;
    default: *va_arg(*values, float*) = static_cast<float>(value); break;
  }
}

Size size_parse(const char** format) {
  const char* p = *format;
  Size size = Size::kPlain;
  if (*p == 'h') {
    size = p[1] == 'h' ? Size::kChar : Size::kShort;
    p += p[1] == 'h' ? 2 : 1;
  } else if (*p == 'l') {
    size = p[1] == 'l' ? Size::kLongLong : Size::kLong;
    p += p[1] == 'l' ? 2 : 1;
  } else if (*p == 'L' || *p == 'q') {
    size = Size::kLongDouble;
    ++p;
  }
  *format = p;
  return size;
}

int stream_vscanf(Stream* stream, const char* format, va_list* values) {
  Scan scan{stream};
  int stored = 0;
  while (*format) {
    auto f = static_cast<unsigned char>(*format);
    if (isspace(f)) {
      scan_skip_space(&scan);
      ++format;
      continue;
    }
    if (f != '%') {
      int c = scan_next(&scan);
      if (c != f) {
        scan_back(&scan, c);
        return -1;
      }
      ++format;
      continue;
    }
    ++format;
    bool keep = *format != '*';
    if (!keep) ++format;
    long width = 0;
    for (; isdigit(static_cast<unsigned char>(*format)); ++format) {
      width = std::min(width * 10 + (*format - '0'), kNoWidth);
    }
    Size size = size_parse(&format);
    char conversion = *format;
    if (!conversion) return stored;
    ++format;
    long field_width = width > 0 ? width : kNoWidth;
    Outcome outcome = Outcome::kFail;
    switch (conversion) {
      case '%': {
        int c = scan_next(&scan);
        outcome = c == '%' ? Outcome::kDone : c < 0 ? Outcome::kEnd : Outcome::kFail;
        if (outcome == Outcome::kFail) scan_back(&scan, c);
        if (outcome == Outcome::kDone) continue;
        break;
      }
      case 'd': case 'u': case 'i': case 'o': case 'x': case 'X': {
        int base = conversion == 'o' ? 8 : conversion == 'x' || conversion == 'X' ? 16 : 10;
        Integer value;
        outcome = scan_integer(&scan, field_width, base, conversion == 'i', &value);
        if (outcome == Outcome::kDone &&
            !integer_fits(size, conversion == 'd' || conversion == 'i', value))
          outcome = Outcome::kFail;
        if (outcome == Outcome::kDone && keep)
          store_integer(values, size, value.negative ? 0 - value.magnitude : value.magnitude);
        break;
      }
      case 'f': case 'e': case 'g': case 'E': case 'G': {
        long double value = 0;
        outcome = scan_float(&scan, field_width, &value);
        // A number past the target's range would be stored as infinity; no file
        // means that, so it stops the read like a mismatch.
        if (outcome == Outcome::kDone && !float_fits(size, value)) outcome = Outcome::kFail;
        if (outcome == Outcome::kDone && keep) store_float(values, size, value);
        break;
      }
      case 's':
        outcome = scan_word(&scan, field_width, keep ? va_arg(*values, char*) : nullptr);
        break;
      case 'c':
        outcome = scan_chars(&scan, width > 0 ? width : 1, keep ? va_arg(*values, char*) : nullptr);
        break;
      case '[': {
        bool member[256];
        format = scan_set_parse(format, member);
        if (!format) return stored;
        outcome = scan_set(&scan, field_width, member, keep ? va_arg(*values, char*) : nullptr);
        break;
      }
      case 'n':
        if (keep) store_integer(values, size, static_cast<unsigned long long>(scan.taken));
        continue;
      default:
        return stored;
    }
    if (outcome == Outcome::kFail) return stored;
    if (outcome == Outcome::kEnd) return stored > 0 ? stored : -1;
    if (keep) ++stored;
  }
  return stored;
}

}  // namespace

int stream_scanf(Stream* stream, const char* format, ...) {
  va_list values;
  va_start(values, format);
  int stored = stream_vscanf(stream, format, &values);
  va_end(values);
  return stored;
}

int text_scanf(const char* text, const char* format, ...) {
  Stream* stream = stream_open_text(text);
  va_list values;
  va_start(values, format);
  int stored = stream_vscanf(stream, format, &values);
  va_end(values);
  stream_close(stream);
  return stored;
}
