// Contacts in the physics world: wheels and body shapes on the ground, bikes
// meeting bikes and statues, and the joint force balance.
#include "bike/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bike/collide.h"
#include "bike/rider.h"
#include "core/config.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "test_support.h"

namespace {

constexpr float kGround = 20;         // ft: the height of the level fixture ground
constexpr float kRing = 0.75f, kTyre = 0.25f;  // a test wheel, binary-exact

// Fills the ground directly: 2^n tiles a side, one surface with friction 1 and
// rolling resistance (5, 15).
void fill_ground(Terrain* t, int size_log2, float spacing, float (*height)(float, float)) {
  terrain_free(t);
  t->size_log2 = size_log2;
  t->tiles_per_side = 1 << size_log2;
  t->vertices_per_side = 2 * t->tiles_per_side + 1;
  t->spacing = spacing;
  t->tile_size = 2 * spacing;
  t->world_size = (t->vertices_per_side - 1) * spacing;
  int v = t->vertices_per_side;
  for (int j = 0; j < v; ++j)
    for (int i = 0; i < v; ++i) t->heights.push_back(height(i * spacing, j * spacing));
  t->tile_map.assign(static_cast<size_t>(t->tiles_per_side) * t->tiles_per_side, 0);
  t->tile_count = 1;
  SurfaceTile& tile = t->tiles[0];
  tile.friction[0] = {1.0f, 1.0f};
  tile.roll_resist[0] = {5.0f, 15.0f, 1.0f};
}

float level(float, float) { return kGround; }
float bumpy(float x, float z) { return 3 * std::sin(x * 0.37f) + 2 * std::cos(z * 0.23f + x * 0.11f); }

struct ContactTest : ::testing::Test {
  ScratchFolders folders;
  std::vector<dBodyID> bodies;
  std::vector<Bike*> bikes;

  void SetUp() override {
    settings_reset();
    world_create();
    fill_ground(&terrain(), 4, 4.0f, level);  // 128 ft square
  }
  void TearDown() override {
    dJointGroupEmpty(contact_group());
    for (Bike* bike : bikes) bike_destroy(bike);
    for (dBodyID body : bodies) dBodyDestroy(body);
    track_unload();
    contacts_reset();
    shapes_reset();
  }

