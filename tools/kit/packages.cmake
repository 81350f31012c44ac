# Packages the kit's readers link, and the data files built into it.

# Picture readers: PNG through libpng; PCX, GIF and BMP through
# GraphicsMagick's C++ API; colour reduction (--quantize) through
# libimagequant.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(GRAPHICSMAGICKXX REQUIRED IMPORTED_TARGET GraphicsMagick++)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
target_link_libraries(loaderkit PUBLIC PkgConfig::LIBPNG PkgConfig::GRAPHICSMAGICKXX PkgConfig::IMAGEQUANT)

# Data built into the library as C++ strings (the tools read no data file at
# run time): our General MIDI bank, song/gm_bank.txt, and the web page's own
# files from web/page/, which the web folder writer (loader/web_page.cpp)
# puts beside the loader.
set(embed_script ${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake)
set(page_dir ${CMAKE_SOURCE_DIR}/web/page)
foreach(entry "${CMAKE_CURRENT_SOURCE_DIR}/song/gm_bank.txt gm_bank_text"
              "${page_dir}/index.html web_index_html" "${page_dir}/show.js web_show_js"
              "${page_dir}/dosbox.conf web_dosbox_conf" "${page_dir}/emulators-source.txt web_emulators_source")
  separate_arguments(entry)
  list(GET entry 0 file)
  list(GET entry 1 name)
  get_filename_component(file_name ${file} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${name} -P ${embed_script}
    DEPENDS ${file} ${embed_script}
    COMMENT "Embedding ${file_name}" VERBATIM)
  target_sources(loaderkit PRIVATE ${out})
endforeach()

# The preview: the emulated PC runs the loader (pcsim_lib, with libpng and
# AdPlug's OPL model), the host build of the sequencer finds each note's MIDI
# channel.
target_link_libraries(loaderkit PUBLIC pcsim_lib fm_sequencer_host)

# Song readers: the FM musician's own formats (RAD, HSC, DRO, IMF, VGM, ...)
# played by AdPlug into a recorder and transcribed (song/adplug/), VGZ
# unpacked through zlib.
target_sources(loaderkit PRIVATE
  song/adplug/adplug_reader.cpp
  song/adplug/adplug_record.cpp
  song/adplug/capture_check.cpp
  song/adplug/driver_model.cpp
  song/adplug/driver_pitch.cpp
  song/adplug/instrument_set.cpp
  song/adplug/opl_score.cpp
  song/adplug/transcribe.cpp)
pkg_check_modules(KIT_ADPLUG REQUIRED IMPORTED_TARGET adplug)
find_package(ZLIB REQUIRED)
target_link_libraries(loaderkit PUBLIC PkgConfig::KIT_ADPLUG ZLIB::ZLIB)
