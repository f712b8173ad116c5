#pragma once
// What this process knows of the vault locks it takes: the records it holds now, and the records
// it took and could not remove because the vault was out of reach when the operation ended (a
// server that went away, a drive pulled out).
//
// A record that names this process keeps others out only while an object of this process holds
// it. One it had to leave behind keeps nobody out: not this process, whose next operation takes it
// over at once, and not the other programs of this user on this machine, which find a note of it
// in the notes folder (when one is set) and take it over at once too, instead of honouring a
// record whose living holder runs nothing there. The removal itself is tried again later, each
// time retryPendingReleases is called, until the vault answers; a record that another holder has
// replaced meanwhile is left alone.

#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vael::RepositoryLock {

// The records objects of this process hold now; a record held twice (two vaults, one second, one
// owner) counts twice.
void noteHeld(const RepositoryLockRecord& record);
void noteLetGo(const RepositoryLockRecord& record);
bool isHeldByThisProcess(const RepositoryLockRecord& record);

// Where the notes of records left behind are kept, shared by every program of this user that
// shares the same configuration; none (the start) keeps no notes.
void setNotesFolder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> notesFolder();

// A record this process took on `vault` (the vault's displayDescription) and could not remove.
// `attempt` removes it when it is still this record, and answers false while the vault cannot be
// reached; it runs on the thread of retryPendingReleases and must not depend on the object that
// took the lock, which is gone by then.
void releaseLater(const std::string& vault, const RepositoryLockRecord& record, std::function<bool()> attempt);
// Tries every pending removal once, one retry at a time; returns how many still wait.
std::size_t retryPendingReleases();
std::size_t pendingReleaseCount();

// Whether a note says the holder of `record` on `vault` left it behind.
bool isLeftBehind(const std::string& vault, const RepositoryLockRecord& record);

// Whether the operation that wrote `record` on `vault` has ended: it names a process of this
// machine (pid 2 or more) that has ended, or this process, which no longer holds it, or its
// holder left it behind. Nothing written under such a record is still being written.
bool holderHasEnded(const RepositoryLockRecord& record, const std::string& vault);

// Whether the record found on `vault` keeps a new holder out: it is honoured (isHonoured, with
// this machine's name and the liveness test) and its holder has not left it behind.
bool excludes(const RepositoryLockRecord& existing, const std::string& vault, Date now);

}  // namespace vael::RepositoryLock
