// POSIX sockets in the place of Winsock. The error names are Winsock's, since
// they are what players and server operators see in the message log.

#include "platform/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the name of the latest failure. Each send and receive resets it to "" before its system
// call, so udp_error() only reports the most recent call.
struct UdpState {
  const char* error = "";
};

UdpState udp;

// Interrupted and would-block calls map to "", so callers can tell "nothing right now" apart from
// a real failure. Any code not listed gets the catch-all text.
const char* error_name(int e) {
  switch (e) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return "";
    case EFAULT: return "WSAEFAULT";
    case EINVAL: return "WSAEINVAL";
    case EINPROGRESS: return "WSAEINPROGRESS";
    case ENOTSOCK:
    case EBADF: return "WSAENOTSOCK";
    case EMSGSIZE: return "WSAEMSGSIZE";
    case EOPNOTSUPP: return "WSAEOPNOTSUPP";
    case ENETDOWN:
    case ENETUNREACH: return "WSAENETDOWN";
    case ENETRESET: return "WSAENETRESET";
    case ECONNRESET:
    case ECONNREFUSED: return "WSAECONNRESET";
    case EISCONN: return "WSAEISCONN";
    case ESHUTDOWN:
    case EPIPE: return "WSAESHUTDOWN";
    case ETIMEDOUT: return "WSAETIMEDOUT";
    default: return "Programmer too lazy error";
  }
}

// Lets callers write return fail(); as one step. It must run straight after the failing call,
// before anything else can overwrite errno.
int fail() {
  udp.error = error_name(errno);
  return -1;
}

// Takes charge of s. If setting O_NONBLOCK fails, the socket is closed, so it never leaks. A
// negative s from a failed socket() passes through as -1.
int nonblocking(int s) {
  if (s < 0) return -1;
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(s);
    return -1;
  }
  return s;
}

// The host is already in network byte order and is copied unchanged; only the port needs htons.
sockaddr_in to_sockaddr(const UdpAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.host;
  sa.sin_port = htons(a.port);
  return sa;
}

}  // namespace

bool udp_resolve(const char* text, int default_port, UdpAddress* out) {
  std::string host = text;
  int port = default_port;
  // The split is at the last colon. For example, "example:27910" gives host "example" and port
  // 27910. "example:abc", "example:70000" and "example:" keep the whole text as the host and use
  // default_port.
  size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    std::string tail = host.substr(colon + 1);
    char* end = nullptr;
    long value = tail.empty() ? -1 : std::strtol(tail.c_str(), &end, 10);
    if (!tail.empty() && *end == 0 && value >= 0 && value <= 65535) {
      port = static_cast<int>(value);
      host.resize(colon);
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // An empty host, such as ":27910", fails without a lookup. Only the first IPv4 result is used.
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  out->host = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  out->port = static_cast<uint16_t>(port);
  freeaddrinfo(found);
  return true;
}

int udp_open() { return nonblocking(socket(AF_INET, SOCK_DGRAM, 0)); }

// Port 0 lets the system choose one; udp_local_port reads the chosen port back.
int udp_open_bound(int port) {
  int s = udp_open();
  if (s < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    close(s);
    return -1;
  }
  return s;
}

int udp_local_port(int s) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length) < 0) return 0;
  return ntohs(sa.sin_port);
}

int udp_send(int s, const void* data, size_t length, const UdpAddress& to) {
  udp.error = "";
  sockaddr_in sa = to_sockaddr(to);
  ssize_t n = sendto(s, data, length, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n < 0 ? fail() : static_cast<int>(n);
}

int udp_receive(int s, void* buffer, size_t capacity, UdpAddress* from) {
  udp.error = "";
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  // A datagram longer than the buffer is cut to it; the rest is discarded by the system.
  ssize_t n = recvfrom(s, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sa), &length);
  if (n < 0) return fail();
  if (from) {
    from->host = sa.sin_addr.s_addr;
    from->port = ntohs(sa.sin_port);
  }
  return static_cast<int>(n);
}

namespace {

// The system's batch record for each datagram: its buffer and an address slot.
struct Batch {
  sockaddr_in addresses[kUdpBatch];
  iovec parts[kUdpBatch];
  mmsghdr messages[kUdpBatch] = {};

  Batch(const UdpDatagram* datagrams, int count) {
    for (int i = 0; i < count; ++i) {
      parts[i] = {datagrams[i].data, datagrams[i].length};
      messages[i].msg_hdr.msg_name = &addresses[i];
      messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
  }
};

}  // namespace

int udp_send_batch(int s, const UdpDatagram* datagrams, int count) {
  udp.error = "";
  // Datagrams beyond kUdpBatch are dropped from this call. The return value counts only the first
  // kUdpBatch.
  count = std::min(count, kUdpBatch);
  if (count <= 0) return 0;
  Batch batch(datagrams, count);
  mmsghdr* messages = batch.messages;
  // The constructor already pointed each msg_name at these slots. They live inside batch, so the
  // pointers stay valid through every sendmmsg call.
  for (int i = 0; i < count; ++i) batch.addresses[i] = to_sockaddr(datagrams[i].address);
  int sent = 0, skipped = 0;
  // sendmmsg returns how many of the remaining datagrams went out. It fails only when the first
  // remaining one is refused, which is then counted as skipped and stepped over. For example, with
  // 5 datagrams where the third is refused, the calls give 2, then -1 (skip one), then 2, and the
  // result is 4.
  while (sent < count) {
    int n = sendmmsg(s, messages + sent, static_cast<unsigned>(count - sent), 0);
    if (n <= 0) {
      // One datagram the system refuses (a bad address, a full buffer) costs only itself.
      fail();
      ++skipped;
      n = 1;
    }
    sent += n;
  }
  return count - skipped;
}

int udp_receive_batch(int s, UdpDatagram* datagrams, int count) {
  udp.error = "";
  count = std::min(count, kUdpBatch);
  if (count <= 0) return 0;
  Batch batch(datagrams, count);
  // On this non-blocking socket, an empty queue fails with EAGAIN, which leaves udp_error() as "".
  // Each length goes in as the buffer capacity and comes back as msg_len.
  int n = recvmmsg(s, batch.messages, static_cast<unsigned>(count), 0, nullptr);
  if (n < 0) return fail();
  for (int i = 0; i < n; ++i) {
    datagrams[i].length = batch.messages[i].msg_len;
    datagrams[i].address.host = batch.addresses[i].sin_addr.s_addr;
    datagrams[i].address.port = ntohs(batch.addresses[i].sin_port);
  }
  return n;
}

const char* udp_error() { return udp.error; }

// Negative handles are ignored, so a socket whose open failed can still be passed here.
void udp_close(int s) {
  if (s >= 0) close(s);
}

std::string udp_address_text(const UdpAddress& a) {
  // The text starts empty, so a failed inet_ntop still yields ":port".
  char text[INET_ADDRSTRLEN] = "";
  in_addr in{};
  in.s_addr = a.host;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return std::string(text) + ":" + std::to_string(a.port);
}
