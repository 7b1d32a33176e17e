# Cross-compiles the module for 64-bit Pd on Windows with mingw-w64:
#   cmake -S . -B build-windows-amd64 -DCMAKE_TOOLCHAIN_FILE=cmake/windows-amd64.cmake
# Pd for Windows loads trenzel~.m_amd64 (it tries .m_amd64 before .dll). The tests run the built
# programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TRENZEL_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRENZEL_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRENZEL_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRENZEL_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${TRENZEL_TRIPLE}-dlltool)
set(TRENZEL_OBJDUMP ${TRENZEL_TRIPLE}-objdump CACHE STRING "objdump that reads the module's PE tables")

# Headers (Pd's m_pd.h) and build tools come from the build machine; libraries only from mingw's own
# sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/${TRENZEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

set(TRENZEL_MODULE_SUFFIX ".m_amd64" CACHE STRING "File name suffix of the module")
