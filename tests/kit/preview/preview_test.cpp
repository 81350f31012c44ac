// The preview: build/LOADER.EXE on the emulated PC, seen and heard as four
// files (checked against the stored assets and the song's own notes), its
// failures, and the piano roll's MIDI channels and drums on small songs of
// our own.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "../../fmdriver/cmf_builder.h"
#include "../../pcsim/video_reader.h"
#include "../../tools/cmf_reader.h"
#include "../../tools/subprocess.h"
#include "../loader_fixture.h"
#include "../song/song_fixtures.h"
#include "common/tool_io.h"
#include "host_player.h"
#include "preview/channel_origins.h"
#include "preview/piano_roll.h"
#include "preview/preview.h"
#include "preview/preview_channels.h"
#include "song/midi_to_cmf.h"
#include "video/font8x16.h"

namespace {

namespace fs = std::filesystem;
using kit::Rgb;

struct Decoded {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

Decoded decode_png(const std::string& path) {
  auto bytes = tools::read_file(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << path << ": " << image.message;
    return d;
  }
  image.format = PNG_FORMAT_RGB;
  d.width = int(image.width), d.height = int(image.height);
  d.pixels.resize(std::size_t(d.width) * d.height);
  if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr))
    ADD_FAILURE() << path << ": " << image.message;
  return d;
}

using kittest::asset_file;

// ------------------------------------------------ the preview of LOADER.EXE

constexpr double kSeconds = 3;

class LoaderPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("preview-test-" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    lines_ = new std::vector<std::string>;
    kit::PreviewOptions options;
    options.song_seconds = kSeconds;
    options.show_video = true;
    options.progress = [](const std::string& line) { lines_->push_back(line); };
    options.quiet_seconds = 0;  // every phase says its line, however quick the run
    auto t0 = std::chrono::steady_clock::now();
    kit::write_preview(LOADER_EXE, LOADER_ELF, dir_->string(), options);
    wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete lines_;
  }
  static std::string file(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
  static std::vector<std::string>* lines_;
  static double wall_;
};
fs::path* LoaderPreview::dir_;
std::vector<std::string>* LoaderPreview::lines_;
double LoaderPreview::wall_;

TEST_F(LoaderPreview, WritesTheFiveFilesAndTellsHowFarItIs) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(*dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"credits.png", "picture.png", "show.mp4", "song.png", "song.wav"}));
  for (const auto& line : *lines_) EXPECT_EQ(line.rfind("preview: ", 0), 0u) << line;
  EXPECT_FALSE(lines_->empty()) << "a run of " << wall_ << " s said nothing";
}

// show.mp4: the run from power-on to the credits, as browsers and sites
// take it; its last picture is credits.png (up to the lossy coding).
TEST_F(LoaderPreview, ShowVideoEndsOnTheCredits) {
  pcsim::video_test::VideoReader video(file("show.mp4"));
  ASSERT_TRUE(video.ok());
  EXPECT_EQ(video.video_codec(), "h264");
  EXPECT_EQ(video.audio_codec(), "aac");
  pcsim::video_test::DecodedPicture p, last;
  size_t frames = 0;
  while (video.next(p)) ++frames, last = p;
  ASSERT_EQ(last.width, 1280);
  ASSERT_EQ(last.height, 960);
  // At least a frame per 70 Hz period of the text mode, at most one per
  // 60 Hz period of the graphics mode, through the run.
  EXPECT_GE(frames, size_t(last.seconds * 59.9));
  EXPECT_LE(frames, size_t(last.seconds * 70.1) + 2);
  EXPECT_GT(last.seconds, kSeconds);
  Decoded credits = decode_png(file("credits.png"));
  ASSERT_EQ(credits.width, 640);
  double squared = 0;
  for (int y = 0; y < 960; ++y)
    for (int x = 0; x < 1280; ++x) {
      Rgb want = credits.at(x / 2, y * credits.height / 960);
      const uint8_t* got = &last.rgb[(size_t(y) * 1280 + x) * 3];
      for (int c = 0; c < 3; ++c) {
        double d = double(got[c]) - (c == 0 ? want.r : c == 1 ? want.g : want.b);
        squared += d * d;
      }
    }
  double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (1280.0 * 960 * 3) + 1e-9));
  EXPECT_GE(psnr, 30.0);
  EXPECT_GT(video.samples().size(), size_t(kSeconds * 44100));
}

