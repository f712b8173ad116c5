/*
 * Checks the records that describe files, transfers, sync plans and LAN sharing. The tests mostly
 * build a value, send it through JSON and compare, then remove or spoil single keys to see the
 * read fail. Alongside that they fix derived values: the progress fraction, the id of a sync item
 * and the base URL of a peer. Several also separate identity from equality, which differ in these
 * types.
 */
#include "VaelBeamCore/Records/BeamFileEntry.hpp"
#include "VaelBeamCore/Records/BeamTransferRecord.hpp"
#include "VaelBeamCore/Records/LANRecords.hpp"
#include "VaelBeamCore/Records/SyncPlanItem.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vael;

namespace {

// A whole second, so that it survives the text form, which is written without fractions.
const Date kNoon = *IsoDate::parseSeconds("2026-03-01T12:00:00Z");

// A record with fixed id, names and time, so that tests vary just the status and the byte counts.
BeamTransferRecord transfer(BeamTransferStatus status, std::int64_t total, std::int64_t done) {
    BeamTransferRecord r;
    r.id = *Uuid::parse("11111111-2222-3333-4444-555555555555");
    r.fileName = "photo.raw";
    r.sourceLabel = "Local";
    r.destinationLabel = "NAS";
    r.direction = BeamTransferDirection::upload;
    r.status = status;
    r.totalBytes = total;
    r.transferredBytes = done;
    r.createdAt = kNoon;
    return r;
}

}  // namespace

TEST(RecordsFileEntry, EncodesOptionalFieldsOnlyWhenKnown) {
    BeamFileEntry e{"a.txt", "/srv/a.txt", false, 12, std::nullopt, std::nullopt, std::nullopt};
    Json j = e;
    // Comparing the text proves that unknown fields are left out rather than written as null. The
    // keys come out in alphabetical order.
    EXPECT_EQ(j.dump(), R"({"isDirectory":false,"name":"a.txt","path":"/srv/a.txt","sizeBytes":12})");
    EXPECT_EQ(j.get<BeamFileEntry>(), e);

    e.modifiedAt = kNoon;
    e.permissions = "-rw-r--r--";
    e.eTag = "\"abc\"";
    j = e;
    EXPECT_EQ(j["modifiedAt"], "2026-03-01T12:00:00Z");
    EXPECT_EQ(j.get<BeamFileEntry>(), e);

    // Identity is the path alone; equality covers every field.
    BeamFileEntry bigger = e;
    bigger.sizeBytes = 13;
    // A file whose size changed keeps its id, so a list can recognise it as the same row, yet it
    // compares as different.
    EXPECT_EQ(bigger.id(), e.id());
    EXPECT_NE(bigger, e);

    // These four keys are required, unlike the optional date, permissions and tag.
    for (const char* key : {"name", "path", "isDirectory", "sizeBytes"}) {
        Json missing = e;
        missing.erase(key);
        EXPECT_THROW(missing.get<BeamFileEntry>(), JsonDecodeError) << key;
    }
    Json badDate = e;
    // The date format has whole seconds; a fraction is refused, not rounded.
    badDate["modifiedAt"] = "2026-03-01T12:00:00.5Z";
    EXPECT_THROW(badDate.get<BeamFileEntry>(), JsonDecodeError);
}

