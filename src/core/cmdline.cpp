// The command line. Arguments are tried against the option table in order; the
// first match wins. An option with a value takes it from "--name=value" or from
// the next argument. "--" ends option processing; it is recognised where options
// that take a value are tried, so it is consumed there. Anything else that begins
// with a dash is an error; one other argument names a demo to play at start.

#include "core/cmdline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "platform/log.h"

namespace {

// Applies a value (nullptr when the option stood last without one); false when
// the value is unreadable, which is reported as "Bad arg for <name>".
using OptionApply = std::function<bool(const char* value)>;

// One row of the option table. An option without a value matches only its exact name. One with a
// value also matches "name=value", and its exact name takes the next argument whatever that looks
// like, so "--track --warp" sets the track to "--warp".
struct Option {
  const char* name;
  bool takes_value;
  // Called once for each match, and command_line_parse stops with "Bad arg" when it returns false.
  // Several appliers return true even when the value is missing or unreadable, which leaves their
  // target as it was.
  OptionApply apply;
};

// Both readers fail on a null value, which is what an option gets when it stands last. read_float
// also rejects a value that reads as infinite or NaN.
bool read_int(const char* value, int* out) { return value && text_scanf(value, "%d", out) == 1; }
bool read_float(const char* value, float* out) {
  return value && text_scanf(value, "%f", out) == 1 && std::isfinite(*out);
}

// A leading decimal number, 0 when there is none.
int decimal_prefix(const char* value) {
  int number = 0;
  // Unlike read_int, a failure here is not reported: "--depth=abc" stores 0 rather than being
  // rejected.
  return value && text_scanf(value, "%d", &number) == 1 ? number : 0;
}

// Every applier captures o, r or s, so the table must not outlive those records. Row order matters
// only for "--", which is claimed by the first value-taking row reached, "--texture-detail".
std::vector<Option> option_table(StartOptions* o, Settings* s) {
  // Flags ignore any value. "--nolearn" shares its target with "--learn" and stores false, so
  // whichever comes later wins.
  auto flag = [](const char* name, bool* target, bool value = true) {
    return Option{name, false, [target, value](const char*) {
                    *target = value;
                    return true;
                  }};
  };
  // Out-of-range integers are clamped, not rejected: "--texture-detail=7" stores 4 and
  // "--fake-loss=-5" stores 0. Only text that does not read as a number fails.
  auto clamped_int = [](const char* name, int low, int high, std::function<void(int)> store) {
    return Option{name, true, [=](const char* value) {
                    int v;
                    if (!read_int(value, &v)) return false;
                    store(std::clamp(v, low, high));
                    return true;
                  }};
  };
  // Accepts any finite float; where a range applies, the store function sets it.
  auto float_option = [](const char* name, std::function<void(float)> store) {
    return Option{name, true, [=](const char* value) {
                    float v;
                    if (!read_float(value, &v)) return false;
                    store(v);
                    return true;
                  }};
  };
  auto decimal = [](const char* name, int* target) {
    return Option{name, true, [target](const char* value) {
                    if (value) *target = decimal_prefix(value);
                    return true;
                  }};
  };
  // given, when not null, records that the option came with a value, so an explicit track can be
  // told apart from the built-in default name.
  auto text = [](const char* name, std::string* target, bool* given) {
    return Option{name, true, [target, given](const char* value) {
                    if (value) {
                      *target = value;
                      if (given) *given = true;
                    }
                    return true;
                  }};
  };
  // Render overrides go into the options' own RenderSettings, not into the settings record.
  RenderSettings* r = &o->render;

  // Values are scaled or clamped as they are stored. "--fake-lag=250" becomes 0.25 seconds, and
  // anything above 1000 is held at 1. "--lod-scale=0" becomes 1e-6, and "--erode" is held to [0,
  // 1].
  return {
      flag("--fugly", &o->fugly),
      flag("--nosound", &o->nosound),
      flag("--novertexarrays", &o->novertexarrays),
      flag("--learn", &o->learn),
      flag("--nolearn", &o->learn, false),
      Option{"--nommx", false,
             [o](const char*) {
               // The message appears only on a CPU that reports MMX; the flag is set either way.
               if (__builtin_cpu_supports("mmx")) log("Ignoring MMX\n");
               o->nommx = true;
               return true;
             }},
      Option{"--debug", false, [o](const char*) { return o->debug_level = 1, true; }},
      Option{"--super-debug", false, [o](const char*) { return o->debug_level = 2, true; }},
      flag("--practice", &o->practice),
      flag("--warp", &o->warp),
      clamped_int("--texture-detail", 0, 4,
                  [r](int v) { r->model_texture_level = r->ground_texture_level = v; }),
      clamped_int("--ground-texture-detail", 0, 4, [r](int v) { r->ground_texture_level = v; }),
      clamped_int("--roostfrequency", 0, 1000, [r](int v) { r->roost_frequency = v; }),
      float_option("--erode", [o](float v) { o->erode = std::clamp(v, 0.0f, 1.0f); }),
      float_option("--detail", [r](float v) { r->ground_detail_factor = v; }),
      float_option("--max-detail-distance",
                   [o](float v) {
                     o->max_detail_given = true;
                     o->max_detail_distance = v;
                     // The fade-out distance follows 5 units behind: "--max-detail-distance=100"
                     // gives 105.
                     o->fade_out_distance = v + 5;
                   }),
      float_option("--lod-scale", [r](float v) { r->lod_scale = std::clamp(v, 1e-6f, 1e6f); }),
      float_option("--lod-bias", [r](float v) { r->lod_bias = v; }),
      float_option("--lock-fps", [o](float v) { o->lock_fps = v; }),
      float_option("--fake-lag",
                   [o](float v) { o->fake_lag = std::clamp(v * 0.001f, 0.0f, 1.0f); }),
      clamped_int("--fake-loss", 0, 100, [o](int v) { o->fake_loss = v; }),
      text("--record-audio", &o->record_audio, nullptr),
      flag("--record-video", &o->record_video),
      Option{"--rotate-lineup", true,
             [o](const char* value) {
               // A missing or unreadable value keeps the previous lineup and is not an error.
               read_int(value, &o->rotate_lineup);
               return true;
             }},
      flag("--editor", &o->editor),
      flag("--hidden-pause", &o->hidden_pause),
      flag("--hidden-hud", &o->hidden_hud),
      Option{"--bikes", true,
             [](const char*) {
               // The option still takes a value, so the argument after "--bikes" is consumed and
               // dropped.
               std::fputs("--bikes doesn't do anything anymore\n", stderr);
               return true;
             }},
      Option{"--width", true, [s](const char* value) { return read_int(value, &s->xres), true; }},
      Option{"--height", true, [s](const char* value) { return read_int(value, &s->yres), true; }},
      decimal("--depth", &o->depth),
      decimal("--draw-fps", &s->draw_fps),
      decimal("--draw-time", &s->draw_time),
      decimal("--draw-ping", &s->draw_ping),
      decimal("--draw-render-stats", &o->draw_render_stats),
      flag("--accurate-skip", &o->accurate_skip),
      text("--track", &o->track, &o->track_given),
      Option{"--connect", true,
             [o](const char* value) {
               if (!value) return true;
               // The eight-character prefix tested here is dropped, so only the address after it
               // is stored.
               if (std::strncmp(value, "tallrut:", 8) == 0) value += 8;
               o->connect = value;
               o->connect_given = true;
               return true;
             }},
      text("--password", &o->password, nullptr),
      Option{"--chase-center", true,
             [o](const char* value) {
               float x, y, z;
               // All three components must read. Their sum is finite only when each one is, so
               // "1,inf,2" fails as a bad argument.
               if (!value || text_scanf(value, "%f,%f,%f", &x, &y, &z) != 3 ||
                   !std::isfinite(x + y + z))
                 return false;
               o->chase_center[0] = x;
               o->chase_center[1] = y;
               o->chase_center[2] = z;
               return true;
             }},
      Option{"--open-home", false, [](const char*) { return true; }},
      flag("--glfinish", &o->glfinish),
      flag("--print-orientation", &o->print_orientation),
  };
}

// Internal linkage; other code reaches it only through start_options().
StartOptions run_options;  // this run's command line

}  // namespace

