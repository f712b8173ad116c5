/*
 * Keeps a process-wide book of the lock records held now and of removals that still have to be
 * made, and mirrors the latter as note files other programs can read. A failed removal enters
 * through releaseLater, which writes the note and queues the attempt; retryPendingReleases later
 * runs the queue and deletes the note once the attempt succeeds or the record is too old. The
 * questions at the end combine the book, the notes and the liveness test. One mutex guards the
 * shared data and is not recursive, so code holding it must not call functions here that lock it
 * again.
 */
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace vael::RepositoryLock {
namespace fs = std::filesystem;

namespace {

// The vault and record are kept beside the attempt because together they give the name of the note
// to delete afterwards.
struct PendingRelease {
    std::string vault;
    RepositoryLockRecord record;
    std::function<bool()> attempt;
};

// A program that cannot reach its vaults for days keeps at most this many removals to try.
constexpr std::size_t maxPendingReleases = 64;

// `mutex` covers the three data members and is held briefly; `retrying` spans a whole retry. Where
// both are needed, `retrying` is taken first.
struct Book {
    std::mutex mutex;
    std::vector<RepositoryLockRecord> held;
    std::optional<fs::path> notesFolder;
    std::deque<PendingRelease> pending;
    // Held by the one retry that runs at a time.
    std::mutex retrying;
};

Book& book() {
    static Book instance;
    return instance;
}

// The note's text names the vault and the record exactly, so a note never stands for another.
std::string noteText(const std::string& vault, const RepositoryLockRecord& record) {
    return vault + "\n" + record.encode();
}

fs::path notePath(const fs::path& folder, const std::string& text) {
    // The name comes from a hash of the content, so a note can be found from its vault and record
    // without searching the folder, and writing the same note twice reuses one file.
    return folder / (VaelChecksum::sha256Hex(text).substr(0, 32) + ".json");
}

// Notes no longer needed: their holder has ended, or the record has aged past any honour.
void sweepNotes(const fs::path& folder) {
    std::error_code ec;
    const std::string host = currentHostName();
    const Date now = std::chrono::system_clock::now();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".json") continue;
        try {
            const auto text = platform::readFileText(platform::FileSystem::real(), entry.path());
            if (!text) continue;
            const auto newline = text->find('\n');
            // The record's JSON spans several lines, so only the first newline separates the vault
            // from it.
            const RepositoryLockRecord record =
                RepositoryLockRecord::decode(newline == std::string::npos ? *text : text->substr(newline + 1));
            const double age = std::chrono::duration<double>(now - record.acquiredAt).count();
            // The host is compared first, since a pid from another machine cannot be tested here.
            const bool ended = record.host == host && !isProcessAlive(record.pid);
            if (ended || age >= staleAfterSeconds) fs::remove(entry.path(), ec);
        } catch (const std::exception&) {
            // A note that cannot be read or decoded is removed as well.
            fs::remove(entry.path(), ec);
        }
    }
}

void forgetNote(const std::optional<fs::path>& folder, const std::string& vault, const RepositoryLockRecord& record) {
    if (!folder) return;
    std::error_code ec;
    fs::remove(notePath(*folder, noteText(vault, record)), ec);
}

}  // namespace

void noteHeld(const RepositoryLockRecord& record) {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    b.held.push_back(record);
}

void noteLetGo(const RepositoryLockRecord& record) {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    const auto found = std::find(b.held.begin(), b.held.end(), record);
    // Erases a single entry: a record noted twice stays held until it is let go twice.
    if (found != b.held.end()) b.held.erase(found);
}

bool isHeldByThisProcess(const RepositoryLockRecord& record) {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    return std::find(b.held.begin(), b.held.end(), record) != b.held.end();
}

void setNotesFolder(std::optional<fs::path> folder) {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    b.notesFolder = std::move(folder);
}

std::optional<fs::path> notesFolder() {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    return b.notesFolder;
}

