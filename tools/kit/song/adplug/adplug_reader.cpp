// AdPlug reads the file by its path (a ROL finds its BNK beside it), so the
// bytes the table read are only passed on.
#include "adplug_reader.h"

#include "adplug_record.h"
#include "transcribe.h"

namespace kit::adplug {

const char* const extensions =
    "a2m adl amd bam cff d00 dfm dmo dro dtm hsc hsp imf wlf jbm ksm laa lds m mad mkj msc rad raw rix rol s3m "
    "sa2 "
    "sat sci sng xad xsm vgm vgz";

Bytes read_song_file(Bytes, const std::string& path, const SongOptions&, Warnings& warnings) {
  return transcribe(record(path, kSongSeconds), path, warnings);
}

}  // namespace kit::adplug
