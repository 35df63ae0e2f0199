// tallrut-sim: the headless runner. It sets up and runs rides with the game's
// own code, in the same home and data folders, without a window.
//
//   tallrut-sim --track NAME [--gates LETTERS] [--laps L] [--minutes M] [--seconds S]
//               [--skill novice|amateur|expert] [--learn] [--practice] [--record FILE] [--play FILE]
//               [--input FILE] [--seed N] [--trackinfo] [--warp-races N] [--report]
//               [--crashes] [--threads N] [--trace SLOT] [--seek TICK:SECONDS]...
//   tallrut-sim --connect HOST[:PORT] --gates R|H [--input FILE] [--seconds S]
//               [--record FILE] [--rider NUMBER] [--chat TEXT]... [--password TEXT] [--report]
//
// --gates gives the slot types of slots 0, 1, 2, .. as letters: E empty, H human,
// R robot, 2 robot two-stroke, 4 robot four-stroke; without it the ride is a time
// trial. --input scripts the first human slot with lines "TICK S0 .. S8": from
// that step after set-up on, the nine control channel sums take these values.
// --report prints a line after each race on the robots' laps:
// "race=K robot_laps=N mean_lap_s=T crash_laps=C crashes: CLASS=N .." (C: laps in
// which the rider came off; then the crashes by class). --crashes adds a "crash"
// line for each robot crash as it begins: where, how fast, its class and cause,
// and a "lap" line for each robot lap with its time.
// --practice makes every robot a tester, which takes the lines tried least.
// --threads shares each step on N threads (default: the machine's cores); a
// race's result is the same for any N. --trace prints the
// ride of one slot every 8 steps: place, speed against its line, pitch, roll,
// wheels touching and the controls.
// --seek rewinds (negative SECONDS) or skips a played demo as the rewind and skip
// keys do, once the race clock reaches TICK; each prints "seek tick=T to=T2
// over=0|1" (whether the race is over at T2), or "seek tick=T refused" when the
// ride is not a played-back one. The ride runs on until the race is over after
// the last one.
// --connect joins a race server instead: the first gate letter says who rides our
// slot (R a robot, H the --input script); the runner keeps the server's clock in
// real time, runs until the server starts a new race after the results (or
// --seconds of wall time), and prints the messages it is sent and, at the end,
// every rider's gate crossings as this client knows them ("rider slot=S
// number=N crossings=T,T,.."). --rider sets the rider number (and the name
// "Rider NUMBER") the server is told; each --chat line is sent from the gate drop
// on, one a second; --password is the server's password, as the game's option.
// Online, --input ticks count from the gate drop (no input before it).

#include <ode/ode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/messages.h"
#include "core/random.h"
#include "game/online.h"
#include "game/step.h"
#include "net/client.h"
#include "platform/log.h"
#include "race/crash_watch.h"
#include "race/demo.h"
#include "race/input_script.h"
#include "race/race.h"
#include "race/rider_state.h"
#include "race/robot.h"
#include "track/gates.h"
#include "track/track.h"
#include "track/track_list.h"

