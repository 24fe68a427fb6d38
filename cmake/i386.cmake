# Toolchain of the i386 build (racegame32): the host's gcc with -m32 from
# g++-multilib, and Debian's multiarch i386 libraries found through the i386
# pkg-config and the i386 library folder. The programs it builds run on the
# x86-64 host as they are, so the tests run like the 64-bit build's.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake ...
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(PKG_CONFIG_EXECUTABLE /usr/bin/i686-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of the i386 libraries")