StartOptions& start_options() { return run_options; }

// Traced with the Compatibility preset (ground_detail 70, ground_texture_detail 9, dimension index
// 1, model_detail 50). This gives ground_detail_factor 0.125/70 ≈ 0.0018, ground texture level 1,
// size 32 << 1 = 64, lod_scale 0.02 × 50 = 1 and lod_bias 0.
RenderSettings render_settings_derive(const Settings& s) {
  RenderSettings r;
  r.ground_detail_factor = static_cast<float>(0.125 / s.ground_detail.value);
  r.ground_texture_level =
      static_cast<int>(std::clamp(10 - s.ground_texture_detail.value, 0.0, 10.0));
  r.model_texture_level =
      static_cast<int>(std::clamp(10 - s.model_texture_detail.value, 0.0, 10.0));
  r.ground_texture_size = 32 << s.ground_texture_dim.index;
  // The scale runs from 0 at detail 100 to 2 at detail 0 and is cubed above 1. Detail 25 gives
  // 1.5, cubed to 3.375, and detail 0 gives 8.
  double scale = 0.02 * (100 - std::clamp(s.model_detail.value, 0.0, 100.0));
  r.lod_scale = static_cast<float>(scale > 1 ? scale * scale * scale : scale);
  // The bias falls from 50 at detail 10 or less to 0 at detail 30 or more; detail 20 gives 50 − 50
  // × 0.5 = 25.
  r.lod_bias =
      static_cast<float>(50 - 50 * std::clamp(0.05 * (s.model_detail.value - 10), 0.0, 1.0));
  r.roost_frequency = static_cast<int>(s.roost_density.value);
  return r;
}

