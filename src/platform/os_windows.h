// The Windows API as the platform layer of this system uses it: the lean
// headers, no min/max macros, the wide-character functions. Included first by
// every Windows file of the platform layer, and by nothing outside it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif

#include <windows.h>
