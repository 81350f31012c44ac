// A commit whose last rename fails after the first ones were made: the files
// already replaced get their old contents back and no temp is left. A rename
// over a mount point fails (EBUSY) though every check before it passes, so a
// file bind-mounted over the second target makes the failure happen there.
// The first output is given as bytes or streamed (written through its
// descriptor as a video is).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../tools/subprocess.h"
#include "common/tool_io.h"

namespace {

TEST(CommitUndo, ALateFailureGivesTheReplacedFilesBack) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "first output streamed" : "first output as bytes");
    tooltest::ScratchDir s;
    s.write("first", std::string("old first"));
    s.write("second", std::string("old second"));
    s.write("cover", std::string("cover"));
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(s.path("cover").c_str(), s.path("second").c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace of our own here: " << std::strerror(errno);
    auto before = s.entries();
    tools::PendingOutputs out;
    if (streamed) {
      ASSERT_EQ(write(out.stream(s.path("first")), "new", 3), 3);
    } else {
      out.add(s.path("first"), {'n', 'e', 'w'});
    }
    out.add(s.path("second"), {'n', 'e', 'w'});
    try {
      out.commit();
      ADD_FAILURE() << "the rename over a mount point went through";
    } catch (const tools::Failure& e) {
      EXPECT_NE(std::string(e.what()).find(s.path("second")), std::string::npos) << e.what();
    }
    umount(s.path("second").c_str());
    EXPECT_EQ(s.read("first"), (tooltest::Bytes{'o', 'l', 'd', ' ', 'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(s.read("second"), (tooltest::Bytes{'o', 'l', 'd', ' ', 's', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(s.entries(), before) << "a temp or a kept old file was left";
  }
}

}  // namespace
