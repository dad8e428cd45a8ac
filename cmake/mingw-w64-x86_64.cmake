# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
# The libraries come from the prefix that scripts/dependances_windows.sh fills, Qt from the one
# of scripts/qt_windows.sh. How the programs link the C++ runtime is the project's choice
# (CMakeLists.txt), not this file's: Qt itself is built with this file too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)

# The prefix of the Windows libraries; kept for try_compile, which reads this file again.
if(NOT RELEVE_PREFIXE_WINDOWS)
  if(DEFINED ENV{RELEVE_PREFIXE_WINDOWS})
    set(RELEVE_PREFIXE_WINDOWS "$ENV{RELEVE_PREFIXE_WINDOWS}")
  else()
    get_filename_component(RELEVE_PREFIXE_WINDOWS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-dependances/prefixe"
                           ABSOLUTE)
  endif()
endif()
if(NOT RELEVE_QT_WINDOWS)
  if(DEFINED ENV{RELEVE_QT_WINDOWS})
    set(RELEVE_QT_WINDOWS "$ENV{RELEVE_QT_WINDOWS}")
  else()
    get_filename_component(RELEVE_QT_WINDOWS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-dependances/qt" ABSOLUTE)
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RELEVE_PREFIXE_WINDOWS RELEVE_QT_WINDOWS)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} "${RELEVE_PREFIXE_WINDOWS}" "${RELEVE_QT_WINDOWS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks into the prefix only, never at the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${RELEVE_PREFIXE_WINDOWS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt for Windows runs Debian's own moc, rcc and uic, which are the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)