# The loader's music in DOSBox (dosbox_test.sh music, tests/dosbox/music.sh),
# compared with the emulated PC's OPL writes of the same song. Included by
# this directory's CMakeLists.txt once LOADER.EXE and SCREEN_CHECK are known.

add_executable(music_check music_check.cpp music_level.cpp)
target_compile_options(music_check PRIVATE ${HOST_WARNINGS})
target_link_libraries(music_check PRIVATE pcsim_lib)

# The emulated PC's OPL log of the song, per card base: 20 s of waiting
# after the picture (plus the fade) cover the 20 s compared from the first
# note. Built with the loader, so the DOSBox runs need not wait for it.
set(music_reference_logs)
foreach(base 220 240)
  set(log ${CMAKE_CURRENT_BINARY_DIR}/music-sb${base}.log)
  add_custom_command(
    OUTPUT ${log}
    COMMAND $<TARGET_FILE:pcsim> run ${CMAKE_BINARY_DIR}/LOADER.EXE --sound sb@${base}
            --keys wait+20s:01,81 --opl-log ${log}
    DEPENDS pcsim loader_exe ${CMAKE_BINARY_DIR}/LOADER.EXE
    COMMENT "Emulated PC: the song's OPL writes with a Sound Blaster at ${base}h"
    VERBATIM)
  list(APPEND music_reference_logs ${log})
endforeach()
add_custom_target(music_reference ALL DEPENDS ${music_reference_logs})

# NAME, the base of the reference log (- for none), the case's settings.
# level=5: DOSBox's mixer as loud as the emulated PC's render over 5 s of
# the song, recorded at the CPU's own speed (the mixer's timeline is
# emulated time). seconds=20 fast=1: the notes of the first 20 s of the song, fast-forwarded
# at 5000 cycles (fewer host instructions per emulated millisecond: about ten
# song seconds per wall second). The fast CPUs play 3 s at their own speed:
# there the sound detection must still find the card.
set(DOSBOX_MUSIC_CASES
  "sb16_220       220 seconds=20 fast=1 cycles=5000 sbtype=sb16 sbbase=220"
  "sbpro1_240     240 seconds=20 fast=1 cycles=5000 sbtype=sbpro1 sbbase=240"
  "level_sb16_220 220 level=5 cycles=5000 sbtype=sb16 sbbase=220"
  "no_opl         -   silent sbtype=sb16 sbbase=220 oplmode=none"
  "no_card        -   silent sbtype=none"
  "cycles_max     220 seconds=3 cycles=max sbtype=sb16 sbbase=220"
  "cycles_200000  220 seconds=3 cycles=200000 sbtype=sb16 sbbase=220")

foreach(entry IN LISTS DOSBOX_MUSIC_CASES)
  separate_arguments(entry UNIX_COMMAND "${entry}")
  list(GET entry 0 case)
  list(GET entry 1 base)
  list(SUBLIST entry 2 -1 settings)
  set(name dosbox.music.${case})
  set(reference)
  if(NOT base STREQUAL "-")
    set(reference ${CMAKE_CURRENT_BINARY_DIR}/music-sb${base}.log)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/dosbox_test.sh music svga_s3 ${settings})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 200  # a slow host's second own-speed run included
    LABELS dosbox
    ENVIRONMENT
      "LOADER=${CMAKE_BINARY_DIR}/LOADER.EXE;ASSETS=${CMAKE_BINARY_DIR}/assets;SCREEN_CHECK=$<TARGET_FILE:screen_check>;MUSIC_CHECK=$<TARGET_FILE:music_check>;MUSIC_REFERENCE=${reference};DBX_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/failed/${name}")
endforeach()
