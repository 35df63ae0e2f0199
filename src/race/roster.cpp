// The robot roster. Riders 20-39 ride 125 two-strokes, 40-79 250 four-strokes
// of two personalities, 80-99 the fastest four-strokes in team colours.

#include "race/roster.h"

#include <array>
#include <string>
#include <string_view>
#include <cstdio>

namespace {

// Entry 0 is the empty text, which keeps the model's default; entries 1 to 3 are the alternatives.
const char* const kBodies[] = {"", "@rider_body-alt1.png", "@rider_body-alt2.png", "@rider_body-alt3.png"};
const char* const kHeads[] = {"", "@rider_head-alt1.png", "@rider_head-alt2.png", "@rider_head-alt3.png"};

// The art base of a model name, for its "-alt" bike texture.
const char* art_base(const char* bike) {
  std::string_view name = bike;
  // Only the special edition maps to another art base, so rider 99 gets "@yz250f_se-alt2.png"; any
  // other name is its own base.
  return name == "yz250f_se(2006)" ? "yz250f_se" : bike;
}

std::array<RosterRider, kRosterSize> make_roster() {
  std::array<RosterRider, kRosterSize> roster{};
  for (int i = 0; i < kRosterSize; ++i) {
    int number = 20 + i;
    RosterRider& r = roster[i];
    std::snprintf(r.number, sizeof r.number, "%d", number);
    if (number < 40) {
      static const char* const k125[] = {"kx125", "yz125", "cr125", "rm125"};
      // Five riders per model: 20-24 kx125, 25-29 yz125, 30-34 cr125, 35-39 rm125.
      r.bike = k125[(number - 20) / 5];
      r.personality = 2;
    } else if (number < 80) {
      // The group repeats every twenty numbers, so 60-79 get the same bikes as 40-59; 59 and 79
      // (group 19) ride the special edition.
      int group = (number - 40) % 20;
      static const char* const k250[] = {"crf250", "kx250f", "rmz250", "yz250f"};
      // 40-44, 45-49, 50-53, 54-58, then the special edition; 60-79 likewise.
      r.bike = group < 5 ? k250[0] : group < 10 ? k250[1] : group < 14 ? k250[2] : group < 19 ? k250[3]
                                                                                              : "yz250f_se(2006)";
      r.personality = number < 60 ? 1 : 2;
    } else {
      static const char* const kTeam[] = {"crf250", "kx250f", "yz250f", "rmz250"};
      r.bike = kTeam[(number - 80) / 5];
      r.personality = 3;
    }
    // The bike texture needs no reset: roster{} zero-fills it, leaving an empty text unless one is
    // written below.
    r.rider_texture = r.head_texture = r.wheel_texture = "";
    if (number >= 80) {
      // Even numbers take alternative 1 and odd numbers alternative 2, the same for body, head,
      // bike and wheels.
      int alt = number % 2 == 0 ? 1 : 2;
      r.rider_texture = kBodies[alt];
      r.head_texture = kHeads[alt];
      std::snprintf(r.bike_texture, sizeof r.bike_texture, "@%s-alt%d.png", art_base(r.bike), alt);
      r.wheel_texture = alt == 1 ? "@wheels-alt1.png" : "@wheels-alt2.png";
    } else {
      // A spread of riding gear: some riders keep the default.
      r.rider_texture = kBodies[number % 4];
      // Body and head vary separately: rider 24 keeps the default body and wears head 2 (24 / 4 =
      // 6, 6 % 4 = 2).
      r.head_texture = kHeads[(number / 4) % 4];
      if (number == 23 || number == 27 || number == 31 || number == 35) {
        std::snprintf(r.bike_texture, sizeof r.bike_texture, "@%s-alt1.png", art_base(r.bike));
        r.wheel_texture = "@wheels-alt1.png";
      }
    }
  }
  return roster;
}

}  // namespace

const RosterRider& roster_rider(int index) {
  // Built once, on the first call; the index is not checked, so it must be 0 to 79.
  static const std::array<RosterRider, kRosterSize> roster = make_roster();
  return roster[index];
}
