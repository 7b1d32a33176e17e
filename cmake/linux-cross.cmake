# What the Linux cross toolchain files share, from the target's GNU triple (TRENZEL_TRIPLE) and its
# emulator (TRENZEL_EMULATOR): Debian's cross compilers of that triple; test programs run under
# qemu-user with the target's libraries from the cross toolchain's folder; libraries and packages
# come from that folder only, programs from the build machine. Pd's headers (/usr/include/pd) are the
# same for every architecture, so headers are looked for in both.
set(CMAKE_SYSTEM_NAME Linux)
set(TRENZEL_TARGET_ROOT /usr/${TRENZEL_TRIPLE})
set(CMAKE_C_COMPILER ${TRENZEL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TRENZEL_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRENZEL_EMULATOR} -L ${TRENZEL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH ${TRENZEL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
