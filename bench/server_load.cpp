// server_load: how many races one core of race server holds. It starts K
// tallrut-server processes pinned to CPU 0 and, pinned to CPU 1, a load of N
// simulated clients per race (each its own UDP socket) that walk the real
// handshake and then send a STATE 32 times a second on the server's tick phase,
// as the game does. Each state record carries its send time, so every relayed
// copy tells its delay when it arrives at the other clients: the arrival time is
// the kernel's receive stamp (SO_TIMESTAMPNS), so the load generator's own
// backlog does not count as the server's delay.
//
//   server_load [--races K] [--clients N] [--seconds S] [--server PATH]
//               [--track NAME] [--port BASE] [--flood R]
//
// --flood R adds R hostile datagrams a second to each server from 64 unknown
// ports, in turn: one byte of junk, a CONNECT of another version, a CONNECT,
// a DISCONNECT, a STATE with a made-up connection id and a chat-sized reliable.
//
// Reported: the servers' CPU share (utime + stime from /proc), datagrams and
// bytes per second per client each way, and the relay delay's median, p99 and
// maximum over the measured seconds.

#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/record_format.h"
#include "core/units.h"
#include "net/wire.h"
#include "platform/udp.h"

namespace {

constexpr double kRepeat = 0.25;        // seconds between handshake repeats (the game: 1 s)
constexpr double kJoinTimeout = 60;     // seconds for every client to join
constexpr double kBinSeconds = 10e-6;   // delay histogram resolution
constexpr int kBins = 50000;            // up to 0.5 s; later arrivals land in the last bin

struct Options {
  int races = 1;
  int clients = 63;
  double seconds = 60;
  std::string server = TALLRUT_GAME_DIR "/tallrut-server";
  std::string track = "rabbithill";
  int port = 29800;
  int flood = 0;  // hostile datagrams a second to each server
};

struct SimClient {
  int socket = -1;
  UdpAddress server;
  int state = 0;  // the client's protocol state: 0, 3, 5/7, 9, 11
  int slot = 0;
  uint32_t connection = 0, race_id = 0;
  int position = -1;
  double last_send = -1e9;
  WireWriter repeat;  // the handshake datagram repeated until answered
  bool clock_set = false;
  double clock_time = 0;
  double clock_tick = 0;
  uint32_t latest_tick = 0;
  uint32_t last_cycle = 0;
  uint64_t in_datagrams = 0, in_bytes = 0, out_datagrams = 0, out_bytes = 0, entries = 0;
};

struct Load {
  std::vector<SimClient> clients;
  std::vector<uint64_t> bins = std::vector<uint64_t>(kBins, 0);
  uint64_t samples = 0;
  double max_delay = 0;
  bool measuring = false;
};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds, the clock the kernel's receive stamps use.
double realtime_seconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// One datagram and the time the kernel received it; -1 when none is waiting.
int receive_stamped(int socket, uint8_t* buffer, size_t capacity, double* arrival) {
  iovec part{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = recvmsg(socket, &message, 0);
  if (n < 0) return -1;
  *arrival = realtime_seconds();
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec t;
      std::memcpy(&t, CMSG_DATA(c), sizeof t);
      *arrival = t.tv_sec + t.tv_nsec * 1e-9;
    }
  }
  return static_cast<int>(n);
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--races") o->races = std::atoi(value.c_str());
    else if (arg == "--clients") o->clients = std::atoi(value.c_str());
    else if (arg == "--seconds") o->seconds = std::atof(value.c_str());
    else if (arg == "--server") o->server = value;
    else if (arg == "--track") o->track = value;
    else if (arg == "--port") o->port = std::atoi(value.c_str());
    else if (arg == "--flood") o->flood = std::atoi(value.c_str());
    else return false;
  }
  return o->races >= 1 && o->clients >= 1 && o->clients <= 63 && o->seconds > 0;
}

std::string log_path(int port) { return "/tmp/server_load-" + std::to_string(port) + ".log"; }

// True once the server's log says it listens (the track is loaded).
bool server_listening(int port) {
  std::ifstream in(log_path(port));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("Listening") != std::string::npos;
}

