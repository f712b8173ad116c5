/*
 * Checks that plans survive export and import, which inputs the importer takes, and how access to
 * the home folder is probed. encodePlansJSON writes a bundle, while decodePlansJSON takes a
 * bundle, a bare array or a single plan and throws JsonDecodeError for the malformed inputs tried
 * here. Dates are stored to the whole second, so plans compared after a round trip must not carry
 * fractions.
 */
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"

#include "VaelKit/Core/Json.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace vael {
namespace {

using namespace std::chrono_literals;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The second plan keeps the creation date it was given on reading. It compares equal after a round
// trip only because that date is already a whole second.
std::vector<BackupPlan> samplePlans() {
    BackupPlan a = BackupPlan::fromJson(Json::object());
    a.name = "Docs";
    a.createdAt = *IsoDate::parseSeconds("2026-02-03T04:05:06Z");
    a.lastRunAt = *IsoDate::parseSeconds("2026-02-04T00:00:00Z");
    BackupPlan b = BackupPlan::fromJson(Json::object());
    b.name = "Photos";
    b.destination.kind = BackupDestinationKind::awsS3;
    b.destination.bucket = "pics";
    return {a, b};
}

TEST(PlanExport, BundleRoundTripsToTheWholeSecond) {
    auto plans = samplePlans();
    plans[0].createdAt += 400ms;
    const Bytes out = BackupSystemAndExport::encodePlansJSON(plans);
    const std::string text(out.begin(), out.end());
    const Json root = json::parse(text);
    EXPECT_EQ(root.size(), 3u);
    EXPECT_EQ(root["schemaVersion"], 1);
    EXPECT_TRUE(IsoDate::parseSeconds(root["exportedAt"].get<std::string>()));
    // The keys come out in alphabetical order: exportedAt, plans, schemaVersion.
    EXPECT_LT(text.find("\"exportedAt\""), text.find("\"plans\""));
    EXPECT_LT(text.find("\"plans\""), text.find("\"schemaVersion\""));
    // The first letter is left off so that both Passphrase and passphrase would be found.
    EXPECT_EQ(text.find("assphrase"), std::string::npos);

    // The 400 ms added above are lost in the file, so the expected date goes back to the whole
    // second.
    plans[0].createdAt = *IsoDate::parseSeconds("2026-02-03T04:05:06Z");
    EXPECT_EQ(BackupSystemAndExport::decodePlansJSON(out), plans);
}

TEST(PlanImport, AcceptsBundleArrayOrSinglePlan) {
    const auto plans = samplePlans();
    Json bundle = ExportedPlansBundle(plans, std::chrono::system_clock::now()).toJson();
    // Neither a higher schema version nor an unknown key stops the import.
    bundle["schemaVersion"] = 7;
    bundle["comment"] = "ignored";
    EXPECT_EQ(BackupSystemAndExport::decodePlansJSON(bytes(bundle.dump())), plans);

    Json array = Json::array({plans[0].toJson(), plans[1].toJson()});
    EXPECT_EQ(BackupSystemAndExport::decodePlansJSON(bytes(array.dump())), plans);
    EXPECT_TRUE(BackupSystemAndExport::decodePlansJSON(bytes("[]")).empty());

    const auto single = BackupSystemAndExport::decodePlansJSON(bytes(plans[1].toJson().dump()));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], plans[1]);

    // An object that is not a bundle and carries no "plans" is read as one plan with defaults.
    const auto loose = BackupSystemAndExport::decodePlansJSON(bytes(R"({"name": "Loose", "exportedAt": 5})"));
    ASSERT_EQ(loose.size(), 1u);
    EXPECT_EQ(loose[0].name, "Loose");
    EXPECT_FALSE(loose[0].id.isNil());
}

TEST(PlanImport, RejectsWhatIsNotPlans) {
    const auto plans = samplePlans();
    // A bundle whose plans do not decode is an error, never one default plan.
    Json badBundle = ExportedPlansBundle(plans, std::chrono::system_clock::now()).toJson();
    // Only the second plan is damaged, yet the whole bundle fails and the good first plan is not
    // returned.
    badBundle["plans"][1]["schedule"] = "sometimes";
    Json noDate = ExportedPlansBundle(plans, std::chrono::system_clock::now()).toJson();
    noDate.erase("exportedAt");
    Json fractional = ExportedPlansBundle(plans, std::chrono::system_clock::now()).toJson();
    fractional["exportedAt"] = "2026-01-01T00:00:00.5Z";
    Json mixedArray = Json::array({plans[0].toJson(), 42});
    for (const std::string& text : {badBundle.dump(), noDate.dump(), fractional.dump(), mixedArray.dump(),
                                    std::string("\"plans\""), std::string("{not json"), std::string("")}) {
        EXPECT_THROW(BackupSystemAndExport::decodePlansJSON(bytes(text)), JsonDecodeError) << text;
    }
}

TEST(PlanSystemProbe, FullDiskAccessMeansTheHomeFolderCanBeListed) {
    test::TestHome home;
    EXPECT_TRUE(BackupSystemAndExport::hasFullDiskAccess());
    {
        // HOME points at a missing folder only inside this block. The answer changes at once, so
        // the probe does not keep an earlier result.
        test::ScopedEnv missing("HOME", (home.home() / "nowhere").string());
        EXPECT_FALSE(BackupSystemAndExport::hasFullDiskAccess());
    }
    // Permission bits do not hold root back, so the last check would fail for it. The skip ends
    // the test and therefore comes after the parts that work for any user.
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    // Mode 0300 lets the owner write to and enter the folder but not list it.
    ASSERT_EQ(::chmod(home.home().c_str(), 0300), 0);
    // Kept in a variable so that the mode is put back before the result is judged.
    const bool withoutRead = BackupSystemAndExport::hasFullDiskAccess();
    ::chmod(home.home().c_str(), 0700);
    EXPECT_FALSE(withoutRead);
}

}  // namespace
}  // namespace vael
