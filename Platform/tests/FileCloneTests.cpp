/*
 * Checks that cloning and copying never write over an existing item, not even a dangling link, and
 * that a refused clone leaves no destination. Whether a clone to a free name succeeds depends on
 * the file system, so both outcomes pass, while the plain copy must work and end with the
 * requested mode.
 */
#include "Platform/FileClone.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vael::platform {
namespace {

namespace fs = std::filesystem;
using test::readTextFile;
using test::writeTextFile;

unsigned permissionsOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(FileClone, TheKernelClonerLeavesNothingBehindWhereItFails) {
    test::TempDir dir{"vael-clone"};
    writeTextFile(dir / "src", "data");
    writeTextFile(dir / "taken", "mine");
    const auto& cloner = FileCloner::system();
    EXPECT_FALSE(cloner.cloneFile(dir / "src", dir / "taken"));  // never over an existing item
    EXPECT_EQ(readTextFile(dir / "taken"), "mine");
    // The link's target does not exist, so a cloner that followed the link would create it under
    // the name elsewhere.
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_FALSE(cloner.cloneFile(dir / "src", dir / "dangling"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    if (!cloner.cloneFile(dir / "src", dir / "new")) {
        EXPECT_FALSE(fs::exists(dir / "new"));  // no clones on this file system
    }

    EXPECT_THROW(copyFileContents(FileSystem::real(), dir / "src", dir / "taken", 0644), std::system_error);
    EXPECT_EQ(readTextFile(dir / "taken"), "mine");
    copyFileContents(FileSystem::real(), dir / "src", dir / "copy", 0640);
    EXPECT_EQ(readTextFile(dir / "copy"), "data");
    EXPECT_EQ(permissionsOf(dir / "copy"), 0640u);
}

}  // namespace
}  // namespace vael::platform
