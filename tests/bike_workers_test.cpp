#include "bike/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { workers_set_count(2); }
  void TearDown() override { workers_set_count(1); }
};

TEST_F(WorkersTest, EveryIndexRunsOnceAndAllHaveRunOnReturn) {
  for (int round = 0; round < 2000; ++round) {
    int count = round % 50;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    workers_for(count, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
    for (int i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << round << " " << i;
  }
}

// The way ODE's island stepper uses calls: a stage posted with dependencies,
// its parts posted against it, one part run by the poster before it lets go;
// a part that adds parts of its own while running; the master waits for the
// last stage. Each stage must start only after all of its parts have ended.
struct Stages {
  std::atomic<int> parts_done{0};
  std::atomic<int> late_parts_done{0};
  int parts_seen_by_stage = -1;
  int late_parts_seen_by_stage = -1;
  std::atomic<int> faults_seen{0};
};

constexpr int kParts = 8;
constexpr int kLateParts = 4;

int part(void* context, dcallindex_t, dCallReleaseeID) {
  static_cast<Stages*>(context)->parts_done.fetch_add(1);
  return 1;
}

int late_part(void* context, dcallindex_t, dCallReleaseeID) {
  static_cast<Stages*>(context)->late_parts_done.fetch_add(1);
  return 1;
}

// A part that, while running, hangs more parts on itself: its dependent must
// wait for them too.
int spawning_part(void* context, dcallindex_t, dCallReleaseeID self) {
  const dThreadingFunctionsInfo* f = workers_ode_functions();
  dThreadingImplementationID impl = workers_ode_implementation();
  f->alter_call_dependencies_count(impl, self, kLateParts);
  for (int k = 0; k < kLateParts; ++k)
    f->post_call(impl, nullptr, nullptr, 0, self, nullptr, late_part, context, 0, nullptr);
  return part(context, 0, self);
}

int stage(void* context, dcallindex_t, dCallReleaseeID) {
  auto* s = static_cast<Stages*>(context);
  s->parts_seen_by_stage = s->parts_done.load();
  s->late_parts_seen_by_stage = s->late_parts_done.load();
  return 1;
}

int failing(void*, dcallindex_t, dCallReleaseeID) { return 0; }

TEST_F(WorkersTest, AStageWaitsForItsPartsAndTheirLateParts) {
  const dThreadingFunctionsInfo* f = workers_ode_functions();
  dThreadingImplementationID impl = workers_ode_implementation();
  dCallWaitID wait = f->alloc_call_wait(impl);
  for (int round = 0; round < 500; ++round) {
    Stages s;
    int fault = -1;
    dCallReleaseeID held = nullptr;
    // One dependency more than the parts: the poster's own share.
    f->post_call(impl, &fault, &held, kParts + 1, nullptr, wait, stage, &s, 0, nullptr);
    f->post_call(impl, nullptr, nullptr, 0, held, nullptr, spawning_part, &s, 0, nullptr);
    for (int k = 1; k < kParts; ++k) f->post_call(impl, nullptr, nullptr, 0, held, nullptr, part, &s, 0, nullptr);
    f->alter_call_dependencies_count(impl, held, -1);
    int status = 0;
    f->wait_call(impl, &status, wait, nullptr, nullptr);
    f->reset_call_wait(impl, wait);
    ASSERT_EQ(status, 1);
    ASSERT_EQ(s.parts_seen_by_stage, kParts) << round;
    ASSERT_EQ(s.late_parts_seen_by_stage, kLateParts) << round;
    ASSERT_EQ(fault, 0);
  }
  // A part that fails marks the stage that waited on it.
  int fault = 0;
  dCallReleaseeID held = nullptr;
  f->post_call(impl, &fault, &held, 1, nullptr, wait, [](void*, dcallindex_t, dCallReleaseeID) { return 1; },
               nullptr, 0, nullptr);
  f->post_call(impl, nullptr, nullptr, 0, held, nullptr, failing, nullptr, 0, nullptr);
  f->wait_call(impl, nullptr, wait, nullptr, nullptr);
  EXPECT_EQ(fault, 1);
  f->free_call_wait(impl, wait);
}

}  // namespace
