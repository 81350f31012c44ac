# A thin command over the kit's notation compiler (tools/kit/song/).
add_executable(mkcmf ${CMAKE_CURRENT_LIST_DIR}/mkcmf.cpp)
target_link_libraries(mkcmf PRIVATE loaderkit)
target_compile_options(mkcmf PRIVATE ${HOST_WARNINGS})
