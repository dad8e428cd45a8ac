#pragma once
// <windows.h> as every file of the project includes it: without the min/max macros that break
// std::min and std::numeric_limits<>::max, and without the rarely used parts it drags in.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