namespace {

constexpr const char* kUsage =
    "usage: tallrut-sim --track NAME [--gates LETTERS] [--laps L] [--minutes M] [--seconds S]\n"
    "                   [--skill novice|amateur|expert] [--learn] [--practice] [--record FILE] [--play FILE]\n"
    "                   [--input FILE] [--seed N] [--trackinfo] [--warp-races N] [--report]\n"
    "                   [--crashes] [--threads N] [--trace SLOT] [--seek TICK:SECONDS]...\n"
    "       tallrut-sim --connect HOST[:PORT] --gates R|H [--input FILE] [--seconds S]\n"
    "                   [--record FILE] [--rider NUMBER] [--chat TEXT]... [--password TEXT] [--report]\n";
constexpr double kDefaultSeconds = 3600;  // a ride that never ends (a time trial) stops here

// A rewind or skip of a played demo once the race clock reaches `tick`.
struct SeekLine {
  int tick;
  float seconds;
};

struct SimOptions {
  std::string track = "rabbithill";
  std::string gates;
  bool have_gates = false;
  bool track_given = false;
  int laps = -1, minutes = -1;
  double seconds = 0;
  int skill = -1;
  bool learn = false, practice = false, trackinfo = false, report = false, crashes = false;
  int trace = -1;  // slot whose ride is printed step by step
  std::string record, play, input;
  std::string connect, rider, password;
  std::vector<std::string> chat;
  std::vector<SeekLine> seeks;  // in the order given
  unsigned seed = 1;
  int warp_races = 1;
  int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
};

bool number(const std::string& text, double* value) {
  char* end;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == 0 && std::isfinite(*value);
}

// "TICK:SECONDS".
bool seek_line(const std::string& text, SeekLine* seek) {
  size_t colon = text.find(':');
  double tick = 0, seconds = 0;
  if (colon == std::string::npos || !number(text.substr(0, colon), &tick) ||
      !number(text.substr(colon + 1), &seconds) || tick < 0 || tick > 1e9 || std::fabs(seconds) > 1e6)
    return false;
  *seek = {static_cast<int>(tick), static_cast<float>(seconds)};
  return true;
}

// Reads "--name value" and "--name=value"; false (with a message) on anything else.
bool parse(int argc, char** argv, SimOptions* o) {
  static const char* const kFlags[] = {"--learn", "--practice", "--trackinfo", "--report", "--crashes"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (std::find(std::begin(kFlags), std::end(kFlags), arg) == std::end(kFlags)) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tallrut-sim: %s needs a value\n%s", arg.c_str(), kUsage);
        return false;
      }
      value = argv[++i];
    }
    double n = 0;
    bool numeric = number(value, &n);
    SeekLine seek;
    if (arg == "--track") o->track = value, o->track_given = true;
    else if (arg == "--gates") o->gates = value, o->have_gates = true;
    else if (arg == "--laps" && numeric && n >= 0) o->laps = static_cast<int>(n);
    else if (arg == "--minutes" && numeric && n >= 0) o->minutes = static_cast<int>(n);
    else if (arg == "--seconds" && numeric && n > 0) o->seconds = n;
    else if (arg == "--seed" && numeric && n >= 0) o->seed = static_cast<unsigned>(n);
    else if (arg == "--warp-races" && numeric && n >= 1) o->warp_races = static_cast<int>(n);
    else if (arg == "--threads" && numeric && n >= 1 && n <= 64) o->threads = static_cast<int>(n);
    else if (arg == "--trace" && numeric && n >= 0 && n < kGateSlots) o->trace = static_cast<int>(n);
    else if (arg == "--skill" && (value == "novice" || value == "amateur" || value == "expert"))
      o->skill = value == "novice" ? 0 : value == "amateur" ? 1 : 2;
    else if (arg == "--record") o->record = value;
    else if (arg == "--play") o->play = value;
    else if (arg == "--input") o->input = value;
    else if (arg == "--connect" && !value.empty()) o->connect = value;
    else if (arg == "--rider" && !value.empty() && value.size() <= 3) o->rider = value;
    else if (arg == "--chat" && !value.empty()) o->chat.push_back(value);
    else if (arg == "--password") o->password = value;
    else if (arg == "--seek" && seek_line(value, &seek)) o->seeks.push_back(seek);
    else if (arg == "--learn") o->learn = true;
    else if (arg == "--practice") o->practice = true;
    else if (arg == "--trackinfo") o->trackinfo = true;
    else if (arg == "--report") o->report = true;
    else if (arg == "--crashes") o->crashes = o->report = true;
    else {
      std::fprintf(stderr, "tallrut-sim: bad option or value '%s'\n%s", argv[i], kUsage);
      return false;
    }
  }
  for (char c : o->gates) {
    if (!std::strchr("EHR24", c)) {
      std::fprintf(stderr, "tallrut-sim: bad gate letter '%c' (E, H, R, 2 or 4)\n", c);
      return false;
    }
  }
  return true;
}

// The robots' laps of one race: how many, their total time and how many of them
// had a crash in them; and each crash as it began, where and why.
struct LapReport {
  std::vector<std::vector<bool>> crashed;  // by slot and lap
  CrashWatch watches[kGateSlots];
  int classes[kClassCount] = {};
  bool print_crashes = false;

