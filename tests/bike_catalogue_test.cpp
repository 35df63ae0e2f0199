// The bike catalogue: class and model values, gearing, engine curves, art names
// and the lookup with its fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bike/catalogue.h"
#include "core/messages.h"

namespace {

// v, v, v-1, v-1, .. down to `last`, last: each value twice.
std::vector<float> pairs_down(float from, float last, float step = 1) {
  // Builds the paired drag tails of the torque rows, e.g. pairs_down(-1, -3) gives -1, -1, -2, -2,
  // -3, -3. It returns an empty vector when `from` is below `last`. With step 0.5 from -0.5, every
  // value is exact in binary, so the loop lands on -5.5 itself and includes it.
  std::vector<float> values;
  // The loop runs while v >= last, so `last` is appended (twice) only when the steps hit it
  // exactly.
  for (float v = from; v >= last; v -= step) values.insert(values.end(), {v, v});
  return values;
}

// `count` values from `from`, each `step` below the one before.
std::vector<float> falling(float from, float step, int count) {
  std::vector<float> values;
  // Each value is computed as from - step * i rather than by repeated subtraction, so no rounding
  // builds up: falling(-10, 0.5f, 28) ends at exactly -23.5.
  for (int i = 0; i < count; ++i) values.push_back(from - step * static_cast<float>(i));
  return values;
}

// `head` is taken by value, so the caller's vector stays as it was; the result is head followed by
// tail.
std::vector<float> joined(std::vector<float> head, const std::vector<float>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

void expect_row(const float* actual, const std::vector<float>& expected, const std::string& what) {
  // Every row built in this file comes to 50 entries, e.g. 4 idle values plus the 46 of
  // pairs_down(-1, -23). The ASSERT returns from this helper before any indexing when a row
  // literal is miscounted.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kTorquePoints)) << what;
  for (int i = 0; i < kTorquePoints; ++i)
    EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << " [" << i << "]";
}

// One model per class, plus the 350, which shares the 450f class.
TEST(BikeCatalogue, ClassValuesAndExceptions) {
  const struct {
    const char* name;
    const char* bike_class;
    float frame_mass, fork_spring_low, fork_spring_high, fork_rebound_base;
    float shock_spring_low, shock_spring_high, engine_inertia, clutch_spring, clutch_damping;
    float downshift_rpm, upshift_rpm, rider_mass;
  } cases[] = {
      {"crf450(2011)", "450f", 4.735f, 376.3026f, 913.8778f, 32, 2486.2852f, 5174.161f,
       0.008850098f, 7500, 0.75f, 6000, 10500, 5.46875f},
      // The 350 keeps every "450f" value but the crank's inertia.
      {"350sxf(2011)", "450f", 4.735f, 376.3026f, 913.8778f, 32, 2486.2852f, 5174.161f,
       0.0068359375f, 7500, 0.75f, 6000, 10500, 5.46875f},
      {"yz250(2012)", "250", 4.365625f, 322.5451f, 860.1203f, 30, 2083.1038f, 4770.9795f,
       0.0068359375f, 7500, 0.75f, 6000, 9000, 5.46875f},
      {"yz250f_se(2006)", "250f", 4.24f, 335.9845f, 873.5597f, 30, 2217.4976f, 4905.3735f,
       0.0048828125f, 7500, 0.75f, 8000, 12500, 4.6875f},
      {"125sx", "125", 3.65375f, 322.5451f, 860.1203f, 30, 1814.3163f, 4502.192f, 0.0048828125f,
       7500, 0.75f, 9400, 12000, 4.6875f},
      {"rs50yz", "50", 3.34125f, 309.10574f, 846.6809f, 30, 1814.3163f, 4502.192f, 0.0011935764f,
       1200, 1.0f, 9400, 12000, 4.6875f},
  };
  for (const auto& c : cases) {
    const BikeModel& m = bike_model_find(c.name);
    // The name is checked with ASSERT first. If the lookup had fallen back to another model, every
    // later comparison would read the wrong entry, so the test stops here.
    ASSERT_EQ(m.name, c.name);
    EXPECT_EQ(m.bike_class, c.bike_class) << c.name;
    EXPECT_FLOAT_EQ(m.frame_mass, c.frame_mass) << c.name;
    EXPECT_FLOAT_EQ(m.fork_spring_low, c.fork_spring_low) << c.name;
    EXPECT_FLOAT_EQ(m.fork_spring_high, c.fork_spring_high) << c.name;
    EXPECT_FLOAT_EQ(m.fork_rebound_base, c.fork_rebound_base) << c.name;
    EXPECT_FLOAT_EQ(m.shock_spring_low, c.shock_spring_low) << c.name;
    EXPECT_FLOAT_EQ(m.shock_spring_high, c.shock_spring_high) << c.name;
    EXPECT_FLOAT_EQ(m.engine_inertia, c.engine_inertia) << c.name;
    EXPECT_FLOAT_EQ(m.clutch_spring, c.clutch_spring) << c.name;
    EXPECT_FLOAT_EQ(m.clutch_damping, c.clutch_damping) << c.name;
    EXPECT_FLOAT_EQ(m.downshift_rpm, c.downshift_rpm) << c.name;
    EXPECT_FLOAT_EQ(m.upshift_rpm, c.upshift_rpm) << c.name;
    EXPECT_FLOAT_EQ(m.rider_mass, c.rider_mass) << c.name;
  }
}

// Fractions must be the float of the fraction, not a rounded decimal.
TEST(BikeCatalogue, SharedGeometryAndRider) {
  // Only the last catalogue entry is read here.
  const BikeModel& m = catalogue_entry(kCatalogueSize - 1);
  EXPECT_EQ(m.front_ring_radius, 5.0f / 6);
  EXPECT_EQ(m.rear_tyre_radius, 1.0f / 3);
  EXPECT_EQ(m.frame_box[1], 5.0f / 3);
  EXPECT_EQ(m.fork_preload_high, 1.0f / 12);
  EXPECT_EQ(m.fork_oil_low, 5.0f / 12);
  EXPECT_EQ(m.leverage_end, 8.0f / 13);
  // From here on, the fields are not fractions, so EXPECT_FLOAT_EQ with its few-ulp allowance is
  // enough.
  EXPECT_FLOAT_EQ(m.rear_wheel_position[2], 6);
  EXPECT_FLOAT_EQ(m.rider_position[1], 4.5f);
  // Left limbs sit at -x, the rider's left.
  EXPECT_FLOAT_EQ(m.shoulders[0][0], -0.556f);
  EXPECT_FLOAT_EQ(m.shoulders[1][0], 0.556f);
  EXPECT_FLOAT_EQ(m.hips[0][2], 0.67060673f);
  EXPECT_FLOAT_EQ(m.grips[0][0], -1.097f);
  EXPECT_FLOAT_EQ(m.pegs[1][1], -0.557f);
  EXPECT_FLOAT_EQ(m.shin, 1.701f);
}

TEST(BikeCatalogue, Gearing) {
  const struct {
    const char* name;
    float primary, countershaft, rear;
    // Every row ends in -1 except rm125 and rs50kx, which put a ratio in every slot.
    float ratios[kGearSlots];
  } cases[] = {
      {"crf450(2011)", 2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, -1}},
      {"350sxf(2011)", 3.04167f, 14, 50, {2, 1.625f, 1.33333f, 1.14286f, 0.954545f, -1}},
      {"yz250f_se(2006)", 3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}},
      {"rmz250(2007)", 3.21053f, 13, 48, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, -1}},
      {"rm125", 3.36842f, 12, 50, {2.07143f, 1.6875f, 1.44444f, 1.2f, 1.05263f, 0.95f}},
      {"cr125", 3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1}},
      {"rs50kx", 3.71429f, 12, 55, {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.956522f}},
  };
  for (const auto& c : cases) {
    const BikeModel& m = bike_model_find(c.name);
    EXPECT_FLOAT_EQ(m.primary_ratio, c.primary) << c.name;
    // Tooth counts are stored as floats, so they are compared as floats.
    EXPECT_FLOAT_EQ(m.countershaft_teeth, c.countershaft) << c.name;
    EXPECT_FLOAT_EQ(m.rear_teeth, c.rear) << c.name;
    for (int g = 0; g < kGearSlots; ++g)
      EXPECT_FLOAT_EQ(m.gear_ratios[g], c.ratios[g]) << c.name << " gear " << g;
  }
}

