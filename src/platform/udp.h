// UDP sockets: IPv4, non-blocking, with the error names the message log shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct UdpAddress {
  uint32_t host = 0;  // IPv4 address, network byte order
  uint16_t port = 0;  // host byte order
  bool operator==(const UdpAddress& o) const { return host == o.host && port == o.port; }
};

// Host name, or host name ":" port; the part after the last colon is the port
// only when it reads as a decimal number. False when the name does not resolve.
bool udp_resolve(const char* text, int default_port, UdpAddress* out);

// An unbound non-blocking IPv4 UDP socket; -1 on failure.
int udp_open();

// A non-blocking socket bound to the port on every local address (0: any port);
// -1 on failure.
int udp_open_bound(int port);

// The port a socket is bound to; 0 when unknown.
int udp_local_port(int socket);

// Byte count, or -1 with udp_error() set (to "" when the socket would block).
int udp_send(int socket, const void* data, size_t length, const UdpAddress& to);
int udp_receive(int socket, void* buffer, size_t capacity, UdpAddress* from);

// A datagram of a batch: its bytes and the address it goes to or came from.
struct UdpDatagram {
  uint8_t* data = nullptr;
  size_t length = 0;  // bytes to send; on receipt, the capacity in and the byte count out
  UdpAddress address;
};

constexpr int kUdpBatch = 64;  // datagrams one batched call moves at most

// Sends up to kUdpBatch datagrams in one system call where the system has one;
// a datagram the system refuses is skipped and the rest still go. Returns how
// many went out (udp_error() set when one failed), 0 for none.
int udp_send_batch(int socket, const UdpDatagram* datagrams, int count);

// Receives up to kUdpBatch waiting datagrams into the given buffers (length:
// capacity); returns how many arrived, with their lengths and senders filled in,
// or -1 with udp_error() set ("" when nothing is waiting).
int udp_receive_batch(int socket, UdpDatagram* datagrams, int count);

// The name of the last failure, "" for none (interrupted or would block).
const char* udp_error();

void udp_close(int socket);

// "a.b.c.d:port".
std::string udp_address_text(const UdpAddress& address);
