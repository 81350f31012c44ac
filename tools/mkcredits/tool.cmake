# The conversion is a library so that the tests can call it directly.
add_library(credits_convert STATIC ${CMAKE_CURRENT_LIST_DIR}/credits_convert.cpp ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)
target_include_directories(credits_convert PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(credits_convert PUBLIC toolcommon)
target_compile_options(credits_convert PRIVATE ${HOST_WARNINGS})

add_executable(mkcredits ${CMAKE_CURRENT_LIST_DIR}/mkcredits.cpp)
target_link_libraries(mkcredits PRIVATE credits_convert)
target_compile_options(mkcredits PRIVATE ${HOST_WARNINGS})