TEST(BikeCatalogue, ClosedThrottleByFamily) {
  // Every closed-throttle row starts with these four values. The drag follows, and each family's
  // tail is built to reach 50 entries.
  std::vector<float> idle = {2, 2, 1, 0};
  // The two-stroke drag falls in uneven steps to -10. It then repeats -10 once before the paired
  // values from -11 to -23: 4 + 19 + 1 + 26 = 50.
  std::vector<float> two_low = {-1,     -1.2f,  -1.4f, -1.6f, -1.8f, -2, -2.25f, -2.5f, -2.75f, -3,
                                -3.33f, -3.67f, -4,    -5,    -6,    -7, -8,     -9,    -10};
  std::vector<float> four = joined(idle, pairs_down(-1, -23));
  std::vector<float> two = joined(joined(idle, two_low), joined({-10}, pairs_down(-11, -23)));
  std::vector<float> fifty = two;
  // Only the drag is halved, so the 50's idle head stays {2, 2, 1, 0} while its last value goes
  // from -23 to -11.5.
  for (size_t i = idle.size(); i < fifty.size(); ++i) fifty[i] /= 2;
  const struct {
    const char* name;
    // The row is held by reference; the vectors above outlive the case array.
    const std::vector<float>& row;
  } cases[] = {
      {"450sxf(2011)", four}, {"yz250f(2008)", four}, {"kx250(2006)", two},
      {"yz125", two},         {"rs50rm", fifty},
  };
  for (const auto& c : cases) expect_row(bike_model_find(c.name).torque_closed, c.row, c.name);
}

