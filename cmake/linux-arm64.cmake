# 64-bit ARM Linux (arm64: Raspberry Pi OS 64-bit and other aarch64 systems), with Debian's cross
# compiler (g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TRENZEL_TRIPLE aarch64-linux-gnu)
# Emulated as a Cortex-A53, the processor of the Raspberry Pi 3 and Zero 2 W, the oldest 64-bit Pis.
set(TRENZEL_EMULATOR qemu-aarch64 -cpu cortex-a53)
# The name Pd 0.53 for arm64 looks for first.
set(TRENZEL_MODULE_SUFFIX ".l_arm64" CACHE STRING "File name suffix of the module")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
