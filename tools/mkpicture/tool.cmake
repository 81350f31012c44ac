# A thin command over the kit's PNG decoder (tools/kit/picture/).
add_executable(mkpicture ${CMAKE_CURRENT_LIST_DIR}/mkpicture.cpp)
target_link_libraries(mkpicture PRIVATE loaderkit)
target_compile_options(mkpicture PRIVATE ${HOST_WARNINGS})
