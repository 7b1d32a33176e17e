# What the Linux cross toolchain files share: libraries and packages come from the target's folder
# only, programs from the build machine. Pd's headers (/usr/include/pd) are the same for every
# architecture, so headers are looked for in both.
set(CMAKE_FIND_ROOT_PATH ${TRENZEL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
