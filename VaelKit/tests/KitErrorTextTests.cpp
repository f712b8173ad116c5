#include "VaelKit/Localization/VaelError.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vael {
namespace {

namespace fs = std::filesystem;

fs::filesystem_error failure(const char* what, const fs::path& path, int code) {
    return fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// A file system failure is told as a sentence about the folder concerned and what to do, never as
// the library's line about a temporary file.
TEST(KitErrorText, FileSystemFailuresNameTheFolderAndTheRemedy) {
    test::TempDir dir;
    fs::create_directories(dir / "locked");
    test::writeTextFile(dir / "locked" / "notes.txt", "x");
    const std::string locked = (dir / "locked").string();
    struct Case {
        fs::filesystem_error error;
        std::string english;
    };
    const Case cases[] = {
        {failure("create", dir / "locked" / ".history.csv.tmp-XEfVSm", EACCES),
         "No permission to write in the folder " + locked +
             ". Choose a folder your user can write to, or give your user write access to this one."},
        // A folder not made yet: the one that would hold it refused it.
        {failure("create folder", dir / "locked" / "a", EPERM),
         "No permission to write in the folder " + locked +
             ". Choose a folder your user can write to, or give your user write access to this one."},
        // Below a folder that is not there either, as below a share that is not mounted: the
        // missing folder is named, and the mount asked about.
        {failure("create folder", dir / "locked" / "nas" / "backups", EACCES),
         "The folder " + locked + "/nas does not exist, and your user cannot make it in " + locked +
             ". If it lies on a share or a drive, is that mounted? Mount it, or choose a folder that exists."},
        {failure("open", dir / "locked" / "notes.txt", EACCES),
         "No permission to use " + locked + "/notes.txt. Give your user access to it, or choose another place."},
        {failure("create", dir / "locked" / ".x.tmp-AbCdEf", EROFS),
         locked + " is on a file system mounted read-only. Remount it with write access, or choose another folder."},
        {failure("write", dir / "locked" / "notes.txt", ENOSPC),
         "The disk holding " + locked + " is full. Free some space on it, or choose another folder."},
        {failure("rename to", dir / "gone" / "x", ENOENT),
         "Could not use " + (dir / "gone" / "x").string() + ": No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(localizedDescription(c.error, VaelLanguage::en), c.english);
        EXPECT_NE(localizedDescription(c.error, VaelLanguage::tr), c.english);
    }
    EXPECT_EQ(localizedDescription(cases[0].error, VaelLanguage::tr),
              "Kullanıcınızın " + locked +
                  " klasörüne yazma izni yok. Yazabildiğiniz bir klasör seçin veya bu klasöre yazma izni verin.");

    // Failures without a path, and other errors, keep their own text.
    EXPECT_EQ(localizedDescription(fs::filesystem_error("read", std::error_code(EIO, std::generic_category())),
                                   VaelLanguage::en),
              fs::filesystem_error("read", std::error_code(EIO, std::generic_category())).what());
    EXPECT_EQ(localizedDescription(std::runtime_error("plain"), VaelLanguage::en), "plain");
}

}  // namespace
}  // namespace vael
