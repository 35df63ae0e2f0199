// Courses from pieces. A course is walked piece by piece like a turtle: a
// straight moves the heading's way, an arc turns at a fixed radius. The loop's
// turns add up to a full turn and the walk must come back to where it began.
// The start chute is walked the same way and then laid so that it ends on the
// loop's merge point, tangent to it. Both are sampled about every foot with
// their width, berm and mound heights, and must keep clear of each other and
// of the world's edges.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "track_model.h"

namespace trackgen {

namespace {

constexpr double kSeparation = 14;    // feet of ground between neighbouring course parts
constexpr double kWorldMargin = 60;   // feet between the course's edge and the world's
constexpr double kWidthBlend = 20;    // feet over which width changes between pieces are eased
constexpr double kBermBlend = 25;     // feet over which a berm builds and fades

struct Pose {
  double x = 0, z = 0, heading = 0;
};

double radians(double degrees) { return degrees * kPi / 180; }

double piece_length(const Piece& p) {
  return p.radius > 0 ? p.radius * std::fabs(radians(p.turn)) : p.length;
}

double piece_curvature(const Piece& p) {
  return p.radius > 0 ? (p.turn > 0 ? 1 : -1) / p.radius : 0;
}

// The pose a distance u into a piece that starts at `from`.
Pose piece_walk(const Piece& p, const Pose& from, double u) {
  double k = piece_curvature(p);
  Pose to;
  if (k == 0) {
    to.x = from.x - std::sin(from.heading) * u;
    to.z = from.z - std::cos(from.heading) * u;
    to.heading = from.heading;
    return to;
  }
  to.heading = from.heading + k * u;
  to.x = from.x + (std::cos(to.heading) - std::cos(from.heading)) / k;
  to.z = from.z - (std::sin(to.heading) - std::sin(from.heading)) / k;
  return to;
}

Pose pieces_end(const std::vector<Piece>& pieces, Pose pose) {
  for (const Piece& p : pieces) pose = piece_walk(p, pose, piece_length(p));
  return pose;
}

// The loop turns once round and its walk ends where it began.
bool loop_closes(const std::vector<Piece>& pieces, const Pose& start, const std::string& name) {
  double total = 0;
  for (const Piece& p : pieces) total += p.radius > 0 ? p.turn : 0;
  Pose end = pieces_end(pieces, start);
  double miss = std::hypot(end.x - start.x, end.z - start.z);
  if (std::fabs(std::fabs(total) - 360) < 1e-6 && miss < 0.5) return true;
  std::fprintf(stderr, "datagen: %s: the loop turns %g degrees and ends %.1f ft from its start\n",
               name.c_str(), total, miss);
  return false;
}

// Moving average over +- half feet, wrapping on a closed corridor.
std::vector<double> smoothed(const std::vector<double>& v, double half, double step, bool closed) {
  int n = static_cast<int>(v.size());
  int r = std::max(1, static_cast<int>(half / step));
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    int count = 0;
    for (int k = -r; k <= r; ++k) {
      int j = i + k;
      if (closed) j = ((j % n) + n) % n;
      else j = std::clamp(j, 0, n - 1);
      sum += v[j];
      ++count;
    }
    out[i] = sum / count;
  }
  return out;
}

Corridor corridor_sample(const std::vector<Piece>& pieces, Pose start, bool closed) {
  Corridor c;
  c.closed = closed;
  std::vector<double> starts;
  for (const Piece& p : pieces) {
    starts.push_back(c.length);
    c.length += piece_length(p);
  }
  int n = std::max(1, static_cast<int>(std::lround(c.length)));
  c.step = c.length / n;
  int count = closed ? n : n + 1;
  std::vector<double> raw_width(count), raw_berm(count);
  size_t piece = 0;
  Pose piece_start = start;
  for (int i = 0; i < count; ++i) {
    double s = i * c.step;
    while (piece + 1 < pieces.size() && s >= starts[piece + 1] - 1e-9) {
      piece_start = piece_walk(pieces[piece], piece_start, piece_length(pieces[piece]));
      ++piece;
    }
    const Piece& p = pieces[piece];
    double u = s - starts[piece];
    Pose pose = piece_walk(p, piece_start, u);
    c.x.push_back(pose.x);
    c.z.push_back(pose.z);
    c.heading.push_back(pose.heading);
    c.curvature.push_back(piece_curvature(p));
    double f = piece_length(p) > 0 ? u / piece_length(p) : 0;
    raw_width[i] = p.half_width_end > 0 ? p.half_width + (p.half_width_end - p.half_width) * f
                                        : p.half_width;
    raw_berm[i] = p.radius > 0 ? (p.turn > 0 ? p.berm : -p.berm) : 0;
    c.material.push_back(p.material);
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    for (Mound m : pieces[k].mounds) {
      m.s0 += starts[k];
      c.mounds.push_back(m);
    }
    for (Jump j : pieces[k].jumps) {
      j.lip += starts[k];
      j.landing += starts[k];
      j.far += starts[k];
      c.jumps.push_back(j);
    }
    for (Zone z : pieces[k].whoops) {
      z.s0 += starts[k];
      z.s1 += starts[k];
      c.whoops.push_back(z);
    }
  }
  c.half_width = smoothed(raw_width, kWidthBlend, c.step, closed);
  c.berm = smoothed(raw_berm, kBermBlend, c.step, closed);
  for (int i = 0; i < count; ++i) c.feature.push_back(mounds_height(c.mounds, i * c.step));
  return c;
}

double marker(const std::vector<Piece>& pieces, double Piece::*field) {
  double s = 0;
  for (const Piece& p : pieces) {
    if (p.*field >= 0) return s + p.*field;
    s += piece_length(p);
  }
  return -1;
}

// Fails when two parts of the course that are not neighbours along it come closer
// than their widths and a strip of ground between them.
bool corridors_apart(const TrackBuild& b, const std::string& name) {
  const Corridor& l = b.loop;
  const int stride = 4;
  for (int i = 0; i < l.count(); i += stride) {
    for (int j = i + stride; j < l.count(); j += stride) {
      double along = std::min(j - i, l.count() - (j - i)) * l.step;
      double need = l.half_width[i] + l.half_width[j] + kSeparation;
      if (along < 3 * need) continue;
      double d = std::hypot(l.x[i] - l.x[j], l.z[i] - l.z[j]);
      if (d < need) {
        std::fprintf(stderr, "datagen: %s: the loop at %.0f ft comes within %.0f ft of itself at %.0f ft\n",
                     name.c_str(), i * l.step, d, j * l.step);
        return false;
      }
    }
  }
  // Near the merge the chute and the loop run together by design.
  const Corridor& c = b.chute;
  for (int i = 0; i < c.count(); i += stride) {
    bool merging = c.length - i * c.step < 300;
    for (int j = 0; j < l.count(); j += stride) {
      double s = j * l.step;
      if (merging && (corridor_ahead(l, s, b.merge_s) < 300 || corridor_ahead(l, b.merge_s, s) < 60)) continue;
      double need = c.half_width[i] + l.half_width[j] + kSeparation;
      if (std::hypot(c.x[i] - l.x[j], c.z[i] - l.z[j]) < need) {
        std::fprintf(stderr, "datagen: %s: the chute at %.0f ft comes within reach of the loop at %.0f ft\n",
                     name.c_str(), i * c.step, s);
        return false;
      }
    }
  }
  return true;
}

// A kicker steepens toward its lip, but to 1.5 times the face's mean slope, not
// twice it: a lip much steeper than the run-up kicks the rear wheel up as it
// leaves, and the bike flies nose down.
double edge_profile(Edge edge, double u) {
  u = std::clamp(u, 0.0, 1.0);
  return edge == Edge::kKicker ? u * (1 + u) / 2 : u * u * (3 - 2 * u);
}

}  // namespace