// Scanning stops at "--", so a demo named "-h" placed after it is not read as a request for help.
bool command_line_wants_help(int argc, const char* const* argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

void command_line_usage(FILE* out) {
  // Throwaway records: the table needs targets to bind to, but only the names and takes_value are
  // read here.
  StartOptions options;
  Settings settings;
  std::fputs("usage: tallrut [OPTION]... [--] [DEMO]\noptions:\n", out);
  for (const Option& option : option_table(&options, &settings))
    std::fprintf(out, "  %s%s\n", option.name, option.takes_value ? " VALUE (or =VALUE)" : "");
  std::fputs("  --help\n", out);
}

ParseResult command_line_parse(int argc, const char* const* argv, StartOptions* options,
                               Settings* settings) {
  std::vector<Option> table = option_table(options, settings);
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool matched = false;
    for (const Option& option : table) {
      // Once "--" has been seen the table is skipped, so every later argument, even one starting
      // with a dash, is taken as the demo.
      if (files_only) break;
      size_t name_length = std::strlen(option.name);
      const char* value = nullptr;
      if (!option.takes_value) {
        if (std::strcmp(arg, option.name) != 0) continue;
      } else if (std::strcmp(arg, "--") == 0) {
        files_only = true;
        matched = true;
        break;
      } else if (std::strcmp(arg, option.name) == 0) {
        // At the end of argv the value stays null. The applier then decides what to do: the number
        // readers fail, and most of the others leave their target alone.
        if (i + 1 < argc) value = argv[++i];
      } else if (std::strncmp(arg, option.name, name_length) == 0 && arg[name_length] == '=') {
        value = arg + name_length + 1;
      } else {
        continue;
      }
      matched = true;
      // Returns before the applier runs and before any later argument is looked at.
      if (std::strcmp(option.name, "--open-home") == 0) return ParseResult::kOpenHome;
      if (!option.apply(value)) {
        std::fprintf(stderr, "Bad arg for %s\n", option.name);
        return ParseResult::kError;
      }
      break;
    }
    if (matched) continue;
    // A lone "-" also counts as an option here and is rejected.
    if (!files_only && arg[0] == '-') {
      std::fprintf(stderr, "bad option '%s'\n", arg);
      return ParseResult::kError;
    }
    // Only one demo is allowed; a second plain argument is an error even after "--".
    if (options->demo_given) {
      std::fputs("Too many files!\n", stderr);
      return ParseResult::kError;
    }
    options->demo_given = true;
    options->demo_file = arg;
  }
  return ParseResult::kContinue;
}
