# A thin command over the kit's markup compiler (tools/kit/credits/).
add_executable(mkcredits ${CMAKE_CURRENT_LIST_DIR}/mkcredits.cpp)
target_link_libraries(mkcredits PRIVATE loaderkit)
target_compile_options(mkcredits PRIVATE ${HOST_WARNINGS})
