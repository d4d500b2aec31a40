// What a test runs as another user must be within that user's reach. The
// checkout (and so the build tree, its programs and its fixtures) may lie
// under a private folder such as a 0700 home, which that user cannot pass
// through; a fresh folder under the system's temporary folder can always be
// reached. OtherUserDir is such a folder: made 0755 and owned by the user,
// removed with everything in it when the object goes. Reachable() gives a
// path the user reaches: the path itself where it can, else a copy here,
// and Notes() says what was copied and why (a test puts them in its trace).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace testutil {

// Empty when `user` (with group `group` and no other groups, as a process
// that dropped its rights to them runs) passes through every folder above
// `path` and has `mode` (access(2): R_OK, W_OK, X_OK) on it; otherwise what
// stops it ("cannot pass through /home/me"). The kernel answers: a child
// process takes the user's ids and asks.
std::string WhyUserCannotReach(uid_t user, gid_t group, const std::string& path, int mode);

class OtherUserDir {
 public:
  OtherUserDir(uid_t user, gid_t group);
  ~OtherUserDir();
  OtherUserDir(const OtherUserDir&) = delete;
  OtherUserDir& operator=(const OtherUserDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  // A copy of the file or folder `source` named `name` here, everything in
  // it readable by all (folders and programs searchable and runnable too);
  // empty when the copy failed or the user still cannot reach it with
  // `mode`, the reason then in Notes().
  std::string Copy(const std::string& source, const std::string& name, int mode = R_OK);
  // `source` itself when the user reaches it with `mode` (a folder: R_OK |
  // X_OK), else Copy() under its own name.
  std::string Reachable(const std::string& source, int mode = R_OK);
  // One line for each copy made and each that failed.
  const std::string& Notes() const { return m_notes; }

 private:
  uid_t m_user;
  gid_t m_group;
  std::string m_path;
  std::string m_notes;
};

}  // namespace testutil