// Each row is the written curve up to its rev limit, followed by a drag tail from the helpers. For
// example, crf450's 0 sits at index 24 and is followed by -10 down to -34. The rs50 curve holds no
// 0, so its 0 is joined in at index 27.
TEST(BikeCatalogue, DynoRowsOpenThrottle) {
  std::vector<float> crf450 = {5,     5,     5,     5,     5,     8,  11,    14.1f, 22.2f,
                               22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34, 33.2f, 32.2f, 31.1f,
                               29.3f, 27.3f, 26.2f, 24.7f, 22,    20, 0};
  std::vector<float> sx250 = {5,        5,        5,        5,        7.5f,     10,
                              12.5f,    15,       17.5f,    20,       22.6996f, 25.4202f,
                              27.0134f, 28.3372f, 30.0346f, 32.0659f, 32.5828f, 30.2522f,
                              25.6011f, 18.8357f, 10.1103f, 0};
  std::vector<float> crf250 = {5,      5,      5,      5,      5,      6.4f,   7.9f,   9.4f,
                               10.8f,  12.3f,  13.8f,  15.3f,  16.3f,  17.76f, 19.1f,  19.9f,
                               20.27f, 20.39f, 20.23f, 19.99f, 19.21f, 18.69f, 18.23f, 17.21f,
                               16.61f, 15.92f, 15.21f, 13.97f, 0,      -1};
  std::vector<float> cr125 = {5,        5,        5,        5,        5,        5.7f,     6.4f,
                              7.2f,     7.9f,     8.6f,     9.4538f,  10.2177f, 10.3292f, 10.6658f,
                              11.4046f, 12.465f,  13.2616f, 14.1498f, 14.7643f, 15.8116f, 15.9664f,
                              15.9064f, 15.7563f, 15.117f,  12.7364f, 2.1008f};
  std::vector<float> rs50 = {1,       1,       1,       1,       1,       1,       1,
                             1,       1,       1,       1.1008f, 1.9099f, 1.7507f, 2.02f,
                             2.1008f, 2.3109f, 2.823f,  3.5838f, 4.1433f, 4.3123f, 3.729f,
                             3.6014f, 3.772f,  3.5623f, 2.6698f, 1.6807f, 0.808f};
  const struct {
    const char* name;
    std::vector<float> row;
  } cases[] = {
      {"crf450(2011)", joined(crf450, falling(-10, 1, 25))},
      {"250sx(2012)", joined(sx250, falling(-10, 0.5f, 28))},
      {"crf250(2009)", joined(crf250, pairs_down(-2, -11))},
      {"cr125", joined(cr125, pairs_down(0, -11))},
      {"rs50cr", joined(rs50, joined({0}, pairs_down(-0.5f, -5.5f, 0.5f)))},
      {"rs50yz", joined(rs50, joined({0}, pairs_down(-0.5f, -5.5f, 0.5f)))},
  };
  for (const auto& c : cases) expect_row(bike_model_find(c.name).torque_open, c.row, c.name);
}