TEST(RecordsTransferRecord, FractionCompletedIsClampedAndCompletedIsFull) {
    using S = BeamTransferStatus;
    struct Case {
        S status;
        std::int64_t total;
        std::int64_t done;
        double fraction;
    };
    // A completed transfer reports 1 whatever its counts, even 0 of 0 or 10 of 100. Otherwise a
    // total of 0 or below gives 0, which avoids dividing by it, and the ratio is held within 0 to
    // 1: 50 of 200 is 0.25, 150 of 100 is 1 and -5 of 100 is 0.
    const std::vector<Case> cases = {
        {S::completed, 0, 0, 1.0},     {S::failed, 0, 0, 0.0},          {S::transferring, 200, 50, 0.25},
        {S::transferring, 100, 150, 1.0}, {S::transferring, 100, -5, 0.0}, {S::queued, -1, 10, 0.0},
        {S::completed, 100, 10, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(transfer(c.status, c.total, c.done).fractionCompleted(), c.fraction)
            << rawValue(c.status) << " " << c.done << "/" << c.total;
}

TEST(RecordsTransferRecord, RoundTripsAndRejectsUnknownCases) {
    BeamTransferRecord r = transfer(BeamTransferStatus::transferring, 10, 5);
    Json j = r;
    // Hash, error message and completion time are unset here, so their keys must be absent. The
    // second half sets them and repeats the round trip.
    EXPECT_FALSE(j.contains("sha256Hex"));
    EXPECT_FALSE(j.contains("errorMessage"));
    EXPECT_FALSE(j.contains("completedAt"));
    EXPECT_EQ(j.get<BeamTransferRecord>(), r);

    r.status = BeamTransferStatus::failed;
    r.direction = BeamTransferDirection::lanReceive;
    r.sha256Hex = std::string(64, 'a');
    r.errorMessage = "disk full";
    r.completedAt = kNoon + std::chrono::seconds(30);
    j = r;
    EXPECT_EQ(j["direction"], "lanReceive");
    EXPECT_EQ(j.get<BeamTransferRecord>(), r);

    for (auto [key, value] : std::vector<std::pair<const char*, Json>>{
             {"status", "paused"}, {"status", "Completed"}, {"direction", "sideways"}, {"createdAt", nullptr},
             {"isSHA256Verified", nullptr}}) {
        // A null in the table means that the key is removed; other values replace it. Working on a
        // copy keeps each case to one defect. "Completed" fails because case names match exactly.
        Json broken = j;
        if (value.is_null())
            broken.erase(key);
        else
            broken[key] = value;
        EXPECT_THROW(broken.get<BeamTransferRecord>(), JsonDecodeError) << key;
    }
}

// The id is the action, a colon and the relative name, without escaping, so a colon in the name
// simply stays. Items that differ just in their reason share an id but are not equal, while
// another action on the same name gives another id.
TEST(RecordsSyncPlan, IdentityJoinsActionAndNameUnchanged) {
    const BeamFileEntry left{"a:b.txt", "/l/dir/a:b.txt", false, 3, std::nullopt, std::nullopt, std::nullopt};
    const SyncPlanItem copy("dir/a:b.txt", SyncActionKind::copyLeftToRight, left, std::nullopt, 3, "newer on left");
    EXPECT_EQ(copy.id(), "copyLeftToRight:dir/a:b.txt");

    const SyncPlanItem same("dir/a:b.txt", SyncActionKind::copyLeftToRight, left, std::nullopt, 3, "newer on left");
    const SyncPlanItem otherReason("dir/a:b.txt", SyncActionKind::copyLeftToRight, left, std::nullopt, 3, "missing");
    const SyncPlanItem deletion("dir/a:b.txt", SyncActionKind::deleteOnRight, std::nullopt, left, 0, "gone");
    EXPECT_EQ(copy, same);
    EXPECT_NE(copy, otherReason);
    EXPECT_EQ(copy.id(), otherReason.id());
    EXPECT_NE(copy.id(), deletion.id());

    EXPECT_EQ(label(SyncDirectionMode::mirrorLeftToRight, VaelLanguage::en), "Mirror Left \u2192 Right");
    EXPECT_EQ(label(SyncDirectionMode::mirrorRightToLeft, VaelLanguage::tr), "Sağ \u2192 Sol Aynala");
    EXPECT_EQ(label(SyncDirectionMode::twoWayUpdate, VaelLanguage::tr), "Çift Yönlü Güncelle");
    EXPECT_EQ(Json(SyncActionKind::identicalSkip), "identicalSkip");
    EXPECT_THROW(Json("copy").get<SyncActionKind>(), JsonDecodeError);
}

// An address with colons needs square brackets, or its colons could not be told from the one
// before the port. The % before a zone name is written as %25, because a bare % starts an escape
// in a URL.
TEST(RecordsLAN, PeerBaseURLIsBuiltVerbatimButForIPv6Brackets) {
    LANPeerInfo peer{"dev-1", "Studio", "linux", "192.168.1.20", 53318, "", false, false};
    EXPECT_EQ(peer.baseURL(), "http://192.168.1.20:53318");
    peer.host = "fe80::1";
    EXPECT_EQ(peer.baseURL(), "http://[fe80::1]:53318");
    peer.host = "fe80::1%eth0";
    EXPECT_EQ(peer.baseURL(), "http://[fe80::1%25eth0]:53318");
    // An empty host, a blank, a line break or a non-ASCII letter gives no URL at all instead of a
    // malformed one.
    for (const char* bad : {"", "bad host", "host\n", "h\xC3\xA9"}) {
        peer.host = bad;
        EXPECT_FALSE(peer.baseURL()) << bad;
    }

    LANPeerInfo manual{"dev-1", "Studio", "linux", "127.0.0.1", 53318, "", false, true};
    LANPeerInfo found = manual;
    found.isManual = false;
    EXPECT_NE(manual, found);
    // The two differ just in `isManual`, so that flag counts in both equality and hash.
    EXPECT_NE(std::hash<LANPeerInfo>{}(manual), std::hash<LANPeerInfo>{}(found));
    EXPECT_EQ(Json(manual).get<LANPeerInfo>(), manual);
}

TEST(RecordsLAN, EveryKeyIsRequired) {
    const LANReceivedFileItem received{Uuid::random(), "a.zip", "/d/a.zip", 10, "Studio", "ab", true, kNoon};
    const LANClipboardMessage clip{Uuid::random(), "Studio", "hello", "cd", kNoon, true};
    const LANSharedFileItem shared{"k1", "a.zip", "/d/a.zip", 10, "ab"};
    const LANPeerInfo peer{"dev-1", "Studio", "linux", "10.0.0.2", 80, "fp", true, false};
    EXPECT_EQ(Json(received).get<LANReceivedFileItem>(), received);
    EXPECT_EQ(Json(clip).get<LANClipboardMessage>(), clip);
    EXPECT_EQ(Json(shared).get<LANSharedFileItem>(), shared);

    // Takes the JSON by value, so a record passed in is converted and the key is erased from that
    // copy; the record itself stays whole for the next check.
    auto without = [](Json j, const char* key) {
        j.erase(key);
        return j;
    };
    EXPECT_THROW(without(received, "verifiedMatch").get<LANReceivedFileItem>(), JsonDecodeError);
    EXPECT_THROW(without(clip, "receivedAt").get<LANClipboardMessage>(), JsonDecodeError);
    EXPECT_THROW(without(shared, "sha256Hex").get<LANSharedFileItem>(), JsonDecodeError);
    Json bigPort = peer;
    // A port must fit 16 unsigned bits. 70000 and -1 both have to fail, as a silent wrap would
    // turn 70000 into 4464.
    bigPort["port"] = 70000;
    EXPECT_THROW(bigPort.get<LANPeerInfo>(), JsonDecodeError);
    bigPort["port"] = -1;
    EXPECT_THROW(bigPort.get<LANPeerInfo>(), JsonDecodeError);
}
