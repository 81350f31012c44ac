# Stored assets from their sources, through our asset tools, into build/assets/.
# Defines LOADER_ASSET_FILES: every file assets.S includes.

# The picture is drawn by tools/dusk (mkdusk); assets/picture.png is the
# same picture committed for the tools' tests and for people to look at.
set(PICTURE_SOURCE ${ASSET_DIR}/picture.png)
add_custom_command(
  OUTPUT ${PICTURE_SOURCE}
  COMMAND mkdusk ${PICTURE_SOURCE}
  DEPENDS mkdusk
  COMMENT "Asset: picture drawn by mkdusk"
  VERBATIM)
set(CREDITS_SOURCE ${CMAKE_SOURCE_DIR}/assets/credits.txt)
set(SONG_SOURCE ${CMAKE_SOURCE_DIR}/assets/song.txt)

add_custom_command(
  OUTPUT ${ASSET_DIR}/picture.bin ${ASSET_DIR}/palette.bin
  COMMAND mkpicture ${PICTURE_SOURCE} ${ASSET_DIR}/picture.bin ${ASSET_DIR}/palette.bin
  DEPENDS ${PICTURE_SOURCE} mkpicture
  COMMENT "Asset: picture"
  VERBATIM)

# Five chunks of 96 rows (61,440 bytes) each.
set(chunk_files)
foreach(k RANGE 4)
  add_custom_command(
    OUTPUT ${ASSET_DIR}/chunk${k}.bin
    COMMAND dd if=${ASSET_DIR}/picture.bin of=${ASSET_DIR}/chunk${k}.bin bs=61440 skip=${k} count=1 status=none
    DEPENDS ${ASSET_DIR}/picture.bin
    VERBATIM)
  list(APPEND chunk_files ${ASSET_DIR}/chunk${k}.bin)
endforeach()

add_custom_command(
  OUTPUT ${ASSET_DIR}/credits.bin
  COMMAND mkcredits ${CREDITS_SOURCE} ${ASSET_DIR}/credits.bin
  DEPENDS ${CREDITS_SOURCE} mkcredits
  COMMENT "Asset: credits screen"
  VERBATIM)

add_custom_command(
  OUTPUT ${ASSET_DIR}/song.cmf
  COMMAND mkcmf ${SONG_SOURCE} ${ASSET_DIR}/song.cmf
  DEPENDS ${SONG_SOURCE} mkcmf
  COMMENT "Asset: song"
  VERBATIM)

set(LOADER_ASSET_FILES
  ${chunk_files} ${ASSET_DIR}/palette.bin ${ASSET_DIR}/credits.bin
  ${ASSET_DIR}/song.cmf ${FMDRIVER_BIN})
add_custom_target(loader_assets DEPENDS ${LOADER_ASSET_FILES} ${ASSET_DIR}/picture.bin)
