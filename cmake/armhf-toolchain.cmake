# Cross-build for Debian armhf, the robot cell's 32-bit ARM computer, with the tests run under qemu-arm:
# scripts/test-armhf passes KESTRIX_ARMHF_SYSROOT, the private folder its OpenCV packages are unpacked into.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# The armhf libraries other than OpenCV are installed beside the host's (multiarch);
# protoc and the gRPC plugin are the host's programs.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# gRPC's config looks up OpenSSL and RE2 through pkg-config: the armhf ones.
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config of armhf")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRIX_ARMHF_SYSROOT)
if(NOT KESTRIX_ARMHF_SYSROOT)
  message(FATAL_ERROR "armhf-toolchain.cmake needs -DKESTRIX_ARMHF_SYSROOT=<folder with OpenCV's armhf packages unpacked>")
endif()
set(OpenCV_DIR "${CMAKE_CURRENT_LIST_DIR}/armhf-opencv" CACHE PATH "OpenCV of the armhf sysroot")

# GCC's notes on ARM parameter passing (changed in GCC 7) concern no interface of ours.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# OpenCV's own dependencies lie in the sysroot too: also in /usr/lib (those that are not multiarch)
# and in the folders of BLAS and LAPACK, whose usual links an install would make (as armhf-run knows).
set(_kestrix_rpath_link)
foreach(_kestrix_folder usr/lib/arm-linux-gnueabihf lib/arm-linux-gnueabihf usr/lib usr/lib/arm-linux-gnueabihf/blas
                        usr/lib/arm-linux-gnueabihf/lapack)
  string(APPEND _kestrix_rpath_link " -Wl,-rpath-link,${KESTRIX_ARMHF_SYSROOT}/${_kestrix_folder}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kestrix_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kestrix_rpath_link}")

# Test discovery and ctest run the test programs through qemu-arm.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/armhf-run;--sysroot;${KESTRIX_ARMHF_SYSROOT}")