pid_t start_server(const Options& o, int port) {
  std::remove(log_path(port).c_str());
  pid_t pid = fork();
  if (pid != 0) return pid;
  pin_to(0);
  std::string log = log_path(port);
  if (!std::freopen(log.c_str(), "w", stdout)) std::_Exit(1);
  std::string port_text = std::to_string(port);
  execl(o.server.c_str(), o.server.c_str(), "--track", o.track.c_str(), "--port", port_text.c_str(),
        "--laps", "3", "--start-delay", "60", static_cast<char*>(nullptr));
  std::_Exit(127);
}

// utime + stime of a process, in seconds.
// The server's peak resident memory, kB (VmHWM).
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The hostile datagram number n of the flood.
WireWriter flood_datagram(uint64_t n) {
  WireWriter w;
  switch (n % 6) {
    case 0: w.u8(7); break;
    case 1: w.u8(kConnect), w.i32(0), w.i32(0), w.i32(kClientVersion + 1); break;
    case 2: w.u8(kConnect), w.i32(0), w.i32(0), w.i32(kClientVersion); break;
    case 3: w.u8(kDisconnect), w.i32(0), w.u32(0); break;
    case 4:
      w.u8(kState), w.i32(static_cast<int32_t>(n % 63)), w.u32(static_cast<uint32_t>(n * 2654435761u));
      for (int i = 0; i < 12; ++i) w.u32(static_cast<uint32_t>(n));
      break;
    default:
      w.u8(kReliable), w.i32(static_cast<int32_t>(n % 63)), w.u32(1), w.u32(static_cast<uint32_t>(n)), w.u8(19);
      for (int i = 0; i < 100; ++i) w.u32(0x0a1b0a1b);
  }
  return w;
}

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size() && fields.size() < 15) {
    size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    at = space == std::string::npos ? text.size() : space + 1;
  }
  if (fields.size() < 13) return 0;
  // Fields 14 and 15 of the stat line; the list starts at field 3 (state).
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

void send(SimClient* c, const WireWriter& w, Load* load) {
  udp_send(c->socket, w.data, w.length, c->server);
  if (load->measuring) {
    ++c->out_datagrams;
    c->out_bytes += w.length;
  }
}

WireWriter head(const SimClient& c, uint8_t type) {
  WireWriter w;
  w.u8(type);
  w.i32(c.slot);
  w.u32(c.connection);
  return w;
}

void send_repeating(SimClient* c, const WireWriter& w, double now, Load* load) {
  c->repeat = w;
  c->last_send = now;
  send(c, w, load);
}

double estimated_tick(const SimClient& c, double now) {
  return c.clock_tick + (now - c.clock_time) * kStepsPerSecond;
}

// The estimate follows the largest server tick received: a tick seen means the
// server's clock is at least there now.
void see_tick(SimClient* c, uint32_t tick, double now) {
  c->latest_tick = std::max(c->latest_tick, tick);
  if (!c->clock_set || estimated_tick(*c, now) < tick) {
    c->clock_set = true;
    c->clock_time = now;
    c->clock_tick = tick;
  }
}

void note_delay(Load* load, double delay) {
  if (!load->measuring) return;
  int bin = std::clamp(static_cast<int>(delay / kBinSeconds), 0, kBins - 1);
  ++load->bins[bin];
  ++load->samples;
  load->max_delay = std::max(load->max_delay, delay);
}

void receive(SimClient* c, const uint8_t* data, int length, double now, double arrival, Load* load) {
  if (load->measuring) {
    ++c->in_datagrams;
    c->in_bytes += length;
  }
  WireReader in(data, length, 1);
  switch (data[0]) {
    case kAccept:
      if (c->state != 0) break;
      c->slot = in.i32();
      c->connection = in.u32();
      if (!in.ok) break;
      c->state = 3;
      {
        WireWriter w = head(*c, kClientInfo);
        w.i32(0);
        for (int i = 0; i < 28; ++i) w.u8(0);
        w.text("bench|gear|gfx|wheel|helmet\n" + std::to_string(c->slot) + "\nLoad" + std::to_string(c->slot));
        send_repeating(c, w, now, load);
      }
      break;
    case kRaceInfo:
      if (c->state != 3) break;
      c->race_id = in.u32();
      c->state = 5;
      {
        WireWriter w = head(*c, kRaceInfoAck);
        w.u32(c->race_id);
        send_repeating(c, w, now, load);
      }
      break;
    case kRiderInfo: {
      if (c->state != 5 && c->state != 7) break;
      in.u32();
      int slot = in.i32();
      c->state = 7;
      WireWriter w = head(*c, kRiderInfoAck);
      w.u32(c->race_id);
      w.i32(slot);
      send_repeating(c, w, now, load);
      break;
    }
    case kStart: {
      if (c->state != 5 && c->state != 7) break;
      in.u32();
      c->position = in.i32();
      c->state = 9;
      WireWriter w = head(*c, kReady);
      w.u32(c->race_id);
      send_repeating(c, w, now, load);
      break;
    }
    case kTime:
      in.u32();
      if (c->state == 9) c->state = 11;
      see_tick(c, in.u32(), now);
      break;
    case kState: {
      in.u32();
      see_tick(c, in.u32(), now);
      in.u32();
      int n = in.i32();
      uint8_t record[kRecordSize];
      for (int e = 0; e < n && in.ok; ++e) {
        in.i32();
        in.u32();
        if (!in.bytes(record, sizeof record)) break;
        double stamp;
        std::memcpy(&stamp, record, sizeof stamp);
        note_delay(load, arrival - stamp);
        if (load->measuring) ++c->entries;
      }
      break;
    }
    default: break;
  }
}

