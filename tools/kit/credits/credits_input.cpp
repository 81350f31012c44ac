// Which reader a credits file goes to (the table in credits_readers.cpp), and
// the warnings every screen gets.
#include "credits_input.h"

#include "common/tool_io.h"
#include "credits_reader.h"
#include "reader_table.h"

namespace kit {

std::optional<CreditsFormat> credits_format_from_name(std::string_view name) {
  std::string n = tools::lower(name);
  // Answered here because automatic is a choice among the readers, not a row of their table.
  if (n == "auto") return CreditsFormat::automatic;
  for (const credits::Reader& r : credits::readers())
    if (!n.empty() && has_word(r.names, n)) return r.format;
  return std::nullopt;
}

std::optional<CreditsEncoding> credits_encoding_from_name(std::string_view name) {
  std::string n = tools::lower(name);
  if (n == "auto") return CreditsEncoding::automatic;
  if (n == "utf8" || n == "utf-8") return CreditsEncoding::utf8;
  if (n == "cp437" || n == "437") return CreditsEncoding::cp437;
  return std::nullopt;
}

std::string credits_format_names() {
  std::vector<std::string> names;
  for (const credits::Reader& r : credits::readers()) {
    std::string_view all = r.names;
    // For a reader with a single name find() gives npos, and substr takes the whole string.
    names.emplace_back(all.substr(0, all.find(' ')));
  }
  return join_list(names, " or ");
}

std::string credits_format_help() {
  std::vector<std::string> items;
  for (const credits::Reader& r : credits::readers()) items.push_back(r.in_help);
  return join_list(items, ", or ");
}

Bytes read_credits(const std::string& path, const CreditsOptions& options, Warnings& warnings) {
  Bytes file = tools::read_file(path, tools::credits_input);
  if (file.empty()) tools::fail(path + ": the credits file is empty");
  // A SAUCE record sits at the very end of a file, behind the 1Ah, so that byte comes last only
  // once the record is split off.
  credits::SauceSplit split = credits::split_sauce(file);
  // Works on a copy; split.content keeps the byte for readers that go by the exact content.
  Bytes text = credits::without_trailing_eof(split.content);
  std::string_view text_view(reinterpret_cast<const char*>(text.data()), text.size());
  // Holds references and a view into `text`, so these locals must stay alive and unchanged until
  // the reader is done.
  const credits::Input in{path, split, text_view, options};
  const credits::Reader& reader =
      options.format == CreditsFormat::automatic ? credits::detect(in) : credits::reader_of(options.format);

  // The options that only some readers take, given to one that does not.
  if (reader.format != CreditsFormat::text && options.encoding != CreditsEncoding::automatic)
    warnings.push_back(path + ": --credits-encoding is for plain text; " + reader.in_help + " is read as " +
                       (reader.format == CreditsFormat::markup ? "UTF-8" : "code page 437 bytes"));
  // Like the check above, this only warns, and the reader still runs. Row 1 is the default, so
  // asking for it draws no warning.
  if ((reader.format == CreditsFormat::bin || reader.format == CreditsFormat::markup) && options.first_row != 1)
    warnings.push_back(path + ": --credits-rows is for text and ANSI art taller than the screen; " +
                       reader.in_help + " fills the 25 rows itself");

  // Made before the read, which can add to them, and used after it, when the screen is finished.
  // Without a SAUCE record the iCE flag is false.
  credits::ShowNotes notes;
  notes.made_for_ice_colours = split.sauce && split.sauce->ice_colours();
  Bytes screen = reader.read(in, notes, warnings);
  credits::warn_about_show(screen, path, notes, warnings);
  return screen;
}

}  // namespace kit
