// The clock, precise sleeping and recursive mutexes.
#pragma once

struct ClockTime {
  long seconds;
  long microseconds;  // 0..999999
};

// Monotonic time with millisecond resolution: seconds = ms / 1000,
// microseconds = (ms mod 1000) x 1000.
ClockTime clock_now();

// Sleeps for the duration; returns how far past the target the call returned.
ClockTime sleep_for(long seconds, long microseconds);

struct Mutex;

// A recursive mutex; nullptr when it cannot be made.
Mutex* mutex_create();
// Waits without limit; a thread that holds the mutex may take it again.
void mutex_lock(Mutex* mutex);
void mutex_unlock(Mutex* mutex);
void mutex_close(Mutex* mutex);