  WheelContact wheel_at(double x, double y, double z) {
    dBodyID body = dBodyCreate(world());
    dMass mass;
    dMassSetSphereTotal(&mass, 0.5, kRing);
    dBodySetMass(body, &mass);
    dBodySetPosition(body, x, y, z);
    bodies.push_back(body);
    WheelContact contact;
    contact.body = body;
    contact.ring_radius = kRing;
    contact.tyre_radius = kTyre;
    return contact;
  }
  dBodyID free_body(double x, double y, double z) {
    WheelContact c = wheel_at(x, y, z);
    return c.body;
  }
  // A shape from a file of our own, shared through the cache.
  const Shape* shape(const std::string& name, const std::string& text) {
    write_file(folders.data + name, text);
    return shape_load(("@" + name).c_str());
  }
  // A bike without art: no shapes unless a test gives it some.
  Bike* bike_at(float x, float z, float heading) {
    Bike* bike = bike_create("crf450(2011)", static_cast<int>(bikes.size()), "7", "", "", "", "");
    for (const Shape*& s : bike->assets.shapes) s = nullptr;
    bike_place(bike, x, z, heading);
    bikes.push_back(bike);
    return bike;
  }
};

// Lowers a placed bike until both tyres are at least `sink` feet into the level ground.
void sink_into_ground(Bike* bike, double sink) {
  double higher = -1e9;
  for (const WheelContact* c : {&bike->front_contact, &bike->rear_contact})
    higher = std::max(higher, dBodyGetPosition(c->body)[1] - c->ring_radius - c->tyre_radius);
  bike_translate(bike, 0, static_cast<float>(kGround - sink - higher), 0);
}

void set_velocity(Bike* bike, double vx, double vy, double vz) {
  for (dBodyID body : bike->bodies) dBodySetLinearVel(body, vx, vy, vz);
}

int contact_joints(dBodyID body) {
  int count = 0;
  for (int k = 0; k < dBodyGetNumJoints(body); ++k)
    if (dJointGetType(dBodyGetJoint(body, k)) == dJointTypeContact) ++count;
  return count;
}

int contact_joints(const Bike* bike) {
  int count = 0;
  for (dBodyID body : bike->bodies) count += contact_joints(body);
  return count;
}

// The triangles of every cell, off the grid's edge too, give the heights the
// height queries give, and always face up.
TEST_F(ContactTest, CellTrianglesAreTheGroundsTriangles) {
  fill_ground(&terrain(), 2, 3.0f, bumpy);
  const Terrain& t = terrain();
  for (float x = -2.9f; x < 27; x += 0.37f) {
    for (float z = -2.9f; z < 27; z += 0.41f) {
      int i = static_cast<int>(std::floor(x / t.spacing)), j = static_cast<int>(std::floor(z / t.spacing));
      GroundTriangle cell[2];
      terrain_cell_triangles(t, i, j, cell);
      int holding = 0;
      for (const GroundTriangle& g : cell) {
        Vec3 n = cross(g.v[1] - g.v[0], g.v[2] - g.v[0]);
        ASSERT_GT(n.y, 0);
        // Inside seen from above: the point's height on this triangle's plane.
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
          Vec3 e = g.v[(k + 1) % 3] - g.v[k];
          if ((x - g.v[k].x) * -e.z + (z - g.v[k].z) * e.x > 1e-9) inside = false;
        }
        if (!inside) continue;
        ++holding;
        double y = g.v[0].y - (n.x * (x - g.v[0].x) + n.z * (z - g.v[0].z)) / n.y;
        EXPECT_NEAR(y, terrain_height_at(t, x, z), 1e-4) << x << ", " << z;
      }
      EXPECT_GE(holding, 1) << x << ", " << z;
    }
  }
}

// Level ground, the wheel in a cell, on a grid vertex, on a cell's diagonal and
// on an edge between cells: resting exactly on it makes nothing; pressed in a
// sixty-fourth of a foot, one joint with that depth and an upward normal.
TEST_F(ContactTest, WheelOnLevelGround) {
  const struct {
    const char* label;
    double x, z;
  } places[] = {{"in a cell", 61, 66.5}, {"on a vertex", 64, 64}, {"on a diagonal", 66, 62},
                {"on a cell edge", 64, 66.5}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.label);
    WheelContact resting = wheel_at(place.x, kGround + kRing + kTyre, place.z);
    resting.depth = 1;  // left over from an earlier step
    EXPECT_FALSE(wheel_ground_contact(terrain(), &resting, 1));
    EXPECT_EQ(resting.depth, 0);
    EXPECT_EQ(contact_joints(resting.body), 0);

    WheelContact pressed = wheel_at(place.x, kGround + kRing + kTyre - 1.0 / 64, place.z);
    ASSERT_TRUE(wheel_ground_contact(terrain(), &pressed, 1));
    EXPECT_FLOAT_EQ(pressed.depth, 1.0f / 64);
    EXPECT_FLOAT_EQ(pressed.normal[1], 1);
    EXPECT_FLOAT_EQ(pressed.point[1], kGround - 1.0f / 64);
    EXPECT_EQ(contact_joints(pressed.body), 1);
  }
}

TEST(WheelSoftness, ByDepth) {
  const struct {
    float depth;
    double k, kp, kd;
  } cases[] = {
      {0, 0, 1000, 200},
      {0.125f, 0.5, 4000, 487.5},   // half the tyre radius
      {0.25f, 1, 25000, 2500},      // the full tyre radius
      {0.75f, 1, 25000, 2500},      // deeper changes nothing
  };
  for (const auto& c : cases) {
    ContactSoftness soft = wheel_softness(c.depth, kTyre);
    EXPECT_DOUBLE_EQ(soft.k, c.k) << c.depth;
    EXPECT_DOUBLE_EQ(soft.kp, c.kp) << c.depth;
    EXPECT_DOUBLE_EQ(soft.kd, c.kd) << c.depth;
  }
}

