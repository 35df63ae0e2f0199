#include "bike/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// ODE's threading interface names these types without defining them; calls
// and waits are ours.
struct dxCallReleasee {
  // Dependencies still to finish, plus one for the call's own run until it has
  // returned: the call may start at 1 and is done at 0.
  std::atomic<ptrdiff_t> count{0};
  std::atomic<bool> started{false};
  std::atomic<int> fault{0};
  dxCallReleasee* dependent = nullptr;
  dxCallWait* wait = nullptr;
  int* summary_fault = nullptr;
  dThreadedCallFunction* function = nullptr;
  void* context = nullptr;
  dcallindex_t index = 0;
};

struct dxCallWait {
  std::atomic<bool> done{false};
};

struct dxMutexGroup {
  std::vector<std::mutex> mutexes;
  explicit dxMutexGroup(size_t count) : mutexes(count) {}
};

namespace {

using Call = dxCallReleasee;
using Clock = std::chrono::steady_clock;

// How long an idle helper spins before it sleeps: longer than the gaps between
// the jobs of one step, far shorter than a frame.
constexpr auto kSpinTime = std::chrono::microseconds(2000);

struct WorkersState {
  int count = 1;                       // threads in all, the stepping one included
  std::vector<std::thread> helpers;
  std::mutex lock;                     // guards ready, calls and spare
  std::deque<Call*> ready;             // calls free to run
  std::vector<std::unique_ptr<Call>> calls;  // every call ever made, for freeing
  std::vector<Call*> spare;            // finished calls for reuse
  std::atomic<int> queued{0};          // size of ready, read without the lock
  std::mutex sleep_lock;
  std::condition_variable wake;
  std::atomic<int> sleepers{0};
  std::atomic<bool> stopping{false};
  dThreadingFunctionsInfo functions{};
  ~WorkersState();
};

WorkersState workers;

// A call posted or released by a running call stays on that call's thread, so
// the stages of one island run in order on one thread: ODE's island stepper
// is only sound, and only gives the one-thread result, that way. Islands
// still spread over the threads, each picked up by whichever thread asks for
// the next.
struct ThreadQueue {
  std::deque<Call*> ready;
  std::vector<Call*> spare;  // finished calls for reuse, mostly by the same thread
  int depth = 0;             // calls running on this thread
};
constexpr size_t kOwnSpares = 256;  // beyond this a thread hands its spare calls back

thread_local ThreadQueue own;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

void enqueue(Call* call) {
  if (own.depth > 0) {
    own.ready.push_back(call);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(workers.lock);
    workers.ready.push_back(call);
    workers.queued.fetch_add(1);
  }
  if (workers.sleepers.load() > 0) {
    std::lock_guard<std::mutex> guard(workers.sleep_lock);
    workers.wake.notify_all();
  }
}

Call* take_ready() {
  if (!own.ready.empty()) {
    Call* call = own.ready.front();
    own.ready.pop_front();
    return call;
  }
  if (workers.queued.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard<std::mutex> guard(workers.lock);
  if (workers.ready.empty()) return nullptr;
  Call* call = workers.ready.front();
  workers.ready.pop_front();
  workers.queued.fetch_sub(1);
  return call;
}

Call* new_call() {
  if (!own.spare.empty()) {
    Call* call = own.spare.back();
    own.spare.pop_back();
    return call;
  }
  std::lock_guard<std::mutex> guard(workers.lock);
  if (!workers.spare.empty()) {
    Call* call = workers.spare.back();
    workers.spare.pop_back();
    return call;
  }
  workers.calls.push_back(std::make_unique<Call>());
  return workers.calls.back().get();
}

void recycle(Call* call) {
  if (own.spare.size() < kOwnSpares) {
    own.spare.push_back(call);
    return;
  }
  std::lock_guard<std::mutex> guard(workers.lock);
  workers.spare.push_back(call);
}

void finish(Call* call) {
  int fault = call->fault.load();
  if (call->summary_fault) *call->summary_fault = fault;
  Call* dependent = call->dependent;
  dxCallWait* wait = call->wait;
  recycle(call);
  if (dependent) {
    if (fault) dependent->fault.store(1);
    // Releasing may start or finish the dependent call in turn.
    ptrdiff_t left = dependent->count.fetch_sub(1) - 1;
    if (left == 0) finish(dependent);
    else if (left == 1 && !dependent->started.exchange(true)) enqueue(dependent);
  }
  if (wait) wait->done.store(true, std::memory_order_release);
}

void run(Call* call) {
  ++own.depth;
  if (!call->function(call->context, call->index, call)) call->fault.store(1);
  if (call->count.fetch_sub(1) == 1) finish(call);
  --own.depth;
}

void helper_loop() {
  auto idle_since = Clock::now();
  unsigned spins = 0;
  while (!workers.stopping.load(std::memory_order_relaxed)) {
    if (Call* call = take_ready()) {
      run(call);
      spins = 0;
      idle_since = Clock::now();
      continue;
    }
    pause();
    if (++spins % 256 != 0 || Clock::now() - idle_since < kSpinTime) continue;
    std::unique_lock<std::mutex> guard(workers.sleep_lock);
    workers.sleepers.fetch_add(1);
    workers.wake.wait(guard, [] { return workers.stopping.load() || workers.queued.load() > 0; });
    workers.sleepers.fetch_sub(1);
    idle_since = Clock::now();
  }
}

// ODE's threading interface.

dMutexGroupID mutex_group_alloc(dThreadingImplementationID, dmutexindex_t count, const char* const*) {
  return new dxMutexGroup(count);
}
void mutex_group_free(dThreadingImplementationID, dMutexGroupID group) { delete group; }
void mutex_lock(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index) {
  group->mutexes[index].lock();
}
void mutex_unlock(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index) {
  group->mutexes[index].unlock();
}

dCallWaitID wait_alloc(dThreadingImplementationID) { return new dxCallWait; }
void wait_reset(dThreadingImplementationID, dCallWaitID wait) { wait->done.store(false); }
void wait_free(dThreadingImplementationID, dCallWaitID wait) { delete wait; }

void call_post(dThreadingImplementationID, int* summary_fault, dCallReleaseeID* out_releasee,
               ddependencycount_t dependencies, dCallReleaseeID dependent, dCallWaitID wait,
               dThreadedCallFunction* function, void* context, dcallindex_t index, const char*) {
  Call* call = new_call();
  call->count.store(static_cast<ptrdiff_t>(dependencies) + 1);
  call->started.store(dependencies == 0);
  call->fault.store(0);
  call->dependent = dependent;
  call->wait = wait;
  call->summary_fault = summary_fault;
  call->function = function;
  call->context = context;
  call->index = index;
  // A call with no dependencies may run and be reused at once, so it has no
  // handle to give out.
  if (out_releasee) *out_releasee = dependencies ? call : nullptr;
  if (dependencies == 0) enqueue(call);
}

void call_dependencies_alter(dThreadingImplementationID, dCallReleaseeID call, ddependencychange_t change) {
  ptrdiff_t left = call->count.fetch_add(change) + change;
  if (change >= 0) return;
  if (left == 0) finish(call);
  else if (left == 1 && !call->started.exchange(true)) enqueue(call);
}

// The stepping thread runs ready calls while it waits.
void call_wait(dThreadingImplementationID, int* out_status, dCallWaitID wait, const dThreadedWaitTime* timeout,
               const char*) {
  bool poll_only = timeout && timeout->wait_sec == 0 && timeout->wait_nsec == 0;
  while (!wait->done.load(std::memory_order_acquire)) {
    if (Call* call = take_ready()) run(call);
    else if (poll_only) break;
    else pause();
  }
  if (out_status) *out_status = wait->done.load(std::memory_order_acquire) ? 1 : 0;
}

unsigned thread_count(dThreadingImplementationID) { return static_cast<unsigned>(workers.count); }
int preallocate(dThreadingImplementationID, ddependencycount_t) { return 1; }

void helpers_stop() {
  if (workers.helpers.empty()) return;
  workers.stopping.store(true);
  {
    std::lock_guard<std::mutex> guard(workers.sleep_lock);
    workers.wake.notify_all();
  }
  for (std::thread& helper : workers.helpers) helper.join();
  workers.helpers.clear();
  workers.stopping.store(false);
}

// A program that ends without stopping the helpers must not leave them running.
WorkersState::~WorkersState() { helpers_stop(); }

}  // namespace

void workers_set_count(int count) {
  count = std::clamp(count, 1, 64);
  if (count == workers.count) return;
  helpers_stop();
  workers.count = count;
  for (int k = 1; k < count; ++k) workers.helpers.emplace_back(helper_loop);
}

const dThreadingFunctionsInfo* workers_ode_functions() {
  dThreadingFunctionsInfo& f = workers.functions;
  f.struct_size = sizeof(f);
  f.alloc_mutex_group = mutex_group_alloc;
  f.free_mutex_group = mutex_group_free;
  f.lock_group_mutex = mutex_lock;
  f.unlock_group_mutex = mutex_unlock;
  f.alloc_call_wait = wait_alloc;
  f.reset_call_wait = wait_reset;
  f.free_call_wait = wait_free;
  f.post_call = call_post;
  f.alter_call_dependencies_count = call_dependencies_alter;
  f.wait_call = call_wait;
  f.retrieve_thread_count = thread_count;
  f.preallocate_resources_for_calls = preallocate;
  return &f;
}

dThreadingImplementationID workers_ode_implementation() {
  return reinterpret_cast<dThreadingImplementationID>(&workers);
}

namespace {

struct ForContext {
  const std::function<void(int)>* job;
  int count;
  std::atomic<int> next{0};
};

int for_share(void* context, dcallindex_t, dCallReleaseeID) {
  auto* f = static_cast<ForContext*>(context);
  for (int i; (i = f->next.fetch_add(1)) < f->count;) (*f->job)(i);
  return 1;
}

}  // namespace

void workers_for(int count, const std::function<void(int)>& job) {
  if (workers.count <= 1 || count <= 1) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  ForContext context{&job, count};
  dxCallWait done;
  int helpers = std::min(workers.count, count) - 1;
  // One call waits on the helpers' shares; the stepping thread takes its own.
  Call* group = nullptr;
  call_post(nullptr, nullptr, &group, static_cast<ddependencycount_t>(helpers), nullptr, &done,
            [](void*, dcallindex_t, dCallReleaseeID) { return 1; }, nullptr, 0, nullptr);
  for (int k = 0; k < helpers; ++k)
    call_post(nullptr, nullptr, nullptr, 0, group, nullptr, for_share, &context, 0, nullptr);
  for_share(&context, 0, nullptr);
  call_wait(nullptr, nullptr, &done, nullptr, nullptr);
}
