#pragma once
// The first screen until the menus take its place: from its first update
// it builds the race screen on a worker thread with a 4 MiB stack, as the
// loading gate does, draws a black window meanwhile, and hands the built
// screen to the framework game. When the race cannot be built it ends the
// program through TApplication::Fail with the reason (there is no screen to
// return to).
#include "framework/Brix.h"

// A new auto-free starting screen.
TScreen* CreateScreenRaceStart();
