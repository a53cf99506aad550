// The PC's text colours by name: 0 to 15 for a foreground or a background, 16
// more for a blinking foreground.
#pragma once

namespace eventsync {

constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kGreen = 2;
constexpr int kCyan = 3;
constexpr int kRed = 4;
constexpr int kMagenta = 5;
constexpr int kBrown = 6;
constexpr int kWhite = 7;  // light grey, the colour of a plain screen
constexpr int kGrey = 8;
constexpr int kLightBlue = 9;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kBrightWhite = 15;
// Added to a foreground: the text blinks.
constexpr int kBlink = 16;

}  // namespace eventsync
