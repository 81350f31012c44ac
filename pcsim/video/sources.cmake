# Video card of the emulated PC: VGA core, chipsets, video BIOS, previews.
set(PCSIM_VIDEO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/video_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chipsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_bios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palettes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preview_png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font8x16.cpp
)