TEST_F(LoaderPreview, PictureIsTheStoredOne) {
  auto picture = asset_file("picture.bin"), palette = asset_file("palette.bin");
  auto png = decode_png(file("picture.png"));
  ASSERT_EQ(png.width, 640);
  ASSERT_EQ(png.height, 480);
  auto dac8 = [](uint8_t v) { return uint8_t(v << 2 | v >> 4); };
  int wrong = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const uint8_t* p = &palette[3 * picture[i]];
    Rgb want{dac8(p[0]), dac8(p[1]), dac8(p[2])};
    if (!(png.pixels[i] == want) && wrong++ < 3) ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640;
  }
  EXPECT_EQ(wrong, 0);
}

// Cell by cell: the glyph of the stored character in one colour per
// foreground attribute, the rest in one per background attribute. The
// scroll ends one row below the top: row 0 blank, rows 1-24 the stored 0-23.
TEST_F(LoaderPreview, CreditsAreTheStoredTextScreen) {
  auto stored = asset_file("credits.bin");
  std::vector<uint8_t> credits(4000);
  for (int i = 0; i < 160; i += 2) credits[i] = 0x20, credits[i + 1] = 0x07;
  std::copy(stored.begin(), stored.begin() + 3840, credits.begin() + 160);
  auto png = decode_png(file("credits.png"));
  ASSERT_EQ(png.width, 640);
  ASSERT_EQ(png.height, 400);
  std::map<int, Rgb> fg_colour, bg_colour;
  int wrong = 0;
  for (int cell = 0; cell < 2000; ++cell) {
    uint8_t ch = credits[2 * cell], attr = credits[2 * cell + 1];
    const auto& glyph = pcsim::cp437_glyph(ch);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        bool on = glyph[y] & (0x80 >> x);
        auto& seen = on ? fg_colour : bg_colour;
        int colour = on ? attr & 15 : attr >> 4 & 7;
        Rgb got = png.at(cell % 80 * 8 + x, cell / 80 * 16 + y);
        auto [it, fresh] = seen.emplace(colour, got);
        if (!(it->second == got) && wrong++ < 3) ADD_FAILURE() << "cell " << cell << " row " << y << " col " << x;
      }
  }
  EXPECT_EQ(wrong, 0);
  // Different attributes, different colours.
  std::set<std::tuple<int, int, int>> distinct;
  for (const auto& [a, c] : fg_colour) distinct.insert({c.r, c.g, c.b});
  EXPECT_EQ(distinct.size(), fg_colour.size());
}

