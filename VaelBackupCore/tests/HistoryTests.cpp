/*
 * Pins down the stored form of run history: the JSON of a single record, how strictly it is read
 * back, and the CSV and JSON exports. Tests take the same base record, change the fields they are
 * about, and compare either the exact text or the record after a round trip. Much of it guards
 * compatibility in both directions, since newer statuses, warnings and restores must neither stop
 * an earlier reader nor make older files unreadable. A change to an expected text here is
 * therefore a change to the file format.
 */
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"

#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vael {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so it must be given a valid time.
Date at(const char* iso) { return *IsoDate::parseSeconds(iso); }

// The base record. Its run lasts 83 seconds, its logical size does not fit in 32 bits, its plan
// name has a slash that JSON output escapes, and its planID is in small letters although it is
// written in capitals.
BackupRunHistoryRecord record() {
    BackupRunHistoryRecord r;
    r.id = *Uuid::parse("11111111-2222-3333-4444-555555555555");
    r.planID = *Uuid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    r.planName = "Docs/Work";
    r.snapshotID = "SNAP-1";
    r.startedAt = at("2026-05-01T10:00:00Z");
    r.finishedAt = at("2026-05-01T10:01:23Z");
    r.status = BackupRunStatus::succeeded;
    r.totalFiles = 3;
    r.logicalBytes = 5'000'000'000;
    r.newlyStoredBytes = 10;
    r.warningCount = 0;
    r.summaryMessage = "ok";
    return r;
}

TEST(HistoryRecord, JsonFormIsExactAndStrict) {
    BackupRunHistoryRecord r = record();
    // Keys come out sorted, and a plain successful run has no warnings, operation or outcome key,
    // so its text is the same as before those keys existed.
    EXPECT_EQ(json::encodePretty(r.toJson()),
              "{\n"
              "  \"finishedAt\" : \"2026-05-01T10:01:23Z\",\n"
              "  \"id\" : \"11111111-2222-3333-4444-555555555555\",\n"
              "  \"logicalBytes\" : 5000000000,\n"
              "  \"newlyStoredBytes\" : 10,\n"
              "  \"planID\" : \"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\",\n"
              "  \"planName\" : \"Docs\\/Work\",\n"
              "  \"snapshotID\" : \"SNAP-1\",\n"
              "  \"startedAt\" : \"2026-05-01T10:00:00Z\",\n"
              "  \"status\" : \"succeeded\",\n"
              "  \"summaryMessage\" : \"ok\",\n"
              "  \"totalFiles\" : 3,\n"
              "  \"warningCount\" : 0\n"
              "}");
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(r.toJson()), r);

    r.snapshotID.reset();
    const Json noSnapshot = r.toJson();
    EXPECT_FALSE(noSnapshot.contains("snapshotID"));
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(noSnapshot), r);
    // A null snapshotID must read the same as a missing one.
    Json nullSnapshot = noSnapshot;
    nullSnapshot["snapshotID"] = nullptr;
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(nullSnapshot), r);

    // With snapshotID already gone, each key still present is required: erasing any single one
    // must make reading fail. The erasing is done on a copy, so the object being iterated stays
    // intact.
    for (auto it = noSnapshot.begin(); it != noSnapshot.end(); ++it) {
        Json missing = noSnapshot;
        missing.erase(it.key());
        EXPECT_THROW(BackupRunHistoryRecord::fromJson(missing), JsonDecodeError) << it.key();
    }
    struct Bad {
        const char* key;
        Json value;
    };
    // Values must match exactly and are not converted: status names are case-sensitive, times take
    // no fraction of a second, "3" is not a number and 1.5 is not cut down to 1.
    for (const auto& b : {Bad{"status", "Succeeded"}, Bad{"status", "ok"}, Bad{"startedAt", "2026-05-01T10:00:00.5Z"},
                          Bad{"totalFiles", "3"}, Bad{"planID", "x"}, Bad{"logicalBytes", 1.5}}) {
        Json wrong = noSnapshot;
        wrong[b.key] = b.value;
        EXPECT_THROW(BackupRunHistoryRecord::fromJson(wrong), JsonDecodeError) << b.key;
    }
}

TEST(HistoryRecord, WarningsAreKeptByNameWhereThereAreAny) {
    BackupRunHistoryRecord r = record();
    r.warningCount = 2;
    r.warnings = {"Missing source path: /media/alice/USB/Photos (no drive is mounted at /media/alice/USB)",
                  "src/x: vanished before it was read"};
    const Json stored = r.toJson();
    EXPECT_EQ(stored["warnings"], Json(r.warnings));
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(stored), r);
    // A record written before runs named their warnings reads as naming none.
    Json older = stored;
    // The count stays at 2 while the names are gone, so a reader cannot rely on warnings having
    // warningCount entries.
    older.erase("warnings");
    EXPECT_TRUE(BackupRunHistoryRecord::fromJson(older).warnings.empty());
    // A missing key is accepted, but one of the wrong type is an error and not an empty list.
    older["warnings"] = "one";
    EXPECT_THROW(BackupRunHistoryRecord::fromJson(older), JsonDecodeError);
}