// Every curve, written or shaped: a flat start, one rise to one peak, positive up
// to a single rev limit holding 0, and the class's drag past it. Peaks and limits
// sit where engines of that class and size have them, and the engine still pulls
// at the automatic upshift.
TEST(BikeCatalogue, OpenThrottleShapes) {
  const struct {
    const char* bike_class;
    int first_peak, last_peak, first_limit, last_limit;  // 500 rpm steps
  } ranges[] = {
      {"450f", 12, 18, 23, 28}, {"250", 14, 17, 20, 23}, {"250f", 15, 19, 26, 29},
      {"125", 18, 22, 25, 27},  {"50", 18, 20, 27, 27},
  };
  // The loop walks every entry by index, so models that no other test names are checked too.
  for (int index = 0; index < kCatalogueSize; ++index) {
    const BikeModel& m = catalogue_entry(index);
    const float* t = m.torque_open;
    const std::string& cls = m.bike_class;
    std::string name = m.name;
    bool fifty = cls == "50";

    int flat = 0;
    while (t[flat] == (fifty ? 1 : 5)) ++flat;
    if (fifty)
      EXPECT_EQ(flat, 10) << name;
    else
      EXPECT_TRUE(flat == 4 || flat == 5) << name;

    // The limit is the first exact 0; its absence gives kTorquePoints. The ASSERT keeps t[limit +
    // 1] and the two last entries after the limit, so the tail checks below have something to
    // test.
    int limit = static_cast<int>(std::find(t, t + kTorquePoints, 0.0f) - t);
    ASSERT_LT(limit, kTorquePoints - 2) << name;
    // max_element returns the first of equal maxima, so a flat top counts as rising up to its
    // first point. For crf450 the peak is index 13 (34.6) and the limit is 24, inside the 450f
    // ranges.
    int peak = static_cast<int>(std::max_element(t, t + limit) - t);
    for (int i = 0; i < limit; ++i) EXPECT_GT(t[i], 0) << name << " [" << i << "]";
    if (!fifty) {  // the tiny engine's dyno row wobbles
      for (int i = 1; i <= peak; ++i) EXPECT_GE(t[i], t[i - 1]) << name << " [" << i << "]";
      for (int i = peak + 1; i < limit; ++i) EXPECT_LE(t[i], t[i - 1]) << name << " [" << i << "]";
    }
    // A model whose class has no row here skips the peak and limit checks.
    for (const auto& r : ranges) {
      if (cls != r.bike_class) continue;
      EXPECT_TRUE(peak >= r.first_peak && peak <= r.last_peak) << name << " peak " << peak;
      EXPECT_TRUE(limit >= r.first_limit && limit <= r.last_limit) << name << " limit " << limit;
    }
    // The upshift rpm is turned into a 500 rpm index by truncation. For crf450, 10500 / 500 = 21
    // and t[21] = 24.7.
    EXPECT_GT(t[static_cast<int>(m.upshift_rpm / 500)], 0) << name;

    for (int i = limit + 1; i < kTorquePoints; ++i) EXPECT_LE(t[i], 0) << name << " [" << i << "]";
    // These two classes fall by one fixed step per index. For 250sx that is -10 at index 22 down
    // to -23.5 at index 49; only 450sxf(2011) starts at -11.
    if (cls == "450f" || cls == "250") {
      float start = name == "450sxf(2011)" ? -11 : -10;
      float step = cls == "450f" ? 1 : 0.5f;
      EXPECT_FLOAT_EQ(t[limit + 1], start) << name;
      for (int i = limit + 2; i < kTorquePoints; ++i)
        EXPECT_FLOAT_EQ(t[i], t[i - 1] - step) << name << " [" << i << "]";
    } else {
      // The other classes fall in pairs, ending at -11, or -5.5 for the 50s. Comparing with t[i -
      // 2] from limit + 3 accepts a tail of either parity: crf250 runs 0, -1, -2, -2, and cr125
      // runs 0, 0, -1, -1.
      float step = fifty ? 0.5f : 1;
      EXPECT_FLOAT_EQ(t[kTorquePoints - 1], -11 * step) << name;
      EXPECT_FLOAT_EQ(t[kTorquePoints - 2], -11 * step) << name;
      for (int i = limit + 3; i < kTorquePoints; ++i) {
        EXPECT_FLOAT_EQ(t[i], t[i - 2] - step) << name << " [" << i << "]";
        // The second check rules out any other jump between neighbours inside the pairs.
        EXPECT_TRUE(t[i] == t[i - 1] || t[i] == t[i - 1] - step) << name << " [" << i << "]";
      }
    }
  }
}

