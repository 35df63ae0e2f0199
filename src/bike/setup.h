// A rider's bike setup applied to a bike.
#pragma once

struct Bike;
struct BikeSetup;

// Converts the setup's menu values and sets every stability aid, brake, gearing,
// suspension and rider value of the bike.
void bike_setup_apply(Bike* bike, const BikeSetup& setup);
