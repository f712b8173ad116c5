#include "VaelBackupCLI/CLIUsage.hpp"

#include "VaelKit/Versioning/VaelBundle.hpp"

namespace vael::cli {

const std::string_view usageText =
    "vaelbackup — Zero-Knowledge Encrypted Backup CLI\n"
    "\n"
    "USAGE:\n"
    "  vaelbackup status [--json]                       Show Mac Backup Protection Score & FDA status\n"
    "  vaelbackup plans [--json]                        List configured backup plans\n"
    "  vaelbackup run [plan] [--dry-run] [--respect-conditions]  Run FastCDC Vault or 1:1 Mirror + SafetyNet backup (with hooks & 3-2-1 sync)\n"
    "  vaelbackup snapshots [plan] [--json]             List encrypted snapshots (with pinned milestone flags)\n"
    "  vaelbackup diff [plan] [--base A --target B]     Compare snapshots (Added/Modified/Deleted)\n"
    "  vaelbackup restore [plan] --to <dir> [options]   SHA-256 + macOS xattr verified restore (--snapshot <id> --overwrite|--skip)\n"
    "  vaelbackup verify [plan] [--deep] [--json]       Fast structural or Multi-Core Deep Cryptographic bit-rot audit\n"
    "  vaelbackup heal [plan]                           cryptographic Auto-Heal from 3-2-1 secondary replica\n"
    "  vaelbackup drill [plan] [--samples N] [--json]   Automated Restore Fire-Drill (SHA-256 + xattr + SQLite PRAGMA)\n"
    "  vaelbackup prune [plan] [--apply]                GFS retention & orphan chunk GC (respects pinned snapshots)\n"
    "  vaelbackup pin|unpin [plan] <id> [--note \"...\"]  Protect or release a milestone snapshot from pruning\n"
    "  vaelbackup test-connection [plan]                Test destination connectivity, writability & existing vault\n"
    "  vaelbackup import-vault <path> [options]         Disaster Recovery: adopt existing vault (--passphrase|--recovery-key)\n"
    "  vaelbackup recover-key [plan] --recovery-key <K> --new-passphrase <P>   O(1) key reset via Recovery Key\n"
    "  vaelbackup export-recovery-kit [plan] --to <kit.html>  Export printable QR-coded offline Emergency Recovery Kit HTML\n"
    "  vaelbackup search [plan] <query> [--deleted-only] [--json]   Global cross-snapshot search (deleted file finder)\n"
    "  vaelbackup versions [plan] <relative-path>       Show per-file historical version timeline\n"
    "  vaelbackup replicate [plan]                      Zero-knowledge 3-2-1 ciphertext sync to secondary offsite target\n"
    "  vaelbackup analytics [plan] [--json]             Vault folder & file-extension storage/dedup breakdown\n"
    "  vaelbackup apfs-snapshots [--create] [--json]    List or trigger instant local macOS APFS snapshot\n"
    "  vaelbackup export-history --format csv|json --to <file>   Export run history audit report\n"
    "  vaelbackup demo                                  Create sandboxed 2-snapshot encrypted demo vault\n"
    "  vaelbackup --version                             Print version info\n";

std::string resolveCLIVersion(const VaelBundle& bundle) {
    const auto shortVersion = bundle.stringInfo("CFBundleShortVersionString");
    if (!shortVersion) return "v1.0.3";
    const std::string build = bundle.stringInfo("CFBundleVersion").value_or("");
    if (build.empty()) return "v" + *shortVersion;
    return "v" + *shortVersion + " (build " + build + ")";
}

std::string resolveCLIVersion() { return resolveCLIVersion(VaelBundle::main()); }

}  // namespace vael::cli
