// Threads that share a step's work with the stepping thread: the physics
// world's islands, through ODE's threading interface, and per-bike work split
// by index. Between jobs the helpers spin for a short while instead of
// sleeping: a race hands them work several times a millisecond, and a sleeping
// thread (on a virtual machine above all) takes longer than that to wake.
// Idle for longer, they sleep until the next job.
//
// The stepping thread is the only one that posts work and waits for it.

#pragma once

#include <ode/ode.h>

#include <functional>

// `count` threads in all, the caller's included; 1 stops the helpers.
void workers_set_count(int count);

// ODE's view of the pool, for dWorldSetStepThreadingImplementation.
const dThreadingFunctionsInfo* workers_ode_functions();
dThreadingImplementationID workers_ode_implementation();

// Calls job(i) for every i in [0, count), spread over the threads, and returns
// when all have returned. Jobs must not depend on each other's order.
void workers_for(int count, const std::function<void(int)>& job);
