// Meshes for the data set's models and their text forms: the ".qm" model file
// (version 1, or version 2 with bone weights, stored gzip-compressed) and the
// ".shp" collision shape. Also what the bike and rider generators share: the
// catalogue's geometry, the art bases, the texture atlas cells that tie a
// mesh's texture coordinates to the painted pictures, and the entry points of
// each generator part.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// ---- vectors ----

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return a * s; }
double dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
double length(const Vec3& a);
// The unit vector of a; a itself when it has no length.
Vec3 unit(const Vec3& a);
// The point a + (b - a) t.
Vec3 lerp(const Vec3& a, const Vec3& b, double t);

// ---- meshes ----

constexpr int kRiderBones = 9;  // elbows, shoulders, knees, hips (left, right), pelvis

using BoneWeights = std::array<double, kRiderBones>;

// A rectangle of a picture in file terms: u to the right, v down from the top row, 0..1.
struct UvRect {
  double u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  double u(double s) const { return u0 + (u1 - u0) * s; }
  double v(double t) const { return v0 + (v1 - v0) * t; }
  // The part of this rectangle from (s0, t0) to (s1, t1) in its own 0..1 terms.
  UvRect sub(double s0, double t0, double s1, double t1) const {
    return {u(s0), v(t0), u(s1), v(t1)};
  }
};

// Cell (column, row) of a picture cut into columns x rows, drawn in by a pixel
// margin of a picture of the given side so coarse mipmaps bleed less.
UvRect atlas_cell(int column, int row, int columns, int rows, int picture_side = 256);

struct MeshVertex {
  Vec3 position;  // feet, in the owning body's (or the skeleton's rest) coordinates
  Vec3 normal;    // unit
  double u = 0, v = 0;
  BoneWeights weights{};
};

// The material line of a part: the lit pass's specular colour and exponent.
struct Material {
  double shininess = 16;
  double red = 0.3, green = 0.3, blue = 0.3;
};

struct MeshPart {
  Material material;
  std::vector<MeshVertex> vertices;
  std::vector<std::array<int, 3>> triangles;  // counter-clockwise seen from outside
};

// Parts live in a deque so a reference to one stays good while more are added.
struct Mesh {
  std::deque<MeshPart> parts;
  int bones = 0;                     // 0: a version 1 file; else a version 2 file
  std::string skeleton = "rider";    // the version 2 skeleton name
  MeshPart& part(const Material& material);  // starts a new part
};

// A cross-section of a sweep: a superellipse about the centre, a along side and b
// along up, whose squareness is 2 for an ellipse and grows toward a rectangle.
// The sweep runs along side x up; t is the section's place along the cell's v.
struct Ring {
  Vec3 centre, side, up;
  double a = 0, b = 0;
  double squareness = 2;
  double t = 0;
};

// Skins a run of rings with `sides` points each; u runs once around the section
// over the cell's width, v follows the rings' t. Closed ends get flat caps.
void mesh_sweep(MeshPart& part, const std::vector<Ring>& rings, int sides, const UvRect& cell,
                bool cap_start, bool cap_end);

// Rings along a path with a frame carried from point to point (so a tube never
// twists), sections a[i] x b[i], side starting as near side_hint as it can, t in
// proportion to the distance travelled.
std::vector<Ring> rings_along(const std::vector<Vec3>& path, const std::vector<double>& a,
                              const std::vector<double>& b, const Vec3& side_hint,
                              double squareness = 2);

// A round tube through the points with one radius per point (the last one
// carries on when there are fewer), capped at both ends unless told not to.
void mesh_tube(MeshPart& part, const std::vector<Vec3>& path, const std::vector<double>& radii,
               int sides, const UvRect& cell, bool caps = true);

// A flat-shaded solid with the outer face a b c d (counter-clockwise seen from
// outside) pushed back by depth: a plate, a panel, a box. The faces share the cell.
void mesh_slab(MeshPart& part, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
               const Vec3& depth, const UvRect& cell);

// An axis-aligned box with flat faces.
void mesh_box(MeshPart& part, const Vec3& centre, const Vec3& half, const UvRect& cell);

// A box turned any way: centre plus or minus each of three half-side vectors.
void mesh_block(MeshPart& part, const Vec3& centre, const Vec3& ax, const Vec3& ay, const Vec3& az,
                const UvRect& cell);

// A flat quad a b c d (one face) with its own corners' texture coordinates
// given as (s, t) pairs of the cell, facing along cross(b - a, c - a).
void mesh_quad(MeshPart& part, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
               const UvRect& cell, const std::array<double, 8>& corner_st);

// An ellipsoid with semi-axes along x, y and z; u around y, v from top to bottom.
void mesh_ellipsoid(MeshPart& part, const Vec3& centre, const Vec3& radii, int stacks, int slices,
                    const UvRect& cell);

