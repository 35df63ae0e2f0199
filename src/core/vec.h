// The small vector helpers the program shares: three floats as an array, or a
// float[3] in place. Each is the plain expression, evaluated left to right, so
// results are the same wherever they are used.
#pragma once

#include <array>
#include <cmath>

using Float3 = std::array<float, 3>;

inline Float3 to_float3(const float p[3]) { return {p[0], p[1], p[2]}; }
inline Float3 operator+(const Float3& a, const Float3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Float3 operator-(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Float3 operator*(const Float3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Float3& a) { return std::sqrt(dot(a, a)); }
inline Float3 cross(const Float3& a, const Float3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The vector scaled to length 1; a zero vector stays as it is.
inline Float3 unit(const Float3& a) {
  float n = length(a);
  return n > 0 ? a * (1 / n) : a;
}

inline float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
// Scales v to length 1 in place; a zero vector stays as it is.
inline void normalise3(float v[3]) {
  float n = length3(v);
  if (n > 0)
    for (int i = 0; i < 3; ++i) v[i] /= n;
}