  void note_crashes(int race_number) {
    crashed.resize(kGateSlots);
    for (int slot = 0; slot < kGateSlots; ++slot) {
      const Bike* bike = gate_slot(slot).bike;
      if (!bike || gate_slot(slot).mode != kModeRobot || bike->timing.finished) continue;
      CrashContext c;
      if (crash_watch_step(&watches[slot], bike, race().tick, &c)) {
        CrashClass type = crash_classify(c);
        ++classes[type];
        if (print_crashes) {
          const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
          // Speed, pitch and roll half a second before the crash, when the fall began.
          std::printf("crash race=%d slot=%d lap=%d gate=%d x=%.0f z=%.0f class=%s cause=%s mph=%.1f "
                      "pitch=%.2f roll=%.2f air_s=%.2f since_landing_s=%.2f landing_pitch=%.2f\n",
                      race_number + 1, slot, laps_completed(gates(), bike->timing) + 1, gate_in_lap(gates(), bike->timing),
                      p[0], p[2], crash_class_name(type), crash_cause_name(c.cause), c.speed_before / 1.4667,
                      c.pitch_before, c.roll_before, c.air_ticks / 128.0,
                      std::min(c.ticks_since_landing, 1 << 16) / 128.0, c.landing_pitch);
        }
      }
      if (!bike_crashed(bike)) continue;
      size_t lap = static_cast<size_t>(laps_completed(gates(), bike->timing));
      if (crashed[slot].size() <= lap) crashed[slot].resize(lap + 1, false);
      crashed[slot][lap] = true;
    }
  }
  void print(int race_number) const {
    int laps = 0, crash_laps = 0;
    double total = 0;
    for (int slot = 0; slot < kGateSlots; ++slot) {
      const Bike* bike = gate_slot(slot).bike;
      if (!bike || gate_slot(slot).mode != kModeRobot) continue;
      for (int lap = 1; lap <= laps_completed(gates(), bike->timing); ++lap) {
        float seconds = lap_time(gates(), bike->timing, lap, race().start_tick);
        if (seconds <= 0) continue;
        if (print_crashes) std::printf("lap race=%d slot=%d lap=%d s=%.2f\n", race_number + 1, slot, lap, seconds);
        ++laps;
        total += seconds;
        // A crash is counted in the lap being ridden (laps completed so far).
        size_t index = static_cast<size_t>(lap - 1);
        crash_laps += slot < static_cast<int>(crashed.size()) && index < crashed[slot].size() && crashed[slot][index];
      }
    }
    std::printf("race=%d robot_laps=%d mean_lap_s=%.2f crash_laps=%d crashes:", race_number + 1, laps,
                laps ? total / laps : 0.0, crash_laps);
    for (int k = 0; k < kClassCount; ++k)
      if (classes[k]) std::printf(" %s=%d", crash_class_name(static_cast<CrashClass>(k)), classes[k]);
    std::printf("\n");
  }
};

// One line of a rider's ride: where, how fast against its line, how it sits.
void trace_print(int slot) {
  const Bike* bike = gate_slot(slot).bike;
  if (!bike) return;
  const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrame]);
  const std::vector<LinePoint>& chain = rider_state(bike).robot.chain;
  float line_speed = 0;
  if (!chain.empty()) {
    int i = std::clamp(static_cast<int>(chain_position(bike)), 0, static_cast<int>(chain.size()) - 1);
    line_speed = chain[i].speed;
  }
  std::printf("trace tick=%d gate=%d x=%.1f y=%.1f z=%.1f mph=%.1f line_mph=%.1f pitch=%.2f roll=%.2f "
              "wheels=%d%d throttle=%.2f brake=%.2f lean=%.2f crashed=%d\n",
              race().tick, bike->timing.gate_progress, p[0], p[1], p[2],
              std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 1.4667, line_speed / 1.4667,
              pitch_angle(bike->bodies[kFrame]), roll_angle(bike->bodies[kFrame]),
              bike->front_contact.depth > 0, bike->rear_contact.depth > 0, bike->inputs[kThrottle],
              bike->inputs[kFrontBrake], bike->inputs[kLean], bike_crashed(bike));
}

