// tallrut-server: runs races for networked players on one UDP port.
//
//   tallrut-server --track NAME [--port P] [--laps L] [--minutes M] [--password TEXT]
//                  [--max-riders N] [--start-delay S] [--no-arcade]
//                  [--off-course-bias X] [--off-course-scale X] [--help]
//
// It loads the track from the data folder (as the game finds it: TR_HOME, the
// home folder, the program's own folder) only for its name, digest and lap
// lists, then waits on the socket at most a millisecond at a time and hands
// every datagram and every wake-up to the engine. The log goes to standard
// output, one stamped line per event.

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "platform/log.h"
#include "track/track_list.h"
#include "race_server.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr const char* kUsage =
    "usage: tallrut-server --track NAME [--port P] [--laps L] [--minutes M] [--password TEXT]\n"
    "                      [--max-riders N] [--start-delay S] [--no-arcade]\n"
    "                      [--off-course-bias X] [--off-course-scale X] [--help]\n"
    "defaults: port 19800, 3 laps (none after the time with --minutes), 63 riders,\n"
    "a 10 second countdown from the first rider's arrival\n";
constexpr int kReceiveBurst = 256;  // datagrams read before the engine's timers get a turn

volatile sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

// What the engine sends during one call, handed to the system in batches: a
// relay flush is a few hundred datagrams, and one system call per datagram
// was most of the server's time.
struct SendQueue {
  int socket = -1;
  uint8_t bytes[kUdpBatch][kMaxDatagram];
  UdpDatagram list[kUdpBatch];
  int count = 0;

  void add(const uint8_t* data, int length, const UdpAddress& to) {
    if (count == kUdpBatch) flush();
    std::memcpy(bytes[count], data, static_cast<size_t>(length));
    list[count] = {bytes[count], static_cast<size_t>(length), to};
    ++count;
  }
  void flush() {
    udp_send_batch(socket, list, count);
    count = 0;
  }
};

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void print_line(const std::string& text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::printf("[%s.%03ld] %s\n", stamp, now.tv_nsec / 1000000, text.c_str());
  std::fflush(stdout);
}

// The track's identity and lap lists, from the data folder; false when it is not there.
bool load_track(const std::string& name, ServerTrack* out) {
  if (const char* home = home_folder()) {
    folders_create_along(home);
    log("QELT_LOGFILE=%slastlog-server.txt", home);
    files_left_over_report(home);
  }
  settings_reset();
  if (!track_list_build()) {
    std::fputs("tallrut-server: no tracks found in the data folder\n", stderr);
    return false;
  }
  bool listed = false;
  std::string names;
  for (const std::string& folder_name : settings().track_folders) {
    listed |= folder_name == name;
    names += (names.empty() ? "" : ", ") + folder_name;
  }
  if (!listed) {
    std::fprintf(stderr, "tallrut-server: no track '%s' in the data folder (tracks: %s)\n", name.c_str(),
                 names.c_str());
    return false;
  }
  track_set_name(name.c_str());
  if (!track_load()) {
    std::fprintf(stderr, "tallrut-server: track '%s' did not load (see the log)\n", name.c_str());
    return false;
  }
  out->name = name;
  std::memcpy(out->digest, track().hash, sizeof out->digest);
  out->laps = lap_layout(gates());
  track_unload();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ServerSettings settings;
  bool help = false;
  std::string error = server_parse_options(argc, argv, &settings, &help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "tallrut-server: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  ServerTrack track;
  if (!load_track(settings.track, &track)) return 1;
  int socket = udp_open_bound(settings.port);
  if (socket < 0) {
    std::fprintf(stderr, "tallrut-server: cannot use UDP port %d (%s)\n", settings.port, udp_error());
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  settings.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                  static_cast<uint64_t>(getpid()) << 32;

  RaceServer server;
  static SendQueue out;
  out.socket = socket;
  auto send = [](const uint8_t* data, int length, const UdpAddress& to) { out.add(data, length, to); };
  server_start(&server, settings, track, send, print_line, seconds_now());
  print_line("Track " + track.name + ": " + std::to_string(track.laps.first) +
             " course entries in the first lap, " + std::to_string(track.laps.normal) +
             " in the others");
  print_line("Listening on UDP port " + std::to_string(udp_local_port(socket)));

  // One byte over the largest datagram, so an oversized one shows as one.
  static uint8_t in_bytes[kUdpBatch][kMaxDatagram + 1];
  UdpDatagram in[kUdpBatch];
  while (!stop_requested) {
    // Wake for a datagram, the next tick boundary or a waiting batch, at most 1 ms on.
    double now = seconds_now();
    double wait = std::clamp(server_next_event(server, now) - now, 0.0, 0.001);
    timespec timeout{0, static_cast<long>(wait * 1e9)};
    pollfd ready{socket, POLLIN, 0};
    ppoll(&ready, 1, &timeout, nullptr);
    for (int k = 0; k < kReceiveBurst; k += kUdpBatch) {
      for (int i = 0; i < kUdpBatch; ++i) in[i] = {in_bytes[i], sizeof in_bytes[i], {}};
      int n = udp_receive_batch(socket, in, kUdpBatch);
      if (n <= 0) break;
      double now_received = seconds_now();
      for (int i = 0; i < n; ++i)
        server_receive(&server, in[i].data, static_cast<int>(in[i].length), in[i].address, now_received);
      server_tick(&server, now_received);
      out.flush();
    }
    server_tick(&server, seconds_now());
    out.flush();
  }
  print_line("Stopped after " + std::to_string(server.datagrams_in) + " datagrams in, " +
             std::to_string(server.datagrams_out) + " out; relay batches: " +
             std::to_string(server.batches_complete) + " complete, " +
             std::to_string(server.batches_waited) + " sent after waiting");
  udp_close(socket);
  return 0;
}
