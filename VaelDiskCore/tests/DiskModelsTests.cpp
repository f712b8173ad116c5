/*
 * Checks the disk value types from raw input to the figures, labels and messages built on them.
 * Records come from make, which raises negative byte counts to zero, or from decode, which takes
 * numbers as stored, so the computed members are also tried on values make would not produce.
 * Free-form system text goes through detect, which is lenient, while stored labels go through
 * fromRawValue, which is exact. Whole records then travel through encode and decode, and the last
 * test compares error texts in two languages.
 */
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

// The flags are positional booleans, so a swapped pair still compiles; keep the order mounted,
// internal, removable, ejectable, image, boot. The mount point exists exactly when mounted is
// true, which the JSON test relies on to see an absent key.
DiskVolumeInfo volume(std::int64_t total, std::int64_t free, bool mounted, bool internal, bool removable,
                      bool ejectable, bool image, bool boot) {
    return DiskVolumeInfo::make("sdb1", "sdb", "STICK", mounted ? std::optional<std::string>("/media/x") : std::nullopt,
                                "exfat", DiskFileSystemKind::exFAT, total, free, mounted, false, internal, removable,
                                ejectable, image, boot, DiskBusProtocol::usb, std::nullopt, "");
}

}  // namespace

TEST(DiskModelVolume, ByteCountsAreClampedAndUsageIsBounded) {
    struct Case { std::int64_t total, free, used; double fraction; };
    // Free space above the total counts as nothing used: 100 total with 250 free gives 0, not
    // -150. A free count of -3 becomes 0 first, so used is 1000 and not 1003. A zero total yields
    // fraction 0.0 instead of dividing by zero.
    const Case cases[] = {{-5, 0, 0, 0.0}, {0, 0, 0, 0.0}, {100, 250, 0, 0.0}, {1000, 250, 750, 0.75}, {1000, -3, 1000, 1.0}};
    for (const auto& c : cases) {
        const auto v = volume(c.total, c.free, false, false, false, false, false, false);
        EXPECT_GE(v.totalBytes, 0);
        EXPECT_GE(v.freeBytes, 0);
        EXPECT_EQ(v.usedBytes(), c.used) << c.total << "/" << c.free;
        EXPECT_DOUBLE_EQ(v.usedFraction(), c.fraction) << c.total << "/" << c.free;
    }
    // Decoded records are not clamped; the computed members still stay in range.
    auto decoded = volume(10, 0, false, false, false, false, false, false);
    // Direct assignment gets past the clamping in make. INT64_MAX minus -INT64_MAX does not fit in
    // 64 bits, and signed overflow is undefined, so usedBytes has to settle on INT64_MAX without
    // forming that difference.
    decoded.totalBytes = INT64_MAX;
    decoded.freeBytes = -INT64_MAX;
    EXPECT_EQ(decoded.usedBytes(), INT64_MAX);
    EXPECT_LE(decoded.usedFraction(), 1.0);
}

TEST(DiskModelVolume, SafeEjectRules) {
    struct Case { bool mounted, internal, removable, ejectable, image, boot, expected; };
    // The internal and boot flags are vetoes: the first row is mounted, removable and ejectable,
    // yet still refused. Without a veto, one of mounted, removable, ejectable or image is enough,
    // and the third row fails because it has none.
    const Case cases[] = {
        {true, true, true, true, false, false, false},    // internal never
        {true, false, false, false, false, true, false},  // boot volume never
        {false, false, false, false, false, false, false},
        {false, false, true, false, false, false, true},  // unmounted removable
        {true, false, false, false, false, false, true},
        {false, false, false, true, false, false, true},
        {false, false, false, false, true, false, true},  // disk image
    };
    for (const auto& c : cases) {
        const auto v = volume(1, 0, c.mounted, c.internal, c.removable, c.ejectable, c.image, c.boot);
        EXPECT_EQ(v.canSafelyEject(), c.expected) << c.mounted << c.internal << c.removable << c.ejectable << c.image << c.boot;
    }
    // These are the flags of the last row above, so a disk image can be ejected without counting
    // as external.
    EXPECT_FALSE(volume(1, 0, false, false, false, false, true, false).isExternal());
}