// Handshake repeats, and a STATE each time the client's tick passes a multiple of 4.
void drive(SimClient* c, double now, Load* load) {
  if (c->state == 0 && now - c->last_send >= kRepeat) {
    WireWriter w;
    w.u8(kConnect);
    w.i32(0);
    w.i32(0);
    w.i32(kClientVersion);
    send_repeating(c, w, now, load);
  } else if (c->state != 11 && now - c->last_send >= kRepeat) {
    send_repeating(c, c->repeat, now, load);
  }
  if (c->state != 11 || c->position == kNoSlot) return;
  uint32_t cycle = static_cast<uint32_t>(estimated_tick(*c, now)) / 4;
  if (cycle == c->last_cycle) return;
  c->last_cycle = cycle;
  WireWriter w = head(*c, kState);
  w.u32(c->race_id);
  w.u32(c->latest_tick);
  w.u32(cycle * 4);
  uint8_t record[kRecordSize] = {};
  double stamp = realtime_seconds();
  std::memcpy(record, &stamp, sizeof stamp);
  record[8] = static_cast<uint8_t>(c->slot);
  w.bytes(record, sizeof record);
  send(c, w, load);
}

double percentile(const Load& load, double fraction) {
  uint64_t wanted = static_cast<uint64_t>(fraction * load.samples), seen = 0;
  for (int b = 0; b < kBins; ++b) {
    seen += load.bins[b];
    if (seen > wanted) return (b + 0.5) * kBinSeconds;
  }
  return kBins * kBinSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fputs("usage: server_load [--races K] [--clients N (1..63)] [--seconds S] [--server PATH]\n"
               "                   [--track NAME] [--port BASE] [--flood R]\n", stderr);
    return 2;
  }
  if (access(o.server.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "server_load: no server program at %s\n", o.server.c_str());
    return 1;
  }
  std::vector<pid_t> servers;
  for (int k = 0; k < o.races; ++k) servers.push_back(start_server(o, o.port + k));
  pin_to(1);
  for (int k = 0; k < o.races; ++k) {
    for (int wait = 0; wait < 600 && !server_listening(o.port + k); ++wait) usleep(50 * 1000);
    if (!server_listening(o.port + k)) {
      std::fprintf(stderr, "server_load: the server on port %d did not start (%s)\n", o.port + k,
                   log_path(o.port + k).c_str());
      for (pid_t pid : servers) kill(pid, SIGTERM);
      return 1;
    }
  }

  Load load;
  int epoll = epoll_create1(0);
  for (int k = 0; k < o.races; ++k) {
    for (int i = 0; i < o.clients; ++i) {
      SimClient c;
      c.socket = udp_open();
      int on = 1;
      setsockopt(c.socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
      udp_resolve("127.0.0.1", o.port + k, &c.server);
      load.clients.push_back(c);
    }
  }
  for (size_t i = 0; i < load.clients.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, load.clients[i].socket, &e);
  }

  std::vector<int> flooders;
  for (int i = 0; o.flood > 0 && i < 64; ++i) flooders.push_back(udp_open());
  uint64_t flooded = 0;
  double begin = now_seconds(), measure_start = 0, end = 0;
  std::vector<double> cpu_start(servers.size());
  rusage self_start{};
  epoll_event events[256];
  uint8_t buffer[kMaxDatagram + 1];
  for (;;) {
    double now = now_seconds();
    if (!load.measuring) {
      bool all = std::all_of(load.clients.begin(), load.clients.end(), [](const SimClient& c) { return c.state == 11; });
      if (all || now - begin > kJoinTimeout) {
        // One more second for the clocks to settle on the servers' tick phase.
        if (measure_start == 0) measure_start = now + 1;
        if (now >= measure_start) {
          load.measuring = true;
          end = now + o.seconds;
          for (size_t k = 0; k < servers.size(); ++k) cpu_start[k] = cpu_seconds(servers[k]);
          getrusage(RUSAGE_SELF, &self_start);
        }
      }
    } else if (now >= end) {
      break;
    }
    for (SimClient& c : load.clients) drive(&c, now, &load);
    for (; o.flood > 0 && flooded < static_cast<uint64_t>((now - begin) * o.flood); ++flooded) {
      WireWriter w = flood_datagram(flooded);
      for (int k = 0; k < o.races; ++k)
        udp_send(flooders[flooded % flooders.size()], w.data, w.length, load.clients[k * o.clients].server);
    }
    int ready = epoll_wait(epoll, events, 256, 1);
    for (int r = 0; r < ready; ++r) {
      SimClient* c = &load.clients[events[r].data.u32];
      double arrival = 0;
      for (;;) {
        int n = receive_stamped(c->socket, buffer, sizeof buffer, &arrival);
        if (n <= 0) break;
        receive(c, buffer, n, now_seconds(), arrival, &load);
      }
    }
  }
  double wall = now_seconds() - (end - o.seconds);
  double server_cpu = 0;
  for (size_t k = 0; k < servers.size(); ++k) server_cpu += cpu_seconds(servers[k]) - cpu_start[k];
  rusage self_end{};
  getrusage(RUSAGE_SELF, &self_end);
  auto tv = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  double load_cpu = tv(self_end.ru_utime) - tv(self_start.ru_utime) + tv(self_end.ru_stime) - tv(self_start.ru_stime);

  int joined = 0, racing = 0;
  double in_d = 0, in_b = 0, out_d = 0, out_b = 0, entries = 0;
  for (SimClient& c : load.clients) {
    joined += c.state == 11;
    racing += c.state == 11 && c.position != kNoSlot;
    in_d += c.in_datagrams, in_b += c.in_bytes, out_d += c.out_datagrams, out_b += c.out_bytes;
    entries += c.entries;
    WireWriter w = head(c, kDisconnect);
    udp_send(c.socket, w.data, w.length, c.server);
  }
  double per = static_cast<double>(load.clients.size()) * wall;
  std::printf("races=%d clients_per_race=%d seconds=%.1f joined=%d racing=%d\n", o.races, o.clients, wall,
              joined, racing);
  std::printf("server_cpu_core0=%.1f%% per_server=%.2f%% load_generator_cpu=%.1f%%\n",
              100 * server_cpu / wall, 100 * server_cpu / wall / o.races, 100 * load_cpu / wall);
  std::printf("per_client_to_server: %.1f datagrams/s %.0f bytes/s\n", out_d / per, out_b / per);
  std::printf("per_client_from_server: %.1f datagrams/s %.0f bytes/s, %.0f relayed states/s (full relay: %d)\n",
              in_d / per, in_b / per, entries / per, 32 * (o.clients - 1));
  long peak = 0;
  for (pid_t pid : servers) peak = std::max(peak, peak_kb(pid));
  std::printf("flood_per_server=%d datagrams/s (sent %llu) server_peak_memory=%ld kB\n", o.flood,
              static_cast<unsigned long long>(flooded), peak);
  std::printf("relay_delay_ms: samples=%llu median=%.3f p90=%.3f p99=%.3f p99.9=%.3f max=%.3f\n",
              static_cast<unsigned long long>(load.samples), 1000 * percentile(load, 0.5),
              1000 * percentile(load, 0.9), 1000 * percentile(load, 0.99), 1000 * percentile(load, 0.999),
              1000 * load.max_delay);

  usleep(200 * 1000);
  for (pid_t pid : servers) kill(pid, SIGTERM);
  for (pid_t pid : servers) waitpid(pid, nullptr, 0);
  for (SimClient& c : load.clients) udp_close(c.socket);
  for (int s : flooders) udp_close(s);
  return 0;
}
