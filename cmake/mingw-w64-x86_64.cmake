# Cross build for 64-bit Windows with MinGW-w64 (posix threads), fully static so
# the executables import only system DLLs. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level, wide-character Win32 calls.
set(MX_WIN_DEFS "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_C_FLAGS_INIT "${MX_WIN_DEFS}")
set(CMAKE_CXX_FLAGS_INIT "${MX_WIN_DEFS}")

# Without -static the exe still needs libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MX_WINE wine)
if(MX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MX_WINE})
endif()