// A restore's record is a run's record with one key more, which a reader that does not know it
// passes over; only "restore" there makes a restore.
TEST(HistoryRecord, ARestoreIsMarkedByAKeyEarlierProgramsPassOver) {
    BackupRunHistoryRecord restored = record();
    restored.isRestore = true;
    restored.status = BackupRunStatus::partialWarnings;
    const Json stored = restored.toJson();
    EXPECT_EQ(stored["operation"], "restore");
    EXPECT_EQ(stored["status"], "partialWarnings");
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(stored), restored);
    // A backup run writes no operation key at all, which keeps its stored form unchanged.
    EXPECT_FALSE(record().toJson().contains("operation"));
    // Unlike a malformed warnings key, an unknown or mistyped operation does not throw; the record
    // is read as a backup run.
    for (const Json& other : {Json("backup"), Json(true), Json(nullptr)}) {
        Json changed = stored;
        changed["operation"] = other;
        EXPECT_FALSE(BackupRunHistoryRecord::fromJson(changed).isRestore) << other.dump();
    }
}

// A refused or held run is stored under a status every earlier reader knows, so a program that
// knows only the first four cases still reads the whole history and every plan; the exact status
// travels beside it.
TEST(HistoryRecord, RefusedAndHeldRunsKeepTheFilesReadableByEarlierPrograms) {
    // What is written for each status. refused is stored as cancelled and held as failed, each
    // with its exact name in a second key; the earlier statuses need no such key.
    const struct {
        BackupRunStatus status;
        const char* stored;
        const char* outcome;  // null: no key
    } written[] = {
        {BackupRunStatus::succeeded, "succeeded", nullptr},
        {BackupRunStatus::cancelled, "cancelled", nullptr},
        {BackupRunStatus::refused, "cancelled", "refused"},
        {BackupRunStatus::held, "failed", "held"},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.stored);
        BackupRunHistoryRecord r = record();
        r.status = c.status;
        const Json history = r.toJson();
        EXPECT_EQ(history["status"], c.stored);
        EXPECT_EQ(history.contains("outcome"), c.outcome != nullptr);
        if (c.outcome) EXPECT_EQ(history["outcome"], c.outcome);
        EXPECT_EQ(BackupRunHistoryRecord::fromJson(history), r);
        // What an earlier program writes back after reading it: the stored status alone.
        Json rewritten = history;
        // With the second key lost the exact status cannot be recovered: held comes back as failed
        // and refused as cancelled, which is what legacyStatus gives.
        rewritten.erase("outcome");
        EXPECT_EQ(BackupRunHistoryRecord::fromJson(rewritten).status, legacyStatus(c.status));

        // Plans follow the same scheme under key names of their own, lastRunStatus and
        // lastRunOutcome.
        BackupPlan plan;
        plan.lastRunStatus = c.status;
        const Json planJson = plan.toJson();
        EXPECT_EQ(planJson["lastRunStatus"], c.stored);
        EXPECT_EQ(planJson.contains("lastRunOutcome"), c.outcome != nullptr);
        EXPECT_EQ(BackupPlan::fromJson(planJson).lastRunStatus, c.status);
    }

    // The outcome counts only when it refines the status beside it. held belongs to failed, so
    // next to cancelled it is ignored and the status stands. Unknown names, other types and the
    // early statuses are ignored in the same way, without an error.
    const struct {
        const char* what;
        Json status;
        Json outcome;
        BackupRunStatus read;
    } readings[] = {
        {"an outcome that refines its status", "failed", "held", BackupRunStatus::held},
        {"an outcome that is not of its status", "cancelled", "held", BackupRunStatus::cancelled},
        {"an outcome no program wrote yet", "failed", "postponed", BackupRunStatus::failed},
        {"an outcome of another type", "failed", 7, BackupRunStatus::failed},
        {"an outcome that is one of the first four", "failed", "succeeded", BackupRunStatus::failed},
        {"the exact status under the status key", "refused", nullptr, BackupRunStatus::refused},
    };
    for (const auto& c : readings) {
        Json history = record().toJson();
        history["status"] = c.status;
        // A null in the table means the key is left out, not that null is stored.
        if (!c.outcome.is_null()) history["outcome"] = c.outcome;
        EXPECT_EQ(BackupRunHistoryRecord::fromJson(history).status, c.read) << c.what;
    }
}

