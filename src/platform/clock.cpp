// The clock counts whole milliseconds of the monotonic system clock; its origin
// only shows in the log's time stamps. sleep_for sleeps one millisecond short of
// the target and then yields until the clock gets there, trading a little CPU for
// a wake-up close to the target. Mutexes are recursive, so code that holds one
// may call code that takes it again.

#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

struct Mutex {
  std::recursive_mutex mutex;
};

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

int64_t clock_microseconds(ClockTime time) {
  return time.seconds * kMicrosecondsPerSecond + time.microseconds;
}

}  // namespace

ClockTime clock_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return ClockTime{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

ClockTime sleep_for(long seconds, long microseconds) {
  int64_t duration = seconds * kMicrosecondsPerSecond + microseconds;
  int64_t target = clock_microseconds(clock_now()) + duration;
  int64_t whole_ms = duration / 1000;
  if (whole_ms > 1) std::this_thread::sleep_for(std::chrono::milliseconds(whole_ms - 1));
  int64_t now = clock_microseconds(clock_now());
  while (now < target) {
    std::this_thread::yield();
    now = clock_microseconds(clock_now());
  }
  int64_t overshoot = now - target;
  return ClockTime{static_cast<long>(overshoot / kMicrosecondsPerSecond),
                   static_cast<long>(overshoot % kMicrosecondsPerSecond)};
}

Mutex* mutex_create() { return new (std::nothrow) Mutex; }

void mutex_lock(Mutex* mutex) { mutex->mutex.lock(); }

void mutex_unlock(Mutex* mutex) { mutex->mutex.unlock(); }

void mutex_close(Mutex* mutex) { delete mutex; }
