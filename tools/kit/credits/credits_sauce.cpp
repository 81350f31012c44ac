/*
 * Cuts a SAUCE record, and the comment block before it, off the end of a file, keeping the art
 * apart from the fields read out of the record.
 */
#include "credits_sauce.h"

#include "common/tool_io.h"

namespace kit::credits {

namespace {

constexpr std::size_t record_bytes = 128;
constexpr std::size_t comment_line_bytes = 64;

}  // namespace

int Sauce::width() const {
  if (data_type == 1 && file_type <= 2) return tinfo1;  // ASCII, ANSI, ANSiMation
  if (data_type == 5) return 2 * file_type;             // binary text
  return 0;
}

SauceSplit split_sauce(const Bytes& file) {
  if (file.size() < record_bytes || !tools::bytes_at(file, file.size() - record_bytes, "SAUCE00"))
    return {file, {}};
  std::size_t record = file.size() - record_bytes;
  Sauce s;
  s.data_type = file[record + 94];
  s.file_type = file[record + 95];
  s.tinfo1 = tools::le16(file, record + 96);
  s.tinfo2 = tools::le16(file, record + 98);
  s.flags = file[record + 105];
  std::size_t end = record;
  // One comment line makes 5 + 64 = 69 bytes. When the count reaches back past the start of the
  // file, or no COMNT stands where it points, the bytes stay in content.
  std::size_t comment_bytes = 5 + comment_line_bytes * file[record + 104];
  if (file[record + 104] > 0 && comment_bytes <= end && tools::bytes_at(file, end - comment_bytes, "COMNT"))
    end -= comment_bytes;
  return {Bytes(file.begin(), file.begin() + std::ptrdiff_t(end)), s};
}

}  // namespace kit::credits
