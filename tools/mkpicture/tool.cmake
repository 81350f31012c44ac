pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)

# The conversion is a library so that the tests can call it directly.
add_library(picture_convert STATIC ${CMAKE_CURRENT_LIST_DIR}/picture_convert.cpp)
target_include_directories(picture_convert PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(picture_convert PUBLIC toolcommon PkgConfig::LIBPNG)
target_compile_options(picture_convert PRIVATE ${HOST_WARNINGS})

add_executable(mkpicture ${CMAKE_CURRENT_LIST_DIR}/mkpicture.cpp)
target_link_libraries(mkpicture PRIVATE picture_convert)
target_compile_options(mkpicture PRIVATE ${HOST_WARNINGS})
