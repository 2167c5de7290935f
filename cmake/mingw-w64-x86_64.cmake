# Cross toolchain for 64-bit Windows with mingw-w64 (posix thread model, so std::thread and std::mutex work).
# Executables are linked -static: they carry their C++ runtime and winpthreads and run on a bare Windows or wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(K7_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${K7_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${K7_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${K7_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${K7_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 10 API level: gives the full 976-byte NOTIFYICONDATAW and the newer process queries.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
