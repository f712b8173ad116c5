// "vaelbackup:" URLs are handed over by other programs and web links. Any text must parse to a
// command or nullopt, never crash, and the promises of the command types must hold.
#include "VaelBackupCore/Plans/BackupURLCommand.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vael::BackupURLCommand;
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto command = BackupURLCommand::parse(url);
    if (!command) return 0;
    if (const auto* run = command->as<BackupURLCommand::RunPlan>(); run && run->nameOrID.empty()) std::abort();
    if (const auto* bind = command->as<BackupURLCommand::BindVolume>(); bind && bind->path.empty()) std::abort();
    if (const auto* tab = command->as<BackupURLCommand::OpenTab>()) {
        for (const char c : tab->tab)
            if (c >= 'A' && c <= 'Z') std::abort();
    }
    return 0;
}
