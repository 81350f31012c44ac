# Writes song_limit.h from the FM driver image: the loader places the song
# right after the driver, which begins a segment, and reaches it through one
# far pointer whose offset is the driver's size modulo 16. So the song may
# have 65,536 bytes less that offset.
#   cmake -DDRIVER=fmdriver.bin -DOUT=song_limit.h -P song_limit.cmake
file(SIZE ${DRIVER} driver_bytes)
math(EXPR limit "65536 - ${driver_bytes} % 16")
set(text "// Written by song_limit.cmake from ${DRIVER} (${driver_bytes} bytes).\n#pragma once\n#include <cstddef>\nnamespace kit::cmf {\nconstexpr std::size_t driver_image_bytes = ${driver_bytes};\nconstexpr std::size_t largest_song = ${limit};\n}  // namespace kit::cmf\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
