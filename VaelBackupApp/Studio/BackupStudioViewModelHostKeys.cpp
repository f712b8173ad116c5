// A server whose SSH host key changed: the run or test that met it failed, as it must. The user
// compares the key recorded for the server with the one it shows now and may trust the new one
// here, instead of editing a hidden known-hosts file.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBeamCore/SFTP/SFTPHostKeys.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

namespace vael {

// Lets the user replace a recorded SSH host key after a server has shown another one.
// offerToTrustHostKey reads the recorded fingerprints on a worker, askToTrustHostKey shows them
// beside the offered one, and only the first button starts a second worker step that has the new
// key trusted. Each stage hands copies of plan and change to the next, so the chain does not
// depend on which plan is selected meanwhile. done travels along and is called at the end, whether
// the key was trusted, kept or could not be recorded.
void BackupStudioViewModel::offerToTrustHostKey(const BackupPlan& plan, const BackupError::HostKeyChange& change,
                                                Completion done) {
    // When the change names no file, the record is looked for in the program's own known-hosts
    // file.
    const std::filesystem::path recordedIn =
        change.knownHostsFile.empty() ? SFTPStorageProvider::ownKnownHostsFile() : std::filesystem::path(change.knownHostsFile);
    offMain([hop = mainHop(), plan, change, recordedIn, done = std::move(done)](std::stop_token) {
        // The file is read off the main thread; the question is asked only when the hop brings the
        // fingerprints back.
        const std::vector<std::string> recorded = SFTPHostKeys::recordedFingerprints(recordedIn, change.knownHostsName);
        hop([plan, change, recordedIn, recorded, done](BackupStudioViewModel& vm) {
            vm.askToTrustHostKey(plan, change, recordedIn, recorded, done);
        });
    });
}

void BackupStudioViewModel::askToTrustHostKey(const BackupPlan& plan, const BackupError::HostKeyChange& change,
                                              const std::filesystem::path& recordedIn,
                                              const std::vector<std::string>& recorded, Completion done) {
    const std::string host = plan.destination.remoteHost;
    // A server can have several recorded fingerprints, joined as "A, B". With none found the text
    // says so, where a blank would look like a missing line.
    const std::string before = recorded.empty() ? text("not readable", "okunamadı") : fmt::format("{}", fmt::join(recorded, ", "));
    // The key type follows the fingerprint, so the user can compare both with what the
    // administrator gives.
    const std::string shown = change.offeredFingerprint + " (" + change.keyType + ")";
    StudioAlert alert{
        StudioAlert::Style::warning,
        text("The Host Key of " + host + " Has Changed", host + " Sunucusunun Anahtarı Değişti"),
        text("The server shows another key than the one recorded for it in " + recordedIn.string() +
                 ".\n\nRecorded: " + before + "\nShown now: " + shown +
                 "\n\nIf the server's key was replaced on purpose (a reinstalled or a new server), and the key shown "
                 "is the one its administrator gives, trust it. If not, someone may be posing as the server: keep "
                 "the old key and ask the administrator.",
             "Sunucu, " + recordedIn.string() + " içinde kayıtlı olandan başka bir anahtar gösteriyor.\n\nKayıtlı: " +
                 before + "\nŞimdi gösterilen: " + shown +
                 "\n\nSunucunun anahtarı bilerek değiştirildiyse (yeniden kurulmuş veya yeni bir sunucu) ve gösterilen "
                 "anahtar yöneticisinin verdiğiyse ona güvenin. Değilse biri sunucu kılığına girmiş olabilir: eski "
                 "anahtarı tutun ve yöneticiye sorun."),
        {text("Trust the New Key", "Yeni Anahtara Güven"), text("Keep the Old Key", "Eski Anahtarı Tut")}};
    // Enter and Escape both keep the old key: trusting is a choice made by pointing at it.
    alert.defaultButton = 1;
    // Only index 0 trusts the key. Any other answer ends the chain here, before anything is
    // written or logged.
    if (runAlert(alert) != 0u) {
        if (done) done();
        return;
    }
    offMain([hop = mainHop(), plan, change, recordedIn, language = language_, done = std::move(done)](std::stop_token) {
        std::optional<std::string> failure;
        try {
            // Name, type and fingerprint are those of the change the user has just seen, so the
            // consent covers that one key and not whatever the host may show next. recordedIn is
            // where the old key was found and the last argument is the program's own file; the two
            // are the same path when the change named no file.
            SFTPHostKeys::trustOfferedKey(plan.destination.remoteHost, int(plan.destination.remotePort),
                                          {change.knownHostsName, change.keyType, change.offeredFingerprint},
                                          recordedIn, SFTPStorageProvider::ownKnownHostsFile());
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([plan, change, failure, done](BackupStudioViewModel& vm) {
            const std::string host = plan.destination.remoteHost;
            if (failure) {
                vm.log(VaelLogLevel::error, "storage",
                       fmt::format("The new host key of {} was not trusted: {}", host, *failure));
                vm.showToast(vm.text("The new key of " + host + " was not trusted: ",
                                     host + " sunucusunun yeni anahtarına güvenilmedi: ") +
                                 *failure,
                             true);
            } else {
                // Type and fingerprint are logged, so it can be told later exactly which key was
                // accepted.
                vm.log(VaelLogLevel::info, "storage",
                       fmt::format("Trusted the new host key of {} ({} {}) at the user's word", host, change.keyType,
                                   change.offeredFingerprint));
                // Nothing is run again from here. The toast names the plan so that the user can
                // start it.
                vm.showToast(vm.text("The new key of " + host + " is trusted. Run \"" + plan.name + "\" again.",
                                     host + " sunucusunun yeni anahtarına güveniliyor. \"" + plan.name +
                                         "\" planını yeniden çalıştırın."),
                             false);
            }
            if (done) done();
        });
    });
}

}  // namespace vael
