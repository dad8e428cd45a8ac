#pragma once
// What each system needs before the window program's first window (principal_windows.cpp,
// principal_posix.cpp; CMake picks one).
namespace releve::fenetre::systeme {

// Sharp text on high-density screens, where the system asks the program to say it can draw it.
void declarer_dpi();

}  // namespace releve::fenetre::systeme