void releaseLater(const std::string& vault, const RepositoryLockRecord& record, std::function<bool()> attempt) {
    // Takes a copy under the lock and releases it, so the file work below blocks nobody using the
    // book.
    const std::optional<fs::path> folder = notesFolder();
    if (folder) {
        // Without its note the record is still taken over by this process and removed by the
        // retry; only the other programs then wait for that retry.
        try {
            platform::createPrivateFolder(platform::FileSystem::real(), *folder);
            sweepNotes(*folder);
            const std::string text = noteText(vault, record);
            platform::writeFileAtomically(platform::FileSystem::real(), notePath(*folder, text), text);
        } catch (const std::exception&) {
        }
    }
    Book& b = book();
    std::lock_guard lock(b.mutex);
    // With 64 waiting, a new removal pushes out the oldest together with its note. The folder is
    // read from the book directly because notesFolder() would lock the mutex already held here.
    if (b.pending.size() >= maxPendingReleases) {
        forgetNote(b.notesFolder, b.pending.front().vault, b.pending.front().record);
        b.pending.pop_front();
    }
    b.pending.push_back({vault, record, std::move(attempt)});
}

std::size_t retryPendingReleases() {
    Book& b = book();
    std::unique_lock retrying(b.retrying, std::try_to_lock);
    // A second caller does not wait. The count it gets leaves out the removals the running retry
    // has taken from the queue.
    if (!retrying) return pendingReleaseCount();
    std::deque<PendingRelease> trying;
    {
        std::lock_guard lock(b.mutex);
        // Emptying the queue into a local one lets the attempts, which may be slow, run without
        // the mutex, so releaseLater can add entries meanwhile.
        trying.swap(b.pending);
    }
    std::deque<PendingRelease> still;
    const Date now = std::chrono::system_clock::now();
    for (PendingRelease& release : trying) {
        // Past its age the record keeps nobody out wherever it lies: nothing is left to do.
        bool done = std::chrono::duration<double>(now - release.record.acquiredAt).count() >= staleAfterSeconds;
        try {
            // An aged record skips its attempt. An attempt that throws leaves `done` false, so it
            // is queued again like one that answered false.
            done = done || release.attempt();
        } catch (const std::exception&) {
        }
        if (done)
            forgetNote(notesFolder(), release.vault, release.record);
        else
            still.push_back(std::move(release));
    }
    std::lock_guard lock(b.mutex);
    // Removals left behind while this retry ran come after the ones it tried.
    for (PendingRelease& release : b.pending) still.push_back(std::move(release));
    b.pending.swap(still);
    return b.pending.size();
}

std::size_t pendingReleaseCount() {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    return b.pending.size();
}

bool isLeftBehind(const std::string& vault, const RepositoryLockRecord& record) {
    const std::optional<fs::path> folder = notesFolder();
    if (!folder) return false;
    const std::string text = noteText(vault, record);
    try {
        // Compares the whole text, since the file name holds only part of the hash. A missing file
        // yields no text and so never matches.
        return platform::readFileText(platform::FileSystem::real(), notePath(*folder, text)) == text;
    } catch (const std::exception&) {
        return false;
    }
}

bool holderHasEnded(const RepositoryLockRecord& record, const std::string& vault) {
    if (record.host != currentHostName() || record.pid < 2) return false;
    // The liveness test would always succeed for our own pid, so the held list answers instead.
    if (record.pid == std::int32_t(::getpid())) return !isHeldByThisProcess(record);
    return !isProcessAlive(record.pid) || isLeftBehind(vault, record);
}

bool excludes(const RepositoryLockRecord& existing, const std::string& vault, Date now) {
    // The note is looked up only for a record that is still honoured, which spares a file read for
    // the others.
    return isHonoured(existing, now, currentHostName()) && !isLeftBehind(vault, existing);
}

}  // namespace vael::RepositoryLock
