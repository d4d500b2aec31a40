// The suite's last check (scripts/check-machine-marks) over a log of the
// test's own: it fails on lines added since the save, quoting them, and
// only then.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/TestUtil.h"

namespace {

TEST(MachineMarks, CheckFailsOnlyOnLinesAddedSinceTheSave) {
  testutil::TempDir dir("marks");
  const std::string log = dir.file("dpkg.log");
  const std::string state = dir.file("state");
  const auto marks = [&](const std::string& step) {
    return testutil::Shell("VANTOREL_MACHINE_DPKG_LOG=" + testutil::Quote(log) + " bash " +
                           testutil::Quote(testutil::SourceDir() + "/scripts/check-machine-marks") + " " + step + " " +
                           testutil::Quote(state));
  };
  const struct {
    const char* what;
    const char* before;  // nullptr: no log at the save
    const char* after;   // nullptr: no log at the check
    bool fails;
  } cases[] = {
      {"unchanged", "2026-01-01 startup\n", "2026-01-01 startup\n", false},
      {"no log", nullptr, nullptr, false},
      {"grown", "2026-01-01 startup\n", "2026-01-01 startup\n2026-01-02 remove nvt-viewer:all\n", true},
      {"made since", nullptr, "2026-01-02 remove nvt-viewer:all\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log.c_str());
    if (c.before) testutil::WriteFile(log, c.before);
    ASSERT_EQ(marks("save").exitCode, 0);
    if (c.after) {
      testutil::Shell("printf %s " + testutil::Quote(std::string(c.after).substr(c.before ? strlen(c.before) : 0)) +
                      " >> " + testutil::Quote(log));
    } else {
      std::remove(log.c_str());
    }
    const testutil::CommandResult checked = marks("check");
    EXPECT_EQ(checked.exitCode, c.fails ? 1 : 0) << checked.output;
    if (c.fails) {
      EXPECT_NE(checked.output.find("remove nvt-viewer:all"), std::string::npos) << checked.output;
      EXPECT_EQ(checked.output.find("startup"), std::string::npos) << checked.output;
    }
  }
}

}  // namespace