TEST(HistoryRecord, DurationHasAFloor) {
    BackupRunHistoryRecord r = record();
    EXPECT_DOUBLE_EQ(r.durationSeconds(), 83.0);
    r.finishedAt = r.startedAt;
    EXPECT_DOUBLE_EQ(r.durationSeconds(), 0.01);
    r.finishedAt = r.startedAt - 5s;
    EXPECT_DOUBLE_EQ(r.durationSeconds(), 0.01);
}

TEST(HistoryExport, CsvByteForByte) {
    // An empty history still gives the header line.
    EXPECT_EQ(BackupSystemAndExport::exportHistoryCSV({}),
              "Timestamp,PlanName,Status,SnapshotID,Files,LogicalBytes,NewStoredBytes,DurationSec,Warnings,Summary\n");

    BackupRunHistoryRecord a = record();
    // 83.456 seconds shows as 83.46 in the duration column, while the timestamp, taken from
    // finishedAt, drops the fraction and reads 10:01:23.
    a.finishedAt = a.startedAt + 83456ms;
    // A spreadsheet would run a field that starts with an equals sign as a formula, so the export
    // puts an apostrophe before it.
    a.planName = "=SUM(A1)";
    a.summaryMessage = "Stored 3 files, 10 B";
    BackupRunHistoryRecord b = record();
    b.snapshotID.reset();
    b.status = BackupRunStatus::partialWarnings;
    b.finishedAt = b.startedAt;
    b.planName = "Say \"hi\"";
    b.warningCount = 2;
    // The line break stays as it is inside the quotes, so one record can span two lines of the
    // file and splitting it by lines is not enough to read it.
    b.summaryMessage = "line1\nline2";
    BackupRunHistoryRecord c = record();
    // Plan name and summary are quoted in every row, the snapshot id just where it needs it:
    // SNAP-1 stays bare, while this one is quoted and has its inner quotes doubled. A missing id
    // leaves the field empty.
    c.snapshotID = "odd,\"id\"";
    c.status = BackupRunStatus::cancelled;
    // Numbers are written as they are; a leading minus gets no apostrophe.
    c.totalFiles = -1;

    EXPECT_EQ(BackupSystemAndExport::exportHistoryCSV({a, b, c}),
              "Timestamp,PlanName,Status,SnapshotID,Files,LogicalBytes,NewStoredBytes,DurationSec,Warnings,Summary\n"
              "2026-05-01T10:01:23Z,\"'=SUM(A1)\",succeeded,SNAP-1,3,5000000000,10,83.46,0,\"Stored 3 files, 10 B\"\n"
              "2026-05-01T10:00:00Z,\"Say \"\"hi\"\"\",partialWarnings,,3,5000000000,10,0.01,2,\"line1\nline2\"\n"
              "2026-05-01T10:01:23Z,\"Docs/Work\",cancelled,\"odd,\"\"id\"\"\",-1,5000000000,10,83.00,0,\"ok\"\n");
}

TEST(HistoryExport, JsonIsTheHistoryFileForm) {
    BackupRunHistoryRecord b = record();
    b.snapshotID.reset();
    b.status = BackupRunStatus::failed;
    b.summaryMessage = "Storage I/O error: disk \"A\"";
    // The export is an array of records in their stored form, so a missing snapshot id is left out
    // here too, and slashes and quotes are escaped. Unlike the CSV, the text does not end with a
    // newline.
    const Bytes out = BackupSystemAndExport::exportHistoryJSON({b});
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "[\n"
              "  {\n"
              "    \"finishedAt\" : \"2026-05-01T10:01:23Z\",\n"
              "    \"id\" : \"11111111-2222-3333-4444-555555555555\",\n"
              "    \"logicalBytes\" : 5000000000,\n"
              "    \"newlyStoredBytes\" : 10,\n"
              "    \"planID\" : \"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\",\n"
              "    \"planName\" : \"Docs\\/Work\",\n"
              "    \"startedAt\" : \"2026-05-01T10:00:00Z\",\n"
              "    \"status\" : \"failed\",\n"
              "    \"summaryMessage\" : \"Storage I\\/O error: disk \\\"A\\\"\",\n"
              "    \"totalFiles\" : 3,\n"
              "    \"warningCount\" : 0\n"
              "  }\n"
              "]");

    // Reads the export back record by record, which shows that it loses nothing and keeps the
    // order.
    const std::vector<BackupRunHistoryRecord> records{record(), b};
    const Bytes both = BackupSystemAndExport::exportHistoryJSON(records);
    const Json parsed = json::parse(std::string(both.begin(), both.end()));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(parsed[0]), records[0]);
    EXPECT_EQ(BackupRunHistoryRecord::fromJson(parsed[1]), records[1]);
}

}  // namespace
}  // namespace vael
