#pragma once
// The first screen of the run until the race and the menus take its place:
// the sprites of the demonstration content drawn still, stretched, turned,
// tinted and blended, with a line of text in the game font.
#include "framework/Brix.h"

// A new auto-free demonstration screen; its constructor loads the images.
TScreen* CreateScreenSpriteDemo();
