#pragma once
// Catching the vault's typed error a call throws, for tests that compare its case or payload.

#include "VaelBackupCore/BackupError.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace vael::test {

// The BackupError `f` throws. Throwing anything else, or nothing, fails the test (and gives a
// placeholder error, so the caller's comparisons fail too).
template <class F>
BackupError backupErrorOf(F&& f) {
    try {
        f();
    } catch (const BackupError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a BackupError: " << e.what();
        return BackupError::cancelled();
    }
    ADD_FAILURE() << "nothing was thrown";
    return BackupError::cancelled();
}

// The BackupError `f` throws, or nullopt when it returns; other exceptions pass through.
template <class F>
std::optional<BackupError> thrownBackupError(F&& f) {
    try {
        f();
    } catch (const BackupError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace vael::test