TEST(ArcadeGrip, ByLean) {
  const struct {
    float roll, grip;
  } cases[] = {{0, 1}, {0.39269908f, 0.8125f}, {0.78539816f, 0.625f}, {-0.78539816f, 0.625f}, {1.2f, 0.625f}};
  for (const auto& c : cases) EXPECT_NEAR(arcade_grip(c.roll), c.grip, 1e-6) << c.roll;
}

// Sunk a quarter of its tyre radius on a (5, 15) surface the wheel is held back
// by 5 + 10 x 0.25 = 7.5 lbf along the ground, less below 1 ft/s, and not by its
// speed into or out of the ground.
TEST_F(ContactTest, RollingResistance) {
  const struct {
    const char* label;
    double v[3];
    double force[3];
  } cases[] = {
      {"at rest", {0, 0, 0}, {0, 0, 0}},
      {"10 ft/s", {0, 0, 10}, {0, 0, -7.5}},
      {"10 ft/s while dropping", {0, -3, 10}, {0, 0, -7.5}},
      {"6, 8 ft/s", {6, 0, -8}, {-4.5, 0, 6}},
      {"half a foot per second", {0, 0, 0.5}, {0, 0, -3.75}},
  };
  for (const auto& c : cases) {
    WheelContact contact = wheel_at(40, kGround + kRing + kTyre * 0.75, 40);
    dBodySetLinearVel(contact.body, c.v[0], c.v[1], c.v[2]);
    ASSERT_TRUE(wheel_ground_contact(terrain(), &contact, 1)) << c.label;
    EXPECT_FLOAT_EQ(contact.depth, kTyre / 4) << c.label;
    const dReal* f = dBodyGetForce(contact.body);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], c.force[k], 1e-9) << c.label;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(contact.point_velocity[k], static_cast<float>(c.v[k])) << c.label;
  }
}

// Shapes meet only when their owners are within the sum of their bounds,
// whatever the spheres themselves would do.
TEST_F(ContactTest, ShapePairsRespectTheirBounds) {
  const Shape* right = shape("right.shp", "1 2 0 0 0.5 1 1000 100\n");
  const Shape* left = shape("left.shp", "1 -2 0 0 0.5 1 1000 100\n");
  ASSERT_TRUE(right && left);
  const struct {
    const char* label;
    float bound;  // given to both shapes
    bool touch;
  } cases[] = {{"true bounds", 2.5f, true}, {"bounds that fall short", 1.5f, false}};
  for (const auto& c : cases) {
    dBodyID a = free_body(40, 30, 40), b = free_body(43.5, 30, 40);  // spheres overlap by 0.5
    Shape ca = shape_copy(*right), cb = shape_copy(*left);
    ca.bound = cb.bound = c.bound;
    EXPECT_EQ(shape_pair_contacts(&ca, a, body_pose(a), &cb, b, body_pose(b), false), c.touch) << c.label;
    EXPECT_EQ(contact_joints(a), c.touch ? 1 : 0) << c.label;
  }
}

