# Packages the kit's readers link, each developer's lines appended below.

# Picture readers: PCX, GIF and BMP through GraphicsMagick's C++ API, colour
# reduction (--quantize) through libimagequant.
pkg_check_modules(GRAPHICSMAGICKXX REQUIRED IMPORTED_TARGET GraphicsMagick++)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
target_link_libraries(loaderkit PUBLIC PkgConfig::GRAPHICSMAGICKXX PkgConfig::IMAGEQUANT)