// A flat ring about the x axis, both faces and its rim: a brake disc or, with
// teeth, a sprocket.
void mesh_disc(MeshPart& part, double x, double inner, double outer, double thickness, int segments,
               int teeth, const UvRect& cell);

// Moves every vertex (into a body's own coordinates).
void mesh_translate(Mesh& mesh, const Vec3& offset);

// The ".qm" text: "QM1", or "QM2" with the bone count and skeleton name, then the
// parts. Each vertex's weights are written so their decimal values sum to 1.
std::string qm_text(const Mesh& mesh);

// Writes the model as "<name>.gz" below the staging folder: the file layer
// inflates it and answers to the plain name, and the text shrinks about five
// times. Returns false (having printed) when it cannot be written.
bool qm_write(const std::string& staging, const std::string& name, const Mesh& mesh);

// ---- collision shapes ----

struct ShapeBall {
  Vec3 centre;  // feet, in the body's coordinates
  double radius = 0;
  double friction = 0.6, spring = 20000, damping = 2000;
};

// The ".shp" text: the count, then centre, radius, friction, spring, damping per sphere.
std::string shp_text(const std::vector<ShapeBall>& balls);

// ---- the catalogue's geometry, shared by every bike model ----
// Design coordinates: feet, y up, the bike faces -z, x to the rider's right.

namespace bike_geometry {
constexpr Vec3 kFrontWheel{0, 1.09, 1.11};
constexpr Vec3 kRearWheel{0, 1.04, 6};
constexpr Vec3 kFrame{0, 1.98, 3.6};
constexpr Vec3 kSteering{0, 2.9, 2.16};
constexpr Vec3 kSwingarm{0, 1.34, 4.99};
constexpr Vec3 kPivot{0, 1.58, 4.17};
constexpr Vec3 kForkLower{0, 1.77, 1.59};
constexpr Vec3 kRider{0, 4.5, 4.12};
constexpr double kFrontRing = 5.0 / 6, kFrontTyre = 1.0 / 3;
constexpr double kRearRing = 0.75, kRearTyre = 1.0 / 3;
constexpr double kForkWidth = 5.0 / 6;
// Rider points: the right-hand ones (the left mirror x); grips in steering
// coordinates, pegs in frame coordinates, the rest in rider coordinates.
constexpr Vec3 kHeadPoint{0, 0.808383, -0.94336945};
constexpr Vec3 kShoulder{0.556, 0.5803751, -0.65451413};
constexpr Vec3 kGrip{1.097, 1.145, 0.753};
constexpr Vec3 kPeg{0.6, -0.557, 0.584};
}  // namespace bike_geometry

// ---- the bike and rider generator parts (each writes below the staging folder) ----

// A small stable hash of a text, for seeding a picture from its name.
uint32_t name_seed(const std::string& text);

// The models of every art base and the wheels.
bool bike_models_generate(const std::string& staging);
// The pictures those models wear: liveries, wheel skins, rider and helmet skins.
bool bike_skins_generate(const std::string& staging);
// The collision shapes of the bike parts and the rider.
bool bike_shapes_generate(const std::string& staging);
// The start gate's model, picture and shape.
bool bike_startgate_generate(const std::string& staging);
// The rider's body, first-person body, back plate and head models.
bool rider_generate(const std::string& staging);

// The art bases of the catalogue, in catalogue order of first use, with what
// sets their look apart: the maker's colours and the kind of engine.
enum class Brand { honda, kawasaki, suzuki, yamaha, ktm };
struct ArtBase {
  const char* name;
  Brand brand;
  bool two_stroke;
  int displacement;  // cc: sizes the engine
};
extern const ArtBase kArtBases[];
extern const int kArtBaseCount;

// Livery atlas: the bike models' texture coordinates and the livery pictures
// agree on these cells of a 4 x 4 grid.
enum class Livery {
  plastic, graphic, plate, fender,
  frame, swingarm, engine, cover,
  seat, exhaust, muffler, radiator,
  fork_tube, fork_leg, bar, rubber,
};
UvRect livery_cell(Livery cell);

// Wheel atlas: a 2 x 2 grid.
enum class WheelSkin { tread, rim, hub, disc };
UvRect wheel_cell(WheelSkin cell);

// Rider body atlas: a 4 x 4 grid, the cells after the sole unused.
enum class RiderSkin { jersey, sleeve, pants, boot, glove, neck, sole };
UvRect rider_cell(RiderSkin cell);

// Helmet atlas: a 2 x 2 grid.
enum class HelmetSkin { shell, visor, lens, strap };
UvRect helmet_cell(HelmetSkin cell);
