# Sound devices of the emulated PC, for the core's CMake to include().
set(PCSIM_SOUND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sound_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sb_dsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opl_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opl_notes.cpp)
# pkg-config modules the sources need (pkg_check_modules(... IMPORTED_TARGET adplug)).
set(PCSIM_SOUND_PKG adplug)
