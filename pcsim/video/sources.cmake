# Video card of the emulated PC: VGA core, chipsets, video BIOS, previews,
# and the show as a video file (FFmpeg's libraries).
set(PCSIM_VIDEO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/video_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chipsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_bios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palettes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preview_png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font8x16.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/av_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/show_video.cpp
)
# pkg-config modules the sources need.
set(PCSIM_VIDEO_PKG libavformat libavcodec libswscale libswresample libavutil)
