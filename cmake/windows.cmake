# Toolchain for the Windows image: the mingw-w64 cross compiler for 64-bit
# Windows (Debian's g++-mingw-w64-x86-64). The image links no C or C++
# library (cmake/image/CMakeLists.txt), so nothing of the toolchain's own
# run-time is looked for, and nothing can be linked without the image's
# own link options.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_ASM_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