double smoothstep(double edge0, double edge1, double x) {
  double u = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

double mounds_height(const std::vector<Mound>& mounds, double s) {
  double h = 0;
  for (const Mound& m : mounds) {
    double u = s - m.s0;
    if (u <= 0 || u >= m.up + m.top + m.down) continue;
    double v;
    if (u < m.up) v = edge_profile(m.up_edge, u / m.up);
    else if (u <= m.up + m.top) v = 1;
    else v = edge_profile(m.down_edge, 1 - (u - m.up - m.top) / m.down);
    h = std::max(h, v * m.height);
  }
  return h;
}

CoursePoint corridor_at(const Corridor& c, double s) {
  int n = c.count();
  double u = s / c.step;
  int i;
  double f;
  if (c.closed) {
    u = std::fmod(u, static_cast<double>(n));
    if (u < 0) u += n;
    i = std::min(static_cast<int>(u), n - 1);
    f = u - i;
  } else {
    u = std::clamp(u, 0.0, static_cast<double>(n - 1));
    i = std::min(static_cast<int>(u), n - 2);
    f = u - i;
  }
  int j = c.closed ? (i + 1) % n : i + 1;
  auto mix = [&](const std::vector<double>& v) { return v[i] + (v[j] - v[i]) * f; };
  double turn = std::remainder(c.heading[j] - c.heading[i], 2 * kPi);
  CoursePoint p;
  p.x = mix(c.x);
  p.z = mix(c.z);
  p.heading = c.heading[i] + turn * f;
  p.curvature = f < 0.5 ? c.curvature[i] : c.curvature[j];
  p.half_width = mix(c.half_width);
  p.berm = mix(c.berm);
  p.feature = mix(c.feature);
  p.material = static_cast<Material>(f < 0.5 ? c.material[i] : c.material[j]);
  return p;
}

double course_relief(const CoursePoint& p, double t) {
  double outward = p.berm > 0 ? -t : t;  // the outside of a left turn is the right
  double across = std::clamp((outward / p.half_width + 1) / 2, 0.0, 1.0);
  return p.feature + std::fabs(p.berm) * across * across;
}

double corridor_ahead(const Corridor& c, double a, double b) {
  if (!c.closed) return b - a;
  double d = std::fmod(b - a, c.length);
  return d < 0 ? d + c.length : d;
}

namespace {

// Fails when a piece's mounds run past its end.
bool pieces_fit(const std::vector<Piece>& pieces, const std::string& name) {
  for (size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    for (const Mound& m : p.mounds) {
      if (m.s0 >= 0 && m.s0 + m.up + m.top + m.down <= piece_length(p)) continue;
      std::fprintf(stderr, "datagen: %s: a mound at %.0f ft does not fit piece %zu (%.0f ft)\n", name.c_str(),
                   m.s0, k, piece_length(p));
      return false;
    }
  }
  return true;
}

}  // namespace

bool course_build(const TrackDesign& design, TrackBuild* build) {
  build->design = &design;
  if (!pieces_fit(design.loop, design.name) || !pieces_fit(design.chute, design.name)) return false;
  const std::vector<Piece>& loop = design.loop;
  Pose start{design.start_x, design.start_z, radians(design.start_heading)};
  if (!loop_closes(loop, start, design.name)) return false;
  build->loop = corridor_sample(loop, start, true);
  build->merge_s = marker(loop, &Piece::merge);
  build->finish_s = marker(loop, &Piece::finish);
  if (build->merge_s < 0 || build->finish_s < 0) {
    std::fprintf(stderr, "datagen: %s: the loop has no merge or finish marker\n", design.name.c_str());
    return false;
  }

  CoursePoint m = corridor_at(build->loop, build->merge_s);
  double turned = 0;
  for (const Piece& p : design.chute) turned += p.radius > 0 ? radians(p.turn) : 0;
  Pose gate_box{0, 0, m.heading - turned};
  Pose end = pieces_end(design.chute, gate_box);
  gate_box.x += m.x - end.x;
  gate_box.z += m.z - end.z;
  build->chute = corridor_sample(design.chute, gate_box, false);
  build->gate_line_s = design.gate_offset;

  double world = (2 << design.size_log2) * static_cast<double>(design.spacing);
  double lo_x = 1e9, hi_x = -1e9, lo_z = 1e9, hi_z = -1e9;
  for (const Corridor* c : {&build->loop, &build->chute}) {
    for (int i = 0; i < c->count(); ++i) {
      double w = c->half_width[i];
      lo_x = std::min(lo_x, c->x[i] - w);
      hi_x = std::max(hi_x, c->x[i] + w);
      lo_z = std::min(lo_z, c->z[i] - w);
      hi_z = std::max(hi_z, c->z[i] + w);
    }
  }
  if (lo_x < kWorldMargin || lo_z < kWorldMargin || hi_x > world - kWorldMargin || hi_z > world - kWorldMargin) {
    std::fprintf(stderr, "datagen: %s: the course (%.0f..%.0f x %.0f..%.0f ft) leaves the %.0f ft world\n",
                 design.name.c_str(), lo_x, hi_x, lo_z, hi_z, world);
    return false;
  }
  return corridors_apart(*build, design.name);
}

}  // namespace trackgen