// Between bodies not simulated together the overlap becomes a spring-damper
// push, equal and opposite, limited to 1000 lbf, and only on enabled bodies.
TEST_F(ContactTest, SpherePairAsForce) {
  ShapeSphere a, b;
  a.radius = b.radius = 0.5f;
  a.friction = b.friction = 1;
  a.spring = 1000, b.spring = 2000;  // the smaller of each is used
  a.damping = 300, b.damping = 100;
  const struct {
    const char* label;
    double gap;       // between centres, along +x
    double approach;  // ft/s of a toward b
    bool b_enabled;
    double push_a, push_b;  // along +x
  } cases[] = {
      {"overlap 0.1, closing at 1 ft/s", 0.9, 1, true, -200, 200},
      {"overlap 0.1, parting at 2 ft/s", 0.9, -2, true, 100, -100},
      {"deep", 0.1, 0, true, -900, 900},
      {"beyond the limit", 0.05, 3, true, -1000, 1000},
      {"b disabled", 0.9, 1, false, -200, 0},
      {"apart", 1.0, 5, true, 0, 0},
  };
  for (const auto& c : cases) {
    dBodyID ba = free_body(40, 30, 40), bb = free_body(40 + c.gap, 30, 40);
    dBodySetLinearVel(ba, c.approach, 0, 0);
    if (!c.b_enabled) dBodyDisable(bb);
    a.centre = {40, 30, 40};
    b.centre = {static_cast<float>(40 + c.gap), 30, 40};
    PairTouch record{};
    EXPECT_EQ(sphere_pair_contact(a, ba, b, bb, true, &record), c.gap < 1) << c.label;
    EXPECT_NEAR(dBodyGetForce(ba)[0], c.push_a, 1e-2) << c.label;
    EXPECT_NEAR(dBodyGetForce(bb)[0], c.push_b, 1e-2) << c.label;
    EXPECT_EQ(contact_joints(ba), 0) << c.label;
    if (c.gap < 1) {
      EXPECT_NEAR(record.depth, 1 - c.gap, 1e-5) << c.label;
      EXPECT_NEAR(record.point[0], 40 + 0.5 - (1 - c.gap) / 2, 1e-5) << c.label;
      EXPECT_NEAR(record.normal[0], 1, 1e-12) << c.label;
      EXPECT_NEAR(record.velocity[0], c.approach, 1e-12) << c.label;
    }
  }
}

