// The game step. The race step itself calls nobody: it reports what happened
// in its event list, which is followed here after every call into the race.
#include "game/step.h"

#include "game/online.h"
#include "net/client.h"
#include "race/race.h"
#include "sound/engine.h"
#include "track/track.h"

void race_events_follow() {
  for (const RaceEvent& e : race_events_take()) {
    if (e.kind == RaceEventKind::kBikeRemoved) {
      engine_sound_release(&engine_sound(e.slot));
    } else if (e.kind == RaceEventKind::kBikePlaced && gate_slot(e.slot).bike == e.bike) {
      // A bike placed and gone again in the same call has no voice to start.
      engine_sound_start(&engine_sound(e.slot), e.bike, nullptr);
    }
  }
}

bool game_step(const StepInput& input) {
  if (input.rider >= 0) race_controls(input.rider, input.sums);
  if (network_online()) online_exchange(input.now);
  online_rules_follow();
  bool waiting = network_online() && client().latest_server_tick == 0;
  bool stepped = !input.frozen && !track().name.empty() && !waiting;
  if (stepped) {
    if (race_online()) online_remote_states_apply();
    race_step();
    if (race_online()) online_record_tick();
  }
  race_events_follow();
  return stepped;
}
