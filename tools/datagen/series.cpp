// Points series of the data set. A ".series" file names its events' tracks by
// the tracks' descriptions (the first line of each track's "desc"), so the
// descriptions are read back from the staging folder the track part has just
// written; a track without one goes by its folder name, as the game does. Two
// series: a club cup with one race per round, and a pro series of two motos
// per round where only the second moto of a round hands out series points.
// Robot competitors are named by rider number (the roster's are 20 to 99).

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "datagen.h"

namespace {

constexpr int kPointSlots = 40;  // places a ".series" file gives points for

struct SeriesEvent {
  const char* name;
  const char* track;  // folder name
  int minutes, laps;
  bool scores_round;  // false: a first moto, whose round points are all 0
};

struct SeriesPlan {
  const char* file;
  const char* title;
  const char* skill;
  std::vector<int> riders;
  std::vector<SeriesEvent> events;
};

// Places 1 to 22 score, the winner clearly ahead.
constexpr std::array<int, 22> kPoints = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10,
                                         9,  8,  7,  6,  5,  4,  3,  2,  1,  1,  1};

std::string track_description(const std::string& staging, const std::string& folder) {
  std::ifstream in(staging + "/" + folder + "/desc", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return folder;
  size_t end = line.find_first_of(std::string("\r\0", 2));
  return end == std::string::npos ? line : line.substr(0, end);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string points_line(bool scores) {
  std::string line;
  for (int k = 0; k < kPointSlots; ++k)
    line += std::to_string(scores && k < static_cast<int>(kPoints.size()) ? kPoints[k] : 0) +
            (k + 1 < kPointSlots ? " " : "\n");
  return line;
}

std::string series_text(const std::string& staging, const SeriesPlan& plan) {
  std::string text = quoted(plan.title) + "\n" + std::to_string(plan.riders.size()) + " " + plan.skill + "\n";
  for (size_t k = 0; k < plan.riders.size(); ++k)
    text += std::to_string(plan.riders[k]) + (k + 1 < plan.riders.size() ? " " : "\n");
  text += std::to_string(plan.events.size()) + "\n";
  for (const SeriesEvent& event : plan.events) {
    text += "\n";
    text += quoted(event.name) + " " + quoted(track_description(staging, event.track)) + " " +
            std::to_string(event.minutes) + " " + std::to_string(event.laps) + "\n";
    text += points_line(true);
    text += points_line(event.scores_round);
  }
  return text;
}

}  // namespace

bool series_generate(const std::string& staging) {
  const std::vector<SeriesPlan> plans = {
      {"clubcup.series",
       "Club Cup",
       "Amateur",
       {23, 31, 42, 57, 68, 74, 86, 95},
       {{"Round 1", "rabbithill", 0, 4, true}, {"Round 2", "sandpit", 0, 4, true},
        {"Round 3", "stadium", 0, 5, true}}},
      {"protour.series",
       "Pro Tour",
       "Expert",
       {20, 21, 22, 24, 27, 33, 38, 41, 45, 51, 60, 66, 71, 77, 83, 88, 92, 99},
       {{"Rabbit Hill Moto 1", "rabbithill", 6, 2, false},
        {"Rabbit Hill Moto 2", "rabbithill", 6, 2, true},
        {"Sand Pit Moto 1", "sandpit", 6, 2, false},
        {"Sand Pit Moto 2", "sandpit", 6, 2, true},
        {"Stadium Moto 1", "stadium", 5, 3, false},
        {"Stadium Moto 2", "stadium", 5, 3, true}}},
  };
  for (const SeriesPlan& plan : plans)
    if (!datagen_write(staging, plan.file, series_text(staging, plan))) return false;
  return true;
}