// Body parts on the ground: the frame touching is a mishap; the rider touching
// starts a crash only when upside down, faster than 5 ft/s and not just bumped.
TEST_F(ContactTest, PartsOnTheGround) {
  const struct {
    const char* label;
    bool frame_low, rider_low;
    bool upside_down;
    double speed;
    float bump_timer;
    int mishap;
    bool crash;
  } cases[] = {
      {"wheels only", false, false, false, 0, 0, 0, false},
      {"frame down", true, false, false, 0, 0, 1, false},
      {"rider down at speed", false, true, true, 8, 0, 0, true},
      {"rider down, upright", false, true, false, 8, 0, 0, false},
      {"rider down, slow", false, true, true, 4, 0, 0, false},
      {"rider down after a bump", false, true, true, 8, -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bike* bike = bike_at(64, 64, 0);
    auto reach_down = [&](int body, bool low, const char* name) -> const Shape* {
      double height = dBodyGetPosition(bike->bodies[body])[1] - kGround;
      std::string text = "1 0 0 0 " + std::to_string(low ? height + 0.25 : height - 0.25) + " 0.9 2500 250\n";
      return shape(std::string(name) + (low ? "_low.shp" : "_high.shp"), text);
    };
    bike->assets.shapes[0] = reach_down(kFrame, c.frame_low, "frame");
    bike->assets.shapes[4] = reach_down(kRider, c.rider_low, "rider");
    if (c.upside_down) {
      dMatrix3 r;
      dRFromAxisAndAngle(r, 0, 0, 1, M_PI);
      dBodySetRotation(bike->bodies[kRider], r);
    }
    dBodySetLinearVel(bike->bodies[kRider], 0, 0, -c.speed);
    bike->bump_timer = c.bump_timer;
    sink_into_ground(bike, 0.01);
    EXPECT_TRUE(bike_ground_contacts(bike));
    EXPECT_GT(bike->front_contact.depth, 0);
    EXPECT_EQ(bike->mishap, c.mishap);
    EXPECT_EQ(bike_crashed(bike), c.crash);
    EXPECT_EQ(contact_joints(bike->bodies[kFrame]), c.frame_low ? 1 : 0);
  }
}

// Two bikes whose wheels meet 0.1 ft deep.
struct Meeting {
  const char* label;
  int first_wheel, second_wheel;  // the wheels that meet
  double second_heading;          // the first bike heads along -z
  double first_speed, second_speed;
  int bits;                       // the second bike's struck parts
  float first_bump, second_bump;
};

// Bikes meeting wheel to wheel: the shared-part, rammed-front and rammer rules,
// and bikes too slow to take a bump; both record the tick and drop their line serials.
TEST_F(ContactTest, BikesBumpingWheels) {
  const Meeting cases[] = {
      {"head on", 0, 0, M_PI, 10, 10, kPartFrontWheel, 192, 192},
      {"second rams the first from behind", 1, 0, 0, 10, 12, kPartFrontWheel, 0, 256},
      {"first rams the second from behind", 0, 1, 0, 12, 10, kPartRearWheel, 256, 0},
      {"slow rammer", 0, 1, 0, 4, 3, kPartRearWheel, 0, 0},
  };
  for (const Meeting& c : cases) {
    SCOPED_TRACE(c.label);
    Bike* a = bike_at(40, 64, 0);
    Bike* b = bike_at(90, 64, static_cast<float>(c.second_heading));
    const WheelContact* wa = c.first_wheel == 0 ? &a->front_contact : &a->rear_contact;
    const WheelContact* wb = c.second_wheel == 0 ? &b->front_contact : &b->rear_contact;
    // Move b so that the two hubs lie in line along z, 0.1 ft closer than touching.
    const dReal* pa = dBodyGetPosition(wa->body);
    const dReal* pb = dBodyGetPosition(wb->body);
    double reach = wa->ring_radius + wa->tyre_radius + wb->ring_radius + wb->tyre_radius - 0.1;
    double dy = pb[1] - pa[1];
    double dz = std::sqrt(reach * reach - dy * dy) * (c.first_wheel == 0 ? -1 : 1);
    bike_translate(b, static_cast<float>(pa[0] - pb[0]), 0, static_cast<float>(pa[2] + dz - pb[2]));
    set_velocity(a, 0, 0, -c.first_speed);
    double heading_sign = c.second_heading == 0 ? -1 : 1;
    set_velocity(b, 0, 0, heading_sign * c.second_speed);

    EXPECT_EQ(bike_bike_contacts(a, b, false, 777), c.bits);
    EXPECT_EQ(a->bump_timer, c.first_bump);
    EXPECT_EQ(b->bump_timer, c.second_bump);
    EXPECT_EQ(a->last_bumped, 777);
    EXPECT_EQ(b->last_bumped, 777);
    EXPECT_EQ(contact_joints(wa->body), 1);
    dJointGroupEmpty(contact_group());
    for (Bike* bike : {a, b}) bike_translate(bike, 0, 200, 0);  // out of the next case's way
  }
}

// Frame spheres reaching 7.5 ft sideways meet between two bikes 15 ft apart;
// with bounds that say the frames reach less, the bikes are passed over whole.
TEST_F(ContactTest, BikesFartherApartThanTheirBounds) {
  const struct {
    const char* label;
    float bound;
    int bits;
  } cases[] = {{"true bounds", 8, kPartFrame}, {"short bounds", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bike* a = bike_at(30, 64, 0);
    Bike* b = bike_at(45, 64, 0);
    Shape right, left;
    right.spheres = {ShapeSphere{{7.5f, 0, 0}, 0.5f, 1, 2500, 250}};
    left.spheres = {ShapeSphere{{-7.5f, 0, 0}, 0.5f, 1, 2500, 250}};
    right.bound = left.bound = c.bound;
    a->assets.shapes[0] = &right;
    b->assets.shapes[0] = &left;
    set_velocity(a, 10, 0, 0);
    EXPECT_EQ(bike_bike_contacts(a, b, false, 5), c.bits);
    EXPECT_EQ(contact_joints(a), c.bits ? 1 : 0);
    EXPECT_EQ(a->last_bumped, c.bits ? 5 : -1);
    EXPECT_EQ(a->bump_timer, c.bits ? 192 : 0);  // the shared frame bit; b stands still
    EXPECT_EQ(b->bump_timer, 0);
    dJointGroupEmpty(contact_group());
    for (Bike* bike : {a, b}) {
      bike->assets.shapes[0] = nullptr;
      bike_translate(bike, 0, 200, 0);
    }
  }
}

// Two bikes ridden into each other head on, stepped by the world, both take
// the bump at the step their front wheels meet.
TEST_F(ContactTest, BikesDrivenTogether) {
  Bike* a = bike_at(64, 70, 0);
  Bike* b = bike_at(64, 58, static_cast<float>(M_PI));
  // One foot between the front tyres.
  double gap = dBodyGetPosition(a->bodies[kFrontWheel])[2] - dBodyGetPosition(b->bodies[kFrontWheel])[2] -
               2 * (a->front_contact.ring_radius + a->front_contact.tyre_radius);
  bike_translate(b, 0, 0, static_cast<float>(gap - 1));
  set_velocity(a, 0, 0, -10);
  set_velocity(b, 0, 0, 10);
  int met = -1;
  for (int tick = 1; tick <= 64 && met < 0; ++tick) {
    bike_ground_contacts(a);
    bike_ground_contacts(b);
    if (bike_bike_contacts(a, b, false, tick)) met = tick;
    world_step();
  }
  ASSERT_GT(met, 0);
  EXPECT_LE(met, 12);  // about 1 ft at 20 ft/s closing
  for (Bike* bike : {a, b}) {
    EXPECT_EQ(bike->bump_timer, 192);
    EXPECT_EQ(bike->last_bumped, met);
  }
}

// A wheel held up by another bike rather than the ground reports that touch,
// its normal toward the wheel; a wheel on the ground keeps its ground touch.
// Ground raised through a standing bike (the editor): the lift leaves it just
// clear, its tyres within a quarter foot of the new ground, and no joints behind.
TEST_F(ContactTest, ALiftClearsRaisedGround) {
  Bike* bike = bike_at(64, 64, 0);
  for (float raise : {0.0f, 0.3f, 2.9f}) {
    for (float& h : terrain().heights) h = kGround + raise;
    bool buried = bike_ground_contacts(bike);
    dJointGroupEmpty(contact_group());
    bike_lift_clear(bike);
    EXPECT_FALSE(bike_ground_contacts(bike)) << raise;
    dJointGroupEmpty(contact_group());
    EXPECT_EQ(contact_joints(bike), 0);
    double lowest = 1e9;
    for (const WheelContact* c : {&bike->front_contact, &bike->rear_contact})
      lowest = std::min(lowest, dBodyGetPosition(c->body)[1] - c->ring_radius - c->tyre_radius);
    EXPECT_GE(lowest, kGround + raise - 1e-3) << raise;
    EXPECT_LT(lowest, kGround + raise + 0.25 + 1e-3) << raise << (buried ? " (was buried)" : "");
  }
}

TEST_F(ContactTest, WheelSupportedByAnotherBike) {
  Bike* a = bike_at(40, 64, 0);
  Bike* b = bike_at(90, 64, 0);
  sink_into_ground(a, 0.01);
  // b's front wheel rests on a's rear wheel, raised off the ground.
  const dReal* rear = dBodyGetPosition(a->bodies[kRearWheel]);
  const dReal* front = dBodyGetPosition(b->bodies[kFrontWheel]);
  double reach = a->rear_contact.ring_radius + a->rear_contact.tyre_radius + b->front_contact.ring_radius +
                 b->front_contact.tyre_radius - 0.05;
  bike_translate(b, static_cast<float>(rear[0] - front[0]), static_cast<float>(rear[1] + reach - front[1]),
                 static_cast<float>(rear[2] - front[2]));
  bike_ground_contacts(a);
  bike_ground_contacts(b);
  ASSERT_EQ(b->front_contact.depth, 0);
  float a_rear_depth = a->rear_contact.depth;
  ASSERT_GT(a_rear_depth, 0);
  EXPECT_EQ(bike_bike_contacts(a, b, false, 1), kPartFrontWheel);
  EXPECT_NEAR(b->front_contact.depth, 0.05, 1e-4);
  EXPECT_NEAR(b->front_contact.normal[1], 1, 1e-4);
  EXPECT_EQ(a->rear_contact.depth, a_rear_depth);
  EXPECT_NEAR(a->rear_contact.normal[1], 1, 1e-6);
}

// A statue's shape against a bike: its rider crashes when struck at more than
// 20 ft/s (and not just after a bump); a statue kept in several grid cells is
// met once.
TEST_F(ContactTest, StatueStrikesTheRider) {
  const Shape* rider = shape("rider.shp", "1 0 0 0 1 0.9 2500 250\n");
  shape("post.shp", "1 0 0 0 0.5 1 5000 500\n");
  const struct {
    const char* label;
    double speed;
    float bump_timer;
    bool crash;
  } cases[] = {{"fast", 25, 0, true}, {"slow", 15, 0, false}, {"fast after a bump", 25, -3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    track_unload();
    fill_ground(&terrain(), 4, 4.0f, level);
    Bike* bike = bike_at(64, 70, 0);
    bike->assets.shapes[4] = rider;
    bike->bump_timer = c.bump_timer;
    const dReal* p = dBodyGetPosition(bike->bodies[kRider]);
    // On the line x = 64 between two statue grid cells, 1.2 ft ahead of the rider.
    int index = statue_add(static_cast<float>(p[0]), static_cast<float>(p[1] - kGround), static_cast<float>(p[2] - 1.2),
                           0, nullptr, nullptr, "@post.shp");
    statue_grid_build();
    ASSERT_NE(track().statues[index].shape, nullptr);
    dBodySetLinearVel(bike->bodies[kRider], 0, 0, -c.speed);
    EXPECT_EQ(statue_bike_contacts(track().statues[index], bike), kPartRider);
    dJointGroupEmpty(contact_group());
    bike_object_contacts(bike);
    EXPECT_EQ(contact_joints(bike->bodies[kRider]), 1);
    EXPECT_EQ(bike_crashed(bike), c.crash);
    dJointGroupEmpty(contact_group());
  }
}

// The bike's own joints cannot push it as a whole: their summed forces and
// moments about the frame come off the frame, up to the first joint that has
// lost a body.
TEST_F(ContactTest, JointForceBalance) {
  Bike bike;
  bike.bodies[kFrame] = free_body(10, 20, 30);
  dBodyID first = free_body(11, 20, 30), second = free_body(10, 22, 31);
  for (int k = 0; k < 3; ++k) bike.joints[k] = dJointCreateHinge(world(), nullptr);
  dJointAttach(bike.joints[0], first, second);
  dJointAttach(bike.joints[1], first, nullptr);  // a joint that lost its second body
  dJointAttach(bike.joints[2], first, second);
  for (dJointFeedback& fb : bike.feedback) {
    fb = dJointFeedback{};
    fb.f1[0] = 1, fb.f1[1] = 2, fb.f1[2] = 3;
    fb.f2[0] = -4, fb.f2[1] = 0.5, fb.f2[2] = 1;
    fb.t1[0] = 0.25;
    fb.t2[2] = -2;
  }
  joint_force_balance(&bike);
  // F = f1 + f2 = (-3, 2.5, 4); T = t1 + t2 + (1,0,0) x f1 + (0,2,1) x f2.
  const double want_force[3] = {3, -2.5, -4};
  const double want_torque[3] = {-(0.25 + 1.5), -(0 - 3 - 4), -(-2 + 2 + 8)};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(dBodyGetForce(bike.bodies[kFrame])[k], want_force[k]) << k;
    EXPECT_DOUBLE_EQ(dBodyGetTorque(bike.bodies[kFrame])[k], want_torque[k]) << k;
  }
  for (int k = 0; k < 3; ++k) dJointDestroy(bike.joints[k]);
}

}  // namespace
