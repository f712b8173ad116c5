#include "VaelKit/Localization/VaelError.hpp"

#include "VaelKit/Localization/VaelText.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vael {
namespace {

namespace fs = std::filesystem;

// What a failed file operation names: the item itself when it exists (it was there to be read or
// changed), else the nearest folder above it that exists (where it was to be made); and the folder
// of either, for what concerns the whole place (a full disk, a read-only mount).
struct Subject {
    fs::path item;
    fs::path folder;
    bool existed = false;
};

Subject subjectOf(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return {path, fs::is_directory(path, ec) ? path : path.parent_path(), true};
    fs::path folder = path.parent_path();
    while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.parent_path()) folder = folder.parent_path();
    if (folder.empty()) folder = path;
    return {folder, folder, false};
}

// The library's own wording of a file system failure ("filesystem error: create: Permission denied
// [/x/.y.tmp-XEfVSm]") names a temporary file and no remedy; the user hears of the folder instead.
std::optional<std::string> fileSystemSentence(const fs::filesystem_error& error, std::optional<VaelLanguage> language) {
    const std::error_category& category = error.code().category();
    if (error.path1().empty() || (category != std::generic_category() && category != std::system_category()))
        return std::nullopt;
    const Subject subject = subjectOf(error.path1());
    const std::string p = subject.item.string(), folder = subject.folder.string();
    switch (error.code().value()) {
        case EACCES:
        case EPERM:
            // Not even the folder that would hold the item is there: most likely a share or a drive
            // not mounted, which no right would mend.
            if (!subject.existed && subject.item != error.path1().parent_path()) {
                const fs::path relative = error.path1().lexically_relative(subject.item);
                const std::string missing = (subject.item / *relative.begin()).string();
                return vaelText("The folder " + missing + " does not exist, and your user cannot make it in " + p +
                                    ". If it lies on a share or a drive, is that mounted? Mount it, or choose a "
                                    "folder that exists.",
                                missing + " klasörü yok ve kullanıcınız onu " + p +
                                    " içinde oluşturamıyor. Bir paylaşımda veya diskteyse, o bağlı mı? Bağlayın "
                                    "veya var olan bir klasör seçin.",
                                std::nullopt, language);
            }
            if (!subject.existed)
                return vaelText("No permission to write in the folder " + p +
                                    ". Choose a folder your user can write to, or give your user write access to "
                                    "this one.",
                                "Kullanıcınızın " + p +
                                    " klasörüne yazma izni yok. Yazabildiğiniz bir klasör seçin veya bu klasöre "
                                    "yazma izni verin.",
                                std::nullopt, language);
            return vaelText("No permission to use " + p + ". Give your user access to it, or choose another place.",
                            "Kullanıcınızın " + p + " üzerinde izni yok. Erişim izni verin veya başka bir yer seçin.",
                            std::nullopt, language);
        case EROFS:
            return vaelText(folder +
                                " is on a file system mounted read-only. Remount it with write access, or "
                                "choose another folder.",
                            folder +
                                " salt okunur bağlanmış bir dosya sisteminde. Yazma izniyle yeniden bağlayın veya "
                                "başka bir klasör seçin.",
                            std::nullopt, language);
        case ENOSPC:
        case EDQUOT:
            return vaelText("The disk holding " + folder + " is full. Free some space on it, or choose another folder.",
                            folder + " klasörünün bulunduğu disk dolu. Diskte yer açın veya başka bir klasör seçin.",
                            std::nullopt, language);
        default: {
            const std::string item = error.path1().string(), reason = error.code().message();
            return vaelText("Could not use " + item + ": " + reason + ".", item + " kullanılamadı: " + reason + ".",
                            std::nullopt, language);
        }
    }
}

}  // namespace

std::string localizedDescription(const std::exception& error, std::optional<VaelLanguage> language) {
    if (const auto* typed = dynamic_cast<const VaelError*>(&error)) return typed->localizedDescription(language);
    if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error)) {
        if (auto sentence = fileSystemSentence(*failure, language)) return *sentence;
    }
    return error.what();
}

}  // namespace vael