// In these cases the lookup is case-sensitive. Names containing 125 fall back to cr125 and the
// rest to kx250f(2009). The message quotes at most the first 20 characters of the name asked for.
// Yet the long name still gets cr125, so the fallback choice sees the "125" beyond the cut.
TEST(BikeCatalogue, FindAndFallback) {
  const struct {
    const char* asked;
    const char* found;
    const char* message;  // "" when the name is found
  } cases[] = {
      {"crf450(2011)", "crf450(2011)", ""},
      {"rs50yz", "rs50yz", ""},
      {"crf250", "kx250f(2009)", "bike info for 'crf250' not found using 'kx250f(2009)' instead"},
      {"rm125(2001)", "cr125", "bike info for 'rm125(2001)' not found using 'cr125' instead"},
      {"CRF450(2011)", "kx250f(2009)",
       "bike info for 'CRF450(2011)' not found using 'kx250f(2009)' instead"},
      {"", "kx250f(2009)", "bike info for '' not found using 'kx250f(2009)' instead"},
      {"a_very_long_name_for_a_bike_125", "cr125",
       "bike info for 'a_very_long_name_for' not found using 'cr125' instead"},
  };
  for (const auto& c : cases) {
    messages_reset();
    EXPECT_EQ(bike_model_find(c.asked).name, c.found) << c.asked;
    EXPECT_STREQ(message_line(0), c.message) << c.asked;
  }
  // Cleared again so that later tests do not see the last case's message.
  messages_reset();
}

TEST(BikeCatalogue, ArtNames) {
  const BikeModel& crf = bike_model_find("crf450(2011)");
  // The order must match `expected` below: 23 names, with the frame and rider assets
  // model-specific or shared as listed.
  const std::string names[] = {
      crf.frame_model,       crf.frame_shape,         crf.bike_texture,      crf.fork_upper_model,
      crf.fork_upper_shape,  crf.fork_lower_model,    crf.fork_lower_shape,  crf.swingarm_model,
      crf.swingarm_shape,    crf.front_wheel_model,   crf.front_wheel_shape, crf.rear_wheel_model,
      crf.rear_wheel_shape,  crf.wheels_texture,      crf.rider_head_model,  crf.rider_head_texture,
      crf.rider_body_model,  crf.rider_body_fp_model, crf.rider_shape,       crf.rider_body_texture,
      crf.side_plates_model, crf.front_plate_model,   crf.rider_plate_model};
  const char* expected[] = {"@crf450_frame.qm",
                            "@generic_frame.shp",
                            "@crf450.png",
                            "@crf450_fork_upper.qm",
                            "@generic_fork_upper.shp",
                            "@crf450_fork_lower.qm",
                            "@generic_fork_lower.shp",
                            "@crf450_swingarm.qm",
                            "@generic_swingarm.shp",
                            "@front_wheel.qm",
                            "@front_wheel.shp",
                            "@rear_wheel.qm",
                            "@rear_wheel.shp",
                            "@wheels.png",
                            "@rider_head.qm",
                            "@rider_head.png",
                            "@rider_body.qm",
                            "@rider_body_fp.qm",
                            "@generic_rider.shp",
                            "@rider_body.png",
                            "@crf450_side_plates.qm",
                            "@crf450_front_plate.qm",
                            "@rider_plate.qm"};
  // The loop is bounded by the size of `expected`, so both arrays must keep the same count.
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(names[i], expected[i]);

  const struct {
    const char* name;
    // Each case has a yz250f_se sharing the yz250f frame and plate but with its own texture, and
    // an rs50rm taking the rm125 art.
    const char *frame_model, *bike_texture, *front_plate_model;
  } cases[] = {
      {"yz250f_se(2006)", "@yz250f_frame.qm", "@yz250f_se.png", "@yz250f_front_plate.qm"},
      {"yz250f(2007)", "@yz250f_frame.qm", "@yz250f.png", "@yz250f_front_plate.qm"},
      {"rs50rm", "@rm125_frame.qm", "@rm125.png", "@rm125_front_plate.qm"},
  };
  for (const auto& c : cases) {
    const BikeModel& m = bike_model_find(c.name);
    EXPECT_EQ(m.frame_model, c.frame_model);
    EXPECT_EQ(m.bike_texture, c.bike_texture);
    EXPECT_EQ(m.front_plate_model, c.front_plate_model);
  }
}

}  // namespace
