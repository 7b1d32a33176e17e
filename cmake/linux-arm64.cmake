# 64-bit ARM Linux (arm64: Raspberry Pi OS 64-bit and other aarch64 systems), with Debian's cross
# compiler (g++-aarch64-linux-gnu). The test programs run under qemu-user with the target's libraries
# from the cross toolchain's folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TRENZEL_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Emulated as a Cortex-A53, the processor of the Raspberry Pi 3 and Zero 2 W, the oldest 64-bit Pis.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu cortex-a53 -L ${TRENZEL_TARGET_ROOT})
# The name Pd 0.53 for arm64 looks for first.
set(TRENZEL_MODULE_SUFFIX ".l_arm64" CACHE STRING "File name suffix of the module")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
