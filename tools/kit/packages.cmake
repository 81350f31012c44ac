# Packages the kit's readers link, each developer's lines appended below.

# Picture readers: PCX, GIF and BMP through GraphicsMagick's C++ API, colour
# reduction (--quantize) through libimagequant.
pkg_check_modules(GRAPHICSMAGICKXX REQUIRED IMPORTED_TARGET GraphicsMagick++)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
target_link_libraries(loaderkit PUBLIC PkgConfig::GRAPHICSMAGICKXX PkgConfig::IMAGEQUANT)

# Song readers: our General MIDI bank, tools/kit/gm_bank.txt, built into the
# library as a C++ string (the tools read no bank file at run time).
set(kit_gm_bank_cpp ${CMAKE_CURRENT_BINARY_DIR}/gm_bank_text.cpp)
add_custom_command(OUTPUT ${kit_gm_bank_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/gm_bank.txt -DOUT=${kit_gm_bank_cpp}
          -DNAME=gm_bank_text -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gm_bank.txt ${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake
  COMMENT "Embedding the General MIDI bank" VERBATIM)
target_sources(loaderkit PRIVATE ${kit_gm_bank_cpp})

# The preview: the emulated PC runs the loader (pcsim_lib, with libpng and
# AdPlug's OPL model), the host build of the sequencer finds each note's MIDI
# channel.
target_link_libraries(loaderkit PUBLIC pcsim_lib fm_sequencer_host)

# Song readers: the FM musician's own formats (RAD, HSC, DRO, IMF, VGM, ...)
# played by AdPlug into a recorder and transcribed (song/adplug/), VGZ
# unpacked through zlib.
file(GLOB kit_adplug_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/song/adplug/*.cpp)
target_sources(loaderkit PRIVATE ${kit_adplug_sources})
pkg_check_modules(KIT_ADPLUG REQUIRED IMPORTED_TARGET adplug)
find_package(ZLIB REQUIRED)
target_link_libraries(loaderkit PUBLIC PkgConfig::KIT_ADPLUG ZLIB::ZLIB)