TEST_F(LoaderPreview, SongWavHoldsTheAskedSecondsAndSoundsInEach) {
  auto wav = tools::read_file(file("song.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  const std::size_t samples = (wav.size() - 44) / 2;
  EXPECT_EQ(samples, std::size_t(kSeconds * 44100));
  for (int second = 0; second < int(kSeconds); ++second) {
    double energy = 0;
    for (std::size_t i = second * 44100; i < std::size_t(second + 1) * 44100 && i < samples; ++i) {
      double s = int16_t(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
      energy += s * s;
    }
    EXPECT_GT(std::sqrt(energy / 44100), 100.0) << "second " << second << " is silent";
  }
}

// The roll against the song's notes, from the host sequencer and our own
// reading of the CMF: each note at its time and key in its channel's colour
// (or one that shares the spot), and every channel that sounds in the span
// seen somewhere.
TEST_F(LoaderPreview, RollShowsEveryChannelsNotesWhereTheyPlay) {
  auto cmf = asset_file("song.cmf");
  auto song = tooltest::read_cmf(cmf);
  ASSERT_EQ(song.error, "");
  // Song tick and key -> MIDI channel, for note-ons no other channel shares.
  std::map<std::pair<long, int>, std::set<int>> channels_at;
  for (const auto& e : song.events)
    if ((e.status & 0xF0) == 0x90 && e.data.size() == 2 && e.data[1])
      channels_at[{e.tick, e.data[0]}].insert(e.status & 15);

  fmdriver::HostPlayer host(cmf);
  host.init();
  host.play();
  for (int i = 0; i < int(kSeconds * song.tps) + 50; ++i) host.tick();
  std::vector<pcsim::TimedOplWrite> writes;
  for (const auto& w : host.writes()) writes.push_back({w.tick * 1'000'000'000ull / song.tps, w.reg, w.value});
  auto notes = pcsim::decode_opl_notes(writes);
  ASSERT_FALSE(notes.empty());
  kit::RollInput input;
  input.origin_ns = notes.front().start;
  input.seconds = kSeconds;
  input.notes = notes;
  kit::RollLayout layout(input);

  auto png = decode_png(file("song.png"));
  ASSERT_EQ(png.width, layout.width());
  ASSERT_EQ(png.height, layout.height());
  std::set<int> expected_channels, seen_channels;
  for (const auto& n : notes) {
    double start = (n.start - input.origin_ns) / 1e9, end = n.end ? (*n.end - input.origin_ns) / 1e9 : kSeconds;
    if (start >= kSeconds || n.is_drum()) continue;
    long song_tick = long(std::lround(n.start * double(song.tps) / 1e9)) - 1;
    auto it = channels_at.find({song_tick, int(std::lround(n.pitch))});
    ASSERT_NE(it, channels_at.end()) << pcsim::describe(n);
    double mid = (start + std::min(end, kSeconds)) / 2;
    int x = layout.x_at(mid), y = layout.y_of_key(int(std::lround(n.pitch))) + layout.key_lane_height() / 2;
    if (layout.x_at(std::min(end, kSeconds)) - layout.x_at(start) < 4) continue;
    expected_channels.insert(it->second.begin(), it->second.end());
    Rgb got = png.at(x, y);
    // Notes of other channels may cover the same spot.
    std::set<int> could_be;
    for (const auto& o : notes) {
      double os = (o.start - input.origin_ns) / 1e9, oe = o.end ? (*o.end - input.origin_ns) / 1e9 : kSeconds;
      if (!o.is_drum() && std::lround(o.pitch) == std::lround(n.pitch) && os <= mid && mid <= oe) {
        long t = long(std::lround(o.start * double(song.tps) / 1e9)) - 1;
        auto c = channels_at.find({t, int(std::lround(o.pitch))});
        if (c != channels_at.end()) could_be.insert(c->second.begin(), c->second.end());
      }
    }
    bool matched = false;
    for (int c : could_be)
      if (got == kit::channel_colour(c)) matched = true, seen_channels.insert(c);
    EXPECT_TRUE(matched) << pcsim::describe(n) << " at " << x << "," << y << " is " << int(got.r) << ","
                         << int(got.g) << "," << int(got.b);
  }
  EXPECT_GE(expected_channels.size(), 2u);
  EXPECT_EQ(seen_channels, expected_channels);
}

// ------------------------------------------------ the whole song

// Without a length asked for, the preview holds the song from its first note
// to its end, where the loader plays it again.
TEST(PreviewLength, TheWholeSongUpToItsRestart) {
  kit::Bytes song = kittest::short_song();
  kit::SongNotes notes = kit::read_song_notes(song);
  ASSERT_FALSE(notes.note_ons.empty());
  const double seconds = double(notes.end_tick - notes.note_ons.front().tick) / notes.ticks_per_second;
  ASSERT_GT(seconds, 1.0);
  tooltest::ScratchDir scratch;
  scratch.write("KIT.EXE", kit::write_loader_image(kittest::linked_template(), kittest::pattern_assets(song)));
  const fs::path out = scratch.path("preview");
  kit::write_preview(scratch.path("KIT.EXE"), LOADER_TEMPLATE_ELF, out.string(), kit::PreviewOptions{});
  const auto wav = tools::read_file((out / "song.wav").string());
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ((wav.size() - 44) / 2, uint64_t(std::llround(seconds * 44100)));
}

// ------------------------------------------------ failures

TEST(PreviewFailure, NamesTheProblemAndLeavesNothing) {
  tooltest::ScratchDir scratch;
  const fs::path out = scratch.path("preview");  // not there: the preview would make it
  fs::path garbage = out.string() + ".exe";
  tools::PendingOutputs make;
  make.add(garbage.string(), tools::Bytes(1000, 0x90));
  make.commit();
  struct Case {
    const char* what;
    std::string exe, elf;
    double seconds;
    std::string message;
  } cases[] = {
      {"no EXE", "/nonexistent/LOADER.EXE", LOADER_ELF, 2, "/nonexistent/LOADER.EXE"},
      {"no ELF", LOADER_EXE, "/nonexistent/LOADER.ELF", 2, "/nonexistent/LOADER.ELF"},
      {"not the loader's EXE", garbage.string(), LOADER_ELF, 2, garbage.string()},
      {"no time to listen", LOADER_EXE, LOADER_ELF, 0.2, "seconds"},
  };
  for (const auto& c : cases) {
    kit::PreviewOptions options;
    options.song_seconds = c.seconds;
    try {
      kit::write_preview(c.exe, c.elf, out.string(), options);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const tools::Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what;
    }
    EXPECT_FALSE(fs::exists(out)) << c.what << ": left " << out;
  }
  fs::remove(garbage);
}

// A song that plays no note is still a loader: its preview shows the picture
// and the credits, and says, naming the song, that there is nothing to hear.
TEST(PreviewOfASilentSong, ShowsPictureAndCreditsAndWarns) {
  tooltest::ScratchDir scratch;
  fmtest::CmfBuilder silent(96);
  silent.instrument(fmtest::kOrgan).program(0, 0, 0).end_at(96);
  auto assets = kittest::pattern_assets(silent.build());
  std::string exe = scratch.write("SILENT.EXE", kit::write_loader_image(kittest::linked_template(), assets));
  kit::PreviewOptions options;
  options.song_seconds = 1;
  options.song_name = "silent.cmf";
  std::vector<std::string> warnings;
  options.warn = [&](const std::string& w) { warnings.push_back(w); };
  const fs::path out = scratch.path("preview");
  kit::write_preview(exe, LOADER_TEMPLATE_ELF, out.string(), options);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("silent.cmf: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("no note"), std::string::npos) << warnings[0];
  auto picture = decode_png((out / "picture.png").string());
  ASSERT_EQ(picture.width, 640);
  EXPECT_EQ(decode_png((out / "credits.png").string()).width, 640);
  auto wav = tools::read_file((out / "song.wav").string());
  ASSERT_GT(wav.size(), 44u + 2 * 44100 - 4);
  int loudest = 0;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    loudest = std::max(loudest, std::abs(int(int16_t(wav[i] | wav[i + 1] << 8))));
  EXPECT_EQ(loudest, 0);
}

// ------------------------------------------------ MIDI channels and drums

constexpr uint16_t kTps = 96;

// A song on the host sequencer as the emulated PC's log would have it.
std::vector<pcsim::OplNote> played(const tools::Bytes& cmf, uint64_t ticks) {
  fmdriver::HostPlayer host(cmf);
  host.run_like_loader(ticks);
  std::vector<pcsim::TimedOplWrite> writes;
  for (const auto& w : host.writes()) writes.push_back({w.tick * 1'000'000'000ull / kTps, w.reg, w.value});
  return pcsim::decode_opl_notes(writes);
}

// Three melodic channels striking together on one tick (the chip's voices
// do not say whose note is whose), two drums in rhythm mode, twice through
// the song's restart.
tools::Bytes band_song() {
  fmtest::CmfBuilder b(kTps);
  b.instrument(fmtest::kOrgan).instrument(fmtest::kPluck);
  for (uint8_t ch : {0, 3, 7, 11, 15}) b.program(0, ch, ch == 7 ? 1 : 0);
  b.controller(0, 0, 0x67, 1);
  for (uint32_t bar = 0; bar < 4; ++bar) {
    uint32_t t = 1 + bar * 48;
    b.note(t, t + 40, 0, 45).note(t, t + 40, 3, 64).note(t, t + 20, 7, 72);
    b.note(t + 24, t + 44, 7, 76);
    b.note(t, t + 6, 11, 36).note(t + 12, t + 16, 15, 42).note(t + 36, t + 40, 15, 42);
  }
  return b.end_at(4 * 48 + 1).build();
}

TEST(PreviewChannels, EachNoteGetsTheChannelThatPlayedIt) {
  auto cmf = band_song();
  // The song ends on tick 194 and starts again: two runs in 388 ticks.
  auto notes = played(cmf, 388);
  auto channels = kit::midi_channels_of(notes, cmf, 388);
  ASSERT_EQ(channels.size(), notes.size());
  std::map<int, int> count;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& n = notes[i];
    int want = n.drum == pcsim::OplDrum::bass_drum ? 11
               : n.drum == pcsim::OplDrum::hi_hat  ? 15
               : std::lround(n.pitch) == 45        ? 0
               : std::lround(n.pitch) == 64        ? 3
                                                   : 7;
    EXPECT_EQ(channels[i], want) << pcsim::describe(n);
    ++count[channels[i]];
  }
  // Two runs of four bars.
  EXPECT_EQ(count, (std::map<int, int>{{0, 8}, {3, 8}, {7, 16}, {11, 8}, {15, 16}}));
}

TEST(PreviewChannels, ANoteTheSongDoesNotHaveStaysUnmatched) {
  auto cmf = band_song();
  auto notes = played(cmf, 100);
  notes.insert(notes.begin() + 2, notes[2]);
  notes[2].fnum ^= 0x55;  // a pitch no note of the song has
  auto channels = kit::midi_channels_of(notes, cmf, 100);
  EXPECT_EQ(channels[2], -1);
  EXPECT_NE(channels[3], -1);
  EXPECT_EQ(std::count(channels.begin(), channels.end(), -1), 1);
}

// Every note in the lane of its key (drums in their own lanes) and the
// colour of its channel; the legend names every channel.
TEST(PianoRoll, DrawsEachNoteInItsLaneAndColour) {
  auto cmf = band_song();
  kit::RollInput in;
  in.notes = played(cmf, 200);
  in.channels = kit::midi_channels_of(in.notes, cmf, 200);
  in.origin_ns = in.notes.front().start;
  in.seconds = 2;
  auto image = kit::draw_piano_roll(in);
  kit::RollLayout l(in);
  ASSERT_EQ(image.width, l.width());
  EXPECT_LE(l.lowest_key(), 45);
  EXPECT_GE(l.highest_key(), 76);
  int checked = 0;
  for (std::size_t i = 0; i < in.notes.size(); ++i) {
    const auto& n = in.notes[i];
    double start = (n.start - in.origin_ns) / 1e9;
    if (start >= in.seconds) continue;
    int x = l.x_at(start) + 2;  // past the lighter first column
    int y = n.is_drum() ? l.y_of_drum(n.drum) + l.drum_lane_height() / 2
                        : l.y_of_key(int(std::lround(n.pitch))) + l.key_lane_height() / 2;
    EXPECT_EQ(image.at(x, y), kit::channel_colour(in.channels[i])) << pcsim::describe(n);
    ++checked;
  }
  EXPECT_GT(checked, 20);
  // Drums sit below the lowest key, in the order of their BDh bits.
  EXPECT_GT(l.y_of_drum(pcsim::OplDrum::hi_hat), l.y_of_key(l.lowest_key()));
  EXPECT_GT(l.y_of_drum(pcsim::OplDrum::bass_drum), l.y_of_drum(pcsim::OplDrum::hi_hat));
  // A swatch in each channel's colour in the legend.
  for (int ch : {0, 3, 7, 11, 15}) {
    bool found = false;
    for (int y = 0; y < image.height && !found; ++y)
      for (int x = l.legend_left(); x < image.width && !found; ++x)
        found = image.at(x, y) == kit::channel_colour(ch);
    EXPECT_TRUE(found) << "channel " << ch << " not in the legend";
  }
  auto png = kit::encode_png(image);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

// ------------------------------------------------ the legend

// Whether `text` is drawn at (x, y) in one colour on what is not that colour.
bool shows_text(const kit::RollImage& image, int x, int y, const std::string& text) {
  std::optional<Rgb> ink;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& glyph = pcsim::cp437_glyph(uint8_t(text[i]));
    for (int row = 0; row < 16; ++row)
      for (int col = 0; col < 8; ++col) {
        Rgb got = image.at(x + int(i) * 8 + col, y + row);
        if (!(glyph[row] & (0x80 >> col))) continue;
        if (!ink) ink = got;
        if (!(got == *ink)) return false;
      }
  }
  if (!ink) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& glyph = pcsim::cp437_glyph(uint8_t(text[i]));
    for (int row = 0; row < 16; ++row)
      for (int col = 0; col < 8; ++col)
        if (!(glyph[row] & (0x80 >> col)) && image.at(x + int(i) * 8 + col, y + row) == *ink) return false;
  }
  return true;
}

struct Entry {
  std::string text, below;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Entry& e) { return o << "{" << e.text << " | " << e.below << "}"; }

// The roll of `cmf` for `seconds` from its first note, the legend as given
// and as drawn (every entry's text where the layout puts it).
std::vector<Entry> legend_of(const tools::Bytes& cmf, uint64_t ticks, double seconds,
                             const kit::ChannelOrigins& origins, const std::string& heading) {
  kit::RollInput in;
  in.notes = played(cmf, ticks);
  in.channels = kit::midi_channels_of(in.notes, cmf, ticks);
  in.origin_ns = in.notes.front().start;
  in.seconds = seconds;
  in.origins = origins;
  auto image = kit::draw_piano_roll(in);
  kit::RollLayout l(in);
  EXPECT_EQ(kit::legend_heading(in), heading);
  EXPECT_TRUE(shows_text(image, l.legend_left(), l.legend_line_y(0), heading));
  std::vector<Entry> out;
  int line = 1;
  for (const auto& e : kit::roll_legend(in)) {
    EXPECT_TRUE(shows_text(image, l.legend_left() + 20, l.legend_line_y(line++), e.text)) << e.text;
    if (!e.below.empty()) {
      EXPECT_TRUE(shows_text(image, l.legend_left() + 20, l.legend_line_y(line++), e.below)) << e.below;
    }
    out.push_back({e.text, e.below});
  }
  EXPECT_LE(l.legend_line_y(line) + 16, image.height);
  return out;
}

// A CMF names its own channels, its drums by the drum of their channel.
TEST(PianoRollLegend, ACmfShowsItsOwnChannels) {
  EXPECT_EQ(legend_of(band_song(), 388, 3.9, kit::ChannelOrigins{}, "CMF channel (from 1)"),
            (std::vector<Entry>{{"ch 1: 8 notes", ""},
                                {"ch 4: 8 notes", ""},
                                {"ch 8: 16 notes", ""},
                                {"ch 12 bass drum: 8 notes", ""},
                                {"ch 16 hi-hat: 16 notes", ""}}));
}

// A MIDI file's channel 12 moves to a free channel when its drums take
// 11-15: the legend still calls it channel 12, and the drum lanes name the
// General MIDI drums that play on them.
TEST(PianoRollLegend, AMidiFileShowsItsChannelsAndDrums) {
  using song_fixtures::Track;
  Track t;
  for (int i = 0; i < 4; ++i) t.on(i ? 20 : 0, 0, 60).off(8, 0, 60);                        // channel 1, 4 notes
  for (int i = 0; i < 6; ++i) t.on(20, 11, 67 + 2 * (i % 2)).off(8, 11, 67 + 2 * (i % 2));  // channel 12
  for (int key : {38, 36, 40, 36, 38, 36}) t.on(20, 9, key).off(8, 9, key);  // channel 10: snares, a bass drum
  t.end(480);
  tools::Bytes midi = song_fixtures::smf(0, 96, {t});
  kit::Warnings w;
  kit::midi::File file = kit::midi::read(midi, "band.mid", w);
  kit::midi::ConvertOptions options;
  options.ticks_per_second = kTps;
  tools::Bytes cmf = kit::midi::to_cmf(file, options, "band.mid", w);
  ASSERT_TRUE(w.empty()) << w[0];

  auto legend = legend_of(cmf, 3 * kTps, 2.9, kit::channel_origins_of_midi(file, cmf), "MIDI channel (from 1)");
  std::sort(legend.begin(), legend.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
  EXPECT_EQ(legend, (std::vector<Entry>{{"ch 10 bass drum: 3 notes", "Bass Drum 1"},
                                        {"ch 10 snare: 3 notes", "Acoustic Snare, Electric Snare"},
                                        {"ch 12: 6 notes", ""},
                                        {"ch 1: 4 notes", ""}}));
}

TEST(PianoRollLegend, GeneralMidiDrumNames) {
  struct Case {
    int key;
    const char* name;
  } cases[] = {{35, "Acoustic Bass Drum"}, {38, "Acoustic Snare"}, {42, "Closed Hi-Hat"}, {81, "Open Triangle"},
               {87, "Open Surdo"},         {34, "key 34"},         {88, "key 88"}};
  for (const auto& c : cases) EXPECT_EQ(kit::gm_drum_name(c.key), c.name);
}

}  // namespace
