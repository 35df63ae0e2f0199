// The online glue between the race and the client: before a step the client is
// told about our ride and exchanges datagrams, and what arrived is applied to
// the race; after the step the online demo is written from the network's
// histories. The race and the client never see each other.
#pragma once

// The runner rides its own slot with a robot (the game's player rides it).
void online_set_own_robot(bool robot);

// Before the race step of a ride with a connect target: fills the client's
// outbox, receives every waiting datagram, applies the inbox, fills the outbox
// again (a set-up may have changed the bikes) and sends what is due. `now` is
// the wall clock in seconds.
void online_exchange(double now);

// The server's rules that last while they are in force (arcade physics
// forbidden) follow the client's settings: taken up when they arrive, dropped
// when the connection is gone. Cheap; the game step calls it every step.
void online_rules_follow();

// Applies what the client received to the race, in arrival order (also tests and
// the fuzz target, which feed the client datagrams themselves).
void online_inbox_apply();

// Right before the race step of an online race: each received bike at its newest
// state, predicted forward to now; in warm-up (no gate of our own) every rider
// 127 steps in the past, blended.
void online_remote_states_apply();

// Right after the race step of an online race that records a demo: the records
// of 127 steps ago from the network's histories.
void online_record_tick();

// Online in a race set up from the server's START without a gate of our own:
// our bike warms up alone and the rider keys may follow the others.
bool online_without_gate();

// A frame advance of `advance` seconds scaled so the race clock closes on the
// server's; unscaled offline and until the server's clock is known.
double online_clock_advance(double advance);