TEST(DiskModelClassification, FileSystemTextsMapInRuleOrder) {
    // Matching ignores case and looks inside the text, so the order of the rules decides when
    // several fit. "EXFAT volume" also contains "fat" and must meet the exFAT rule first; "ntfs
    // fat" shows FAT ahead of NTFS, and "apfs over ext4" shows APFS ahead of ext.
    const std::pair<const char*, DiskFileSystemKind> cases[] = {
        {"", DiskFileSystemKind::unknown},          {"ExFAT", DiskFileSystemKind::exFAT},
        {"EXFAT volume", DiskFileSystemKind::exFAT}, {"vfat", DiskFileSystemKind::fat32},
        {"ntfs fat", DiskFileSystemKind::fat32},     {"ntfs3", DiskFileSystemKind::ntfs},
        {"Journaled HFS+", DiskFileSystemKind::hfsPlus}, {"iso9660", DiskFileSystemKind::udfIso},
        {"apfs over ext4", DiskFileSystemKind::apfs}, {"ext4", DiskFileSystemKind::linuxExt},
        {"btrfs", DiskFileSystemKind::linuxExt},     {"swap", DiskFileSystemKind::unknown},
        {"crypto_LUKS", DiskFileSystemKind::unknown},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(DiskFileSystemKinds::detect(text), kind) << text;
}

TEST(DiskModelClassification, BusTextsAndFlags) {
    struct Case { const char* bus; bool image, virt; DiskBusProtocol expected; };
    // The image flag overrides the bus text, so "USB" with it set is a disk image. The virt flag
    // is weaker: it decides for an empty text but loses to "PCI-Express".
    const Case cases[] = {
        {"USB", true, false, DiskBusProtocol::diskImage},    {"", false, true, DiskBusProtocol::diskImage},
        {"PCI-Express", false, true, DiskBusProtocol::appleFabric}, {"NVMe", false, false, DiskBusProtocol::appleFabric},
        {"Secure Digital", false, false, DiskBusProtocol::sdCard}, {"SMB", false, false, DiskBusProtocol::network},
        {"", false, false, DiskBusProtocol::unknown},        {"usb-sata bridge", false, false, DiskBusProtocol::usb},
        {"SAS", false, false, DiskBusProtocol::unknown},     {"ssd", false, false, DiskBusProtocol::sdCard},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskBusProtocols::detect(c.bus, c.image, c.virt), c.expected) << c.bus;
}

TEST(DiskModelClassification, LabelsRoundTripExactly) {
    // Looping over allCases brings a newly listed enumerator under test without an edit here.
    for (auto k : DiskFileSystemKinds::allCases)
        EXPECT_EQ(DiskFileSystemKinds::fromRawValue(DiskFileSystemKinds::rawValue(k)), k);
    for (auto b : DiskBusProtocols::allCases) EXPECT_EQ(DiskBusProtocols::fromRawValue(DiskBusProtocols::rawValue(b)), b);
    for (auto t : DiskWorkspaceTabs::allCases) EXPECT_EQ(DiskWorkspaceTabs::fromRawValue(DiskWorkspaceTabs::rawValue(t)), t);
    // Labels must match to the letter: "apfs" and "usb" are refused here although detect ignores
    // case.
    EXPECT_FALSE(DiskFileSystemKinds::fromRawValue("apfs"));
    EXPECT_FALSE(DiskBusProtocols::fromRawValue("usb"));
    EXPECT_FALSE(DiskWorkspaceTabs::fromRawValue("Drives"));
}

TEST(DiskModelPhysicalDisk, TitleAndExternalTest) {
    auto disk = PhysicalDiskInfo::make("sdb", "  Ultra Fit \n", "", -1, false, true, true, false, false, false,
                                       DiskBusProtocol::usb, "dos", "", {});
    EXPECT_EQ(disk.sizeBytes, 0);
    EXPECT_EQ(disk.displayTitle(), "Ultra Fit");
    EXPECT_TRUE(disk.isExternalPhysical());
    // A media name of blanks counts as missing. The model is still empty at this point, so the
    // title falls through to the identifier.
    disk.mediaName = " ";
    EXPECT_EQ(disk.displayTitle(), "sdb");
    // The model comes before the identifier and, unlike the media name, is shown with its spaces
    // kept.
    disk.deviceModel = " Model ";
    EXPECT_EQ(disk.displayTitle(), " Model ");
    // The boot flag alone turns the answer around; the other fields are as they were when the disk
    // passed as external.
    disk.containsBootVolume = true;
    EXPECT_FALSE(disk.isExternalPhysical());
    EXPECT_EQ(disk.blockDevicePath(), "/dev/sdb");
}

TEST(DiskModelJson, OptionalKeysLabelsAndStrictDecoding) {
    const auto v = volume(1000, 10, false, false, true, true, false, false);
    const Json o = json::parse(v.encode());
    // Empty optionals leave their key out of the object instead of writing null.
    EXPECT_FALSE(o.contains("mountPoint"));
    EXPECT_FALSE(o.contains("uuid"));
    EXPECT_EQ(o["busProtocol"], "USB");
    EXPECT_EQ(o["fileSystem"], "ExFAT");
    EXPECT_EQ(DiskVolumeInfo::decode(v.encode()), v);

    Json wrongCase = o;
    // The encoder wrote "ExFAT", so a change of case alone makes the whole decode throw.
    wrongCase["fileSystem"] = "exfat";
    EXPECT_THROW(DiskVolumeInfo::decode(wrongCase.dump()), JsonDecodeError);
    Json negative = o;
    // Decoding keeps -7 where make would store 0, so code that reads decoded records cannot assume
    // non-negative counts.
    negative["totalBytes"] = -7;
    EXPECT_EQ(DiskVolumeInfo::decode(negative.dump()).totalBytes, -7);

    // The same volume is passed twice to show that the list is kept as given, with no merging of
    // duplicates.
    auto disk = PhysicalDiskInfo::make("nvme0n1", "Disk", "Model", 5, true, false, false, false, false, true,
                                       DiskBusProtocol::appleFabric, "gpt", "", {v, v});
    const Json d = json::parse(disk.encode());
    EXPECT_EQ(d["busProtocol"], "Apple NVMe");
    EXPECT_EQ(d["volumes"].size(), 2u);
    EXPECT_EQ(PhysicalDiskInfo::decode(disk.encode()), disk);
}

TEST(DiskOperationErrorMessages, EnglishAndTurkishTexts) {
    struct Case { DiskOperationError error; const char* en; const char* tr; };
    // Arguments go into the text verbatim, so an identifier keeps its spaces and an empty reason
    // leaves the text ending in a colon and a space. Several flash target reasons are joined with
    // a middle dot. Sizes use decimal units: 5000000000 bytes read as 5.00 GB and 1234 bytes as
    // 1.2 KB.
    const Case cases[] = {
        {DiskOperationError::invalidDiskIdentifier(" /dev/x y"), "Invalid disk identifier:  /dev/x y",
         "Geçersiz disk kimliği:  /dev/x y"},
        {DiskOperationError::ejectFailed("sdb", "busy"), "Could not eject sdb: busy", "sdb çıkarılamadı: busy"},
        {DiskOperationError::mountFailed("sdb1", ""), "Could not mount sdb1: ", "sdb1 bağlanamadı: "},
        {DiskOperationError::unsafeFlashTarget({"a", "b"}), "a \u00B7 b", "a \u00B7 b"},
        {DiskOperationError::insufficientDiskSpace(5000000000, 1234),
         "Insufficient free space (need 5.00 GB, available 1.2 KB).",
         "Yetersiz boş alan (gerekli 5.00 GB, mevcut 1.2 KB)."},
        {DiskOperationError::vaultOperationFailed("tool said no"), "tool said no", "tool said no"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(VaelLanguage::en), c.en);
        EXPECT_EQ(c.error.localizedDescription(VaelLanguage::tr), c.tr);
        // The exception text is the English one, whichever language was asked for just before.
        EXPECT_STREQ(c.error.what(), c.en);
    }
}
