#pragma once
// The printable emergency recovery kit of one plan: a single self-contained HTML page with the
// vault's recovery key as text and as a QR image, the vault's identity and destinations, the
// protected folders and the restore instructions. The page references nothing outside itself.
// Generating is pure; only writeKitFile touches the disk.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vael::EmergencyRecoveryKitGenerator {

// Never fails; a QR image that cannot be made is left out. No configuration shows "—" as the
// repository id and takes the plan's encryption flag; no key gives the hand-writing card.
std::string generateHTML(const BackupPlan& plan, const std::optional<RepositoryConfig>& repositoryConfig,
                         const std::optional<std::string>& recoveryKey, VaelLanguage language, Date generatedAt);

// `recoveryKey` when it opens the vault of `repositoryConfig`; nothing when there is no key, no
// configuration to check it against, no encryption, or when the key belongs to another vault (a
// vault made anew where an older one stood). A kit offers only a key it has proven.
std::optional<std::string> keyThatOpens(const std::optional<RepositoryConfig>& repositoryConfig,
                                        const std::optional<std::string>& recoveryKey);

// "data:image/png;base64,..." of a QR code (level M, 4-module quiet zone) of the text's UTF-8
// bytes, each module `scale` pixels wide; nullopt for an empty text or when encoding fails.
std::optional<std::string> generateQRCodePNGDataURI(std::string_view text, double scale);

// "&", "<", ">", the double quote and the apostrophe as entities, the ampersand first.
std::string escapeHTML(std::string_view text);

// The text inside double quotes for a shell: "\", the double quote, "$" and the backtick are
// escaped, so a name is passed as typed and never expanded.
std::string shellDoubleQuoted(std::string_view text);

// The page holds the recovery key: it is written owner-only (0600) through a temporary file that
// replaces `path` on `fileSystem`. Throws std::system_error on failure.
void writeKitFile(const std::filesystem::path& path, const std::string& html,
                  platform::FileSystem& fileSystem = platform::FileSystem::real());

}  // namespace vael::EmergencyRecoveryKitGenerator
