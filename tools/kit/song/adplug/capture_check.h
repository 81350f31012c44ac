// Register captures carry no checksum and AdPlug plays a cut one as far as it
// goes; their lengths tell whether the file is whole.
#pragma once

#include <string>

#include "common/tool_io.h"

namespace kit::adplug {

// Throws tools::Failure "path: problem" when a DRO, IMF or RdosPlay RAW file
// (by AdPlug's name for its format) is cut short; other formats pass.
void check_complete(const tools::Bytes& file, const std::string& format, const std::string& path);

}  // namespace kit::adplug
