// The suite's last check (scripts/check-machine-marks) over a log of the
// test's own: it fails on lines added since the save that are the suite's
// (naming a package its tests build, or a path in one of its roots),
// quoting them, and only then; others' lines are let be.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/TestUtil.h"

namespace {

TEST(MachineMarks, CheckFailsOnlyOnLinesAddedSinceTheSave) {
  testutil::TempDir dir("marks");
  const std::string log = dir.file("dpkg.log");
  const std::string state = dir.file("state");
  const std::string root = "/srv/build dir";  // a root with a space in its name
  const auto marks = [&](const std::string& step) {
    return testutil::Shell("VANTOREL_MACHINE_DPKG_LOG=" + testutil::Quote(log) + " bash " +
                           testutil::Quote(testutil::SourceDir() + "/scripts/check-machine-marks") + " " + step + " " +
                           testutil::Quote(state) + (step == "check" ? " " + testutil::Quote(root) + " /srv/src" : ""));
  };
  // Lines another writer adds during the suite: not the suite's.
  const std::string others =
      "2026-01-02 startup archives unpack\n2026-01-02 install curl:amd64 <none> 7.88.1-10\n"
      "2026-01-02 status installed libtoolsx:amd64 1.0\n2026-01-02 conffile /etc/nvt-like.conf keep\n"
      "2026-01-02 status installed tools-extra:amd64 2.0\n2026-01-02 conffile /srv/srcs/x.conf keep\n";
  const struct {
    const char* what;
    const char* before;  // nullptr: no log at the save
    std::string after;   // empty: no log at the check
    bool fails;
  } cases[] = {
      {"unchanged", "2026-01-01 startup\n", "2026-01-01 startup\n", false},
      {"no log", nullptr, "", false},
      {"grown", "2026-01-01 startup\n", "2026-01-01 startup\n2026-01-02 remove nvt-viewer:all\n", true},
      {"made since", nullptr, "2026-01-02 remove nvt-viewer:all\n", true},
      {"grown by others alone", "2026-01-01 startup\n", "2026-01-01 startup\n" + others, false},
      {"others and the suite's", "2026-01-01 startup\n",
       "2026-01-01 startup\n" + others + "2026-01-02 remove nvt-viewer:all\n", true},
      {"a path in a root", nullptr, others + "2026-01-02 conffile /srv/build dir/tmp/x/etc/a.conf remove-viewer\n",
       true},
      {"the other root", nullptr, others + "2026-01-02 conffile /srv/src remove-viewer\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log.c_str());
    if (c.before) testutil::WriteFile(log, c.before);
    ASSERT_EQ(marks("save").exitCode, 0);
    if (!c.after.empty()) {
      testutil::Shell("printf %s " + testutil::Quote(c.after.substr(c.before ? strlen(c.before) : 0)) + " >> " +
                      testutil::Quote(log));
    } else {
      std::remove(log.c_str());
    }
    const testutil::CommandResult checked = marks("check");
    EXPECT_EQ(checked.exitCode, c.fails ? 1 : 0) << checked.output;
    if (c.fails) {
      EXPECT_NE(checked.output.find("remove"), std::string::npos) << checked.output;
      EXPECT_EQ(checked.output.find("startup"), std::string::npos) << checked.output;
      EXPECT_EQ(checked.output.find("curl"), std::string::npos) << checked.output;
      EXPECT_EQ(checked.output.find("tools-extra"), std::string::npos) << checked.output;
    }
  }
}

}  // namespace
