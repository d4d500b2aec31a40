// What a test runs as another user: out of that user's reach (a private
// folder, as a 0700 home holding the checkout is), it is copied into a
// folder the user reaches and runs there; in reach, it is used in place.
// The case of a checkout in a private folder is so checked from any checkout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/OtherUserDir.h"
#include "tests/support/TestUtil.h"

namespace {

constexpr uid_t kUser = 65534;

TEST(OtherUserDir, WhatTheUserCannotReachIsCopiedForItAndRunsAsIt) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("setpriv");
  testutil::TempDir tmp("otheruser");
  const std::string priv = tmp.file("private");
  ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((priv + "/data").c_str(), 0700), 0);
  testutil::WriteFile(priv + "/data/bytes.txt", "private bytes");
  ASSERT_EQ(chmod((priv + "/data/bytes.txt").c_str(), 0600), 0);
  testutil::WriteFile(priv + "/tool", "#!/bin/sh\ncat \"$1/bytes.txt\"\n");
  ASSERT_EQ(chmod((priv + "/tool").c_str(), 0755), 0);

  // The first folder on the way that the user cannot pass is named.
  const std::string why = testutil::WhyUserCannotReach(kUser, kUser, priv + "/tool", R_OK | X_OK);
  const std::string lead = "user 65534 cannot pass through ";
  ASSERT_EQ(why.rfind(lead, 0), 0u) << why;
  EXPECT_EQ((priv + "/").rfind(why.substr(lead.size()) + "/", 0), 0u) << why;

  std::string box;
  {
    testutil::OtherUserDir dir(kUser, kUser);
    box = dir.path();
    const std::string tool = dir.Reachable(priv + "/tool", R_OK | X_OK);
    const std::string data = dir.Reachable(priv + "/data", R_OK | X_OK);
    ASSERT_EQ(tool, dir.file("tool")) << dir.Notes();
    ASSERT_EQ(data, dir.file("data")) << dir.Notes();
    EXPECT_NE(dir.Notes().find("uses a copy of " + priv + "/tool (" + why + ")"), std::string::npos) << dir.Notes();
    const auto ran = testutil::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool, data});
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_EQ(ran.output, "private bytes");

    // In reach: used in place, nothing copied.
    const std::string notes = dir.Notes();
    EXPECT_EQ(dir.Reachable("/bin/sh", R_OK | X_OK), "/bin/sh");
    EXPECT_EQ(dir.Notes(), notes);

    // A file on the way the user passes but may not read: the mode is named.
    testutil::WriteFile(dir.file("closed"), "x");
    ASSERT_EQ(chmod(dir.file("closed").c_str(), 0600), 0);
    EXPECT_EQ(testutil::WhyUserCannotReach(kUser, kUser, dir.file("closed"), R_OK),
              "user 65534 cannot read " + dir.file("closed"));
  }
  EXPECT_FALSE(std::filesystem::exists(box)) << "the folder stays: " << box;
}

}  // namespace
