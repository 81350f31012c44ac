# The song compiler is a library so that the tests can call it directly.
# The largest song the loader takes comes from the FM driver image's size
# (song_limit.cmake), so it follows the driver as it changes.
set(song_limit_dir ${CMAKE_BINARY_DIR}/generated/song_limit)
set(fmdriver_bin ${CMAKE_BINARY_DIR}/assets/fmdriver.bin)
add_custom_command(
  OUTPUT ${song_limit_dir}/song_limit.h
  COMMAND ${CMAKE_COMMAND} -DDRIVER=${fmdriver_bin} -DOUT=${song_limit_dir}/song_limit.h
          -P ${CMAKE_CURRENT_LIST_DIR}/song_limit.cmake
  DEPENDS ${fmdriver_bin} ${CMAKE_CURRENT_LIST_DIR}/song_limit.cmake
  COMMENT "Song limit from the FM driver image"
  VERBATIM)
add_custom_target(song_limit DEPENDS ${song_limit_dir}/song_limit.h)
add_dependencies(song_limit fmdriver_image)

add_library(song_compile STATIC ${CMAKE_CURRENT_LIST_DIR}/song_compile.cpp)
target_include_directories(song_compile PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${song_limit_dir})
target_link_libraries(song_compile PUBLIC toolcommon)
target_compile_options(song_compile PRIVATE ${HOST_WARNINGS})
add_dependencies(song_compile song_limit)

add_executable(mkcmf ${CMAKE_CURRENT_LIST_DIR}/mkcmf.cpp)
target_link_libraries(mkcmf PRIVATE song_compile)
target_compile_options(mkcmf PRIVATE ${HOST_WARNINGS})
