# The song compiler is a library so that the tests can call it directly.
add_library(song_compile STATIC ${CMAKE_CURRENT_LIST_DIR}/song_compile.cpp)
target_include_directories(song_compile PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(song_compile PUBLIC toolcommon fmdriver_interface)
target_compile_options(song_compile PRIVATE ${HOST_WARNINGS})

add_executable(mkcmf ${CMAKE_CURRENT_LIST_DIR}/mkcmf.cpp)
target_link_libraries(mkcmf PRIVATE song_compile)
target_compile_options(mkcmf PRIVATE ${HOST_WARNINGS})
