#pragma once
// Where the menu pages' items lie on the 1280 x 720 menu canvas (y grows
// downwards): the hit areas the pages test pointers against. The menu art
// tool paints the artwork to the same numbers, so what a player sees is
// what a click hits.
#include <cstdint>

namespace MenuLayout {

inline constexpr int32_t CanvasWidth = 1280;
inline constexpr int32_t CanvasHeight = 720;

// The bottom buttons "Back" and "Exit game": two parallelograms in the band
// 666 <= y < 720 leaning right by 53 units over their 54-unit height. A point
// maps to u = (y - 666) / 54 * 53 + x, tested against the buttons' spans at
// the band's top edge.
inline constexpr double ButtonsTop = 666.0;
inline constexpr double ButtonsBottom = 720.0;
inline constexpr double ButtonsLean = 53.0;
inline constexpr double BackLeft = 894.0, BackRight = 1109.0;
inline constexpr double ExitLeft = 1120.0, ExitRight = 1335.0;
// Centres of the two captions on a page whose buttons are fully shown.
inline constexpr double BackCaptionX = 138.0, ExitCaptionX = 355.0, CaptionY = 92.0;
// The button panel slides in from the right by this much.
inline constexpr double ButtonsSlide = 440.0;
inline constexpr double ButtonsPanelHeight = 118.0;

// Main menu: the four entries on the lower-left panel, whose right edge
// slants from x 908 at y 435 leftwards by 94/95 per unit down.
inline constexpr double EntriesEdgeX = 908.0;
inline constexpr double EntriesEdgeY = 435.0;
inline constexpr double EntriesSlope = 94.0 / 95.0;
inline constexpr double EntryTop[4] = {435.0, 502.0, 568.0, 634.0};
inline constexpr double EntryBottom[4] = {493.0, 560.0, 626.0, 692.0};
// Entry texts, their shadows and numbers relative to the panel's corner.
inline constexpr double EntryTextX = 85.0;
inline constexpr double EntryTextY[4] = {44.0, 108.0, 174.0, 240.0};
inline constexpr double EntryShadowY[4] = {46.0, 110.0, 176.0, 242.0};
inline constexpr double EntryNumberX = 40.5;
inline constexpr double EntryNumberY[4] = {58.0, 123.0, 189.0, 254.0};

// Level choice: four pictures side by side, with a lock sprite on each.
inline constexpr double LevelTop = 140.0, LevelBottom = 610.0;
inline constexpr double LevelLeft[4] = {65.0, 278.0, 488.0, 698.0};
inline constexpr double LevelRight[4] = {270.0, 482.0, 692.0, 902.0};
inline constexpr double LockX[4] = {100.0, 310.0, 520.0, 730.0};
inline constexpr double LockY = 350.0;

// Options: rows of 53 units from y 217 between x 64 and 1240; values from
// x 650, sliders from 700 to 1200.
inline constexpr double RowsTop = 217.0;
inline constexpr double RowPitch = 53.0;
inline constexpr double RowsLeft = 64.0, RowsRight = 1240.0;
inline constexpr double RowCaptionX = 85.0;
inline constexpr double RowValueX = 650.0;
inline constexpr double SliderLeft = 700.0, SliderWidth = 500.0;
inline constexpr double SliderTop = 8.0, SliderBottom = 44.0;

// Page titles.
inline constexpr double TitleX = 540.0, TitleY = 123.0;

}  // namespace MenuLayout
