// The folder properties the scan framework gives for a file-system type,
// checked against the engine member that should have registered them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "scan/CFileSystemNode.h"
#include "scan/IFileProperties.h"

namespace testutil {

// A folder named `name` of the search kind `kind`, with the folder attribute
// alone.
inline void ExpectRegisteredFolder(EFileSystemType type, EPartitionKind kind, const char* name) {
  SCOPED_TRACE(static_cast<int>(type));
  std::unique_ptr<IFileProperties, void (*)(IFileProperties*)> folder(CreateFolderProperties(type, name),
                                                                      DeleteFileProperties);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetSearchKind(), kind);
  EXPECT_STREQ(folder->GetName(), name);
  EXPECT_EQ(folder->GetAttributes(), kFileAttributeDirectory);
}

}  // namespace testutil
