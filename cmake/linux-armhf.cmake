# 32-bit ARM Linux with hard float (armhf: Raspberry Pi OS 32-bit and other ARMv7 systems), with
# Debian's cross compiler (g++-arm-linux-gnueabihf), whose default is Debian's armhf baseline: ARMv7-A,
# Thumb-2, VFPv3-D16 floating point, hard-float calling convention.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TRENZEL_TRIPLE arm-linux-gnueabihf)
# Emulated as a Cortex-A7, the processor of the Raspberry Pi 2, the oldest ARMv7 Pi.
set(TRENZEL_EMULATOR qemu-arm -cpu cortex-a7)
# The name Pd 0.53 for armhf looks for first.
set(TRENZEL_MODULE_SUFFIX ".l_arm" CACHE STRING "File name suffix of the module")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