int slot_type(char letter) {
  switch (letter) {
    case 'H': return kSlotHuman;
    case 'R': return kSlotRobot;
    case '2': return kSlotRobotTwoStroke;
    case '4': return kSlotRobotFourStroke;
    default: return kSlotEmpty;
  }
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Prints the messages posted since the last call.
void messages_print(long* seen) {
  long posted = messages_posted();
  for (long i = std::min(posted - *seen, static_cast<long>(kMessageLines)) - 1; i >= 0; --i)
    std::printf("message: %s\n", message_line(static_cast<int>(i)));
  std::fflush(stdout);
  *seen = posted;
}

// An online race: the server decides the track, the riders and the clock.
int run_online(const SimOptions& options, const std::vector<ScriptLine>& script) {
  bool own_robot = options.gates.empty() || options.gates[0] != 'H';
  online_set_own_robot(own_robot);
  if (!options.rider.empty()) {
    text_set(&settings().setup.number, options.rider.c_str());
    text_set(&settings().setup.name, ("Rider " + options.rider).c_str());
  }
  race_set_demo_names("", options.record.c_str());
  settings().record.index = options.record.empty() ? 0 : 1;
  start_options().password = options.password;
  network_connect(options.connect);

  double start = wall_seconds(), last = start;
  double target = 0, simulated = 0;
  double limit = options.seconds > 0 ? options.seconds : kDefaultSeconds;
  long seen = 0, steps = 0;
  size_t chat_sent = 0;
  double next_chat = 0;
  bool was_set_up = false;
  size_t next_line = 0;
  float sums[kChannelCount] = {};
  int status = 0;
  while (wall_seconds() - start < limit) {
    double now = wall_seconds();
    double advance = now - last;
    last = now;
    target += online_clock_advance(advance);
    const ClientRecord& c = client();
    while (simulated < target) {
      simulated += kStep;
      StepInput step;
      step.now = wall_seconds();
      // The script rides our slot from the gate drop of the race set up here.
      if (was_set_up && c.latest_server_tick != 0 && !own_robot && !script.empty()) {
        while (next_line < script.size() && script[next_line].tick <= race().tick - race().start_tick)
          std::memcpy(sums, script[next_line++].sums, sizeof sums);
        step.rider = c.own_slot;
        std::memcpy(step.sums, sums, sizeof sums);
      }
      bool stepped = game_step(step);
      if (!network_online()) break;
      bool set_up = c.protocol_state == kRaceSetUp || c.protocol_state == kJoined;
      if (set_up && !was_set_up) next_line = 0, std::fill(std::begin(sums), std::end(sums), 0.0f);
      was_set_up = set_up;
      if (!stepped) continue;
      ++steps;
      if (options.trace >= 0 && race().tick % 64 == 0) trace_print(options.trace);
    }
    messages_print(&seen);
    if (!network_online()) {
      std::fprintf(stderr, "tallrut-sim: the connection ended\n");
      status = 1;
      break;
    }
    if (client().race_over_seen) break;
    if (chat_sent < options.chat.size() && client().protocol_state == kJoined &&
        race().tick >= race().start_tick && now >= next_chat) {
      network_chat(options.chat[chat_sent++]);
      next_chat = now + 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double wall = wall_seconds() - start;
  int finished = 0, riders = 0;
  for (const Standing& standing : race().standings) {
    ++riders;
    finished += gate_slot(standing.slot).bike->timing.finished;
  }
  std::printf("ticks=%ld simulated_s=%.2f wall_s=%.2f realtime_x=%.2f finished=%d/%d results=%s\n", steps,
              steps / 128.0, wall, wall > 0 ? steps / 128.0 / wall : 0.0, finished, riders,
              race().results_final ? "written" : "none");
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* bike = gate_slot(slot).bike;
    if (!bike) continue;
    std::printf("rider slot=%d number=%s crossings=", slot, gate_slot(slot).number.c_str());
    for (size_t e = 0; e < bike->timing.gate_times.size(); ++e)
      std::printf("%s%d", e ? "," : "", bike->timing.gate_times[e]);
    std::printf("\n");
  }
  network_disconnect(false);
  messages_print(&seen);
  race_free();
  demo_record_close();
  if (!track().name.empty()) track_unload();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  if (!parse(argc, argv, &options)) return 2;
  std::vector<ScriptLine> script;
  std::string script_error;
  if (!options.input.empty() && !input_script_read(options.input.c_str(), &script, &script_error)) {
    std::fprintf(stderr, "tallrut-sim: %s\n", script_error.c_str());
    return 2;
  }

  if (const char* home = home_folder()) {
    folders_create_along(home);
    log("QELT_LOGFILE=%slastlog-sim.txt", home);
    files_left_over_report(home);
  }
  start_options().learn = options.learn;
  start_options().practice = options.practice;
  settings_reset();
  graphics_lists_build();
  config_read();
  // The roost runs from the configuration as in the game, so a headless race
  // throws what a drawn one would.
  start_options().render = render_settings_derive(settings());
  if (!track_list_build()) {
    std::fputs("No tracks found\n", stderr);
    return 1;
  }
  Settings& s = settings();
  int track_index = -1;
  for (size_t i = 0; i < s.track_folders.size(); ++i)
    if (s.track_folders[i] == options.track) track_index = static_cast<int>(i);
  if (track_index < 0) {
    std::fprintf(stderr, "tallrut-sim: no track '%s'\n", options.track.c_str());
    return 1;
  }
  s.track.index = track_index;
  if (!options.track_given && options.play.empty() && options.connect.empty())
    std::fprintf(stderr, "tallrut-sim: riding track '%s' (no --track given)\n", options.track.c_str());

  if (options.trackinfo) {
    track_set_name(options.track.c_str());
    if (!track_load()) {
      std::fprintf(stderr, "tallrut-sim: track '%s' did not load (see the log)\n", options.track.c_str());
      return 1;
    }
    trackinfo_save();
    std::printf("%s%s.trackinfo\n", home_folder() ? home_folder() : "", options.track.c_str());
    track_unload();
    return 0;
  }

  if (!options.connect.empty()) return run_online(options, script);

  std::string ridden = options.track;
  if (!options.play.empty()) {
    if (!demo_play_open(options.play.c_str())) {
      std::fprintf(stderr, "tallrut-sim: '%s' is not a demo (see the log)\n", options.play.c_str());
      return 1;
    }
    ridden = demo_play_header()->track;
    demo_play_close();
  }

  world_set_threads(options.threads);
  random_seed(options.seed);
  race_set_demo_names(options.play.c_str(), options.record.c_str());
  int laps = options.laps >= 0 ? options.laps : static_cast<int>(s.laps.value);
  int minutes = options.minutes >= 0 ? options.minutes : static_cast<int>(s.minutes.value);
  int skill = options.skill >= 0 ? options.skill : s.skill.index;
  int types[kGateSlots] = {};
  for (size_t i = 0; i < options.gates.size() && i < kGateSlots; ++i) types[i] = slot_type(options.gates[i]);

  long total_ticks = 0;
  int finished = 0, riders = 0;
  auto wall_start = std::chrono::steady_clock::now();
  for (int race_number = 0; race_number < options.warp_races; ++race_number) {
    // A played demo fills the empty slots; with no --gates, all of them.
    bool playing = !options.play.empty();
    const int* slots = options.have_gates || playing ? types : nullptr;
    if (!race_setup(slots, playing, !options.record.empty(),
                    minutes * 60 * 128, laps, skill)) {
      std::fprintf(stderr, "tallrut-sim: track '%s' did not load (see the log)\n", ridden.c_str());
      return 1;
    }
    int human = -1;
    for (int slot = 0; slot < kGateSlots && human < 0; ++slot)
      if (gate_slot(slot).bike && gate_slot(slot).mode == kModeLocal) human = slot;
    double seconds = options.seconds > 0 ? options.seconds : kDefaultSeconds;
    long steps = static_cast<long>(seconds * 128);
    size_t next_line = 0;
    float sums[kChannelCount] = {};
    long step = 0;
    LapReport report;
    report.print_crashes = options.crashes;
    size_t next_seek = 0;
    for (; step < steps && (!race().over || next_seek < options.seeks.size()); ++step) {
      while (next_seek < options.seeks.size() && options.seeks[next_seek].tick <= race().tick) {
        int at = race().tick;
        if (race_seek(options.seeks[next_seek++].seconds))
          std::printf("seek tick=%d to=%d over=%d\n", at, race().tick, race().over);
        else
          std::printf("seek tick=%d refused\n", at);
        race_events_follow();
      }
      while (next_line < script.size() && script[next_line].tick <= step)
        std::memcpy(sums, script[next_line++].sums, sizeof sums);
      StepInput input;
      if (human >= 0 && !script.empty()) {
        input.rider = human;
        std::memcpy(input.sums, sums, sizeof sums);
      }
      game_step(input);
      if (options.report) report.note_crashes(race_number);
      if (options.trace >= 0 && step % 8 == 0) trace_print(options.trace);
    }
    if (options.report) report.print(race_number);
    total_ticks += step;
    for (const Standing& standing : race().standings) {
      ++riders;
      finished += gate_slot(standing.slot).bike->timing.finished;
    }
    slot_types_rotate(types, 1);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  double simulated = total_ticks / 128.0;
  std::printf("ticks=%ld simulated_s=%.2f wall_s=%.2f realtime_x=%.2f finished=%d/%d\n", total_ticks,
              simulated, wall, wall > 0 ? simulated / wall : 0.0, finished, riders);
  race_free();
  demo_record_close();  // the recording replaces the named file only now, whole
  track_unload();
  return 0;
}
