// The adopt-vault, re-key and file-preview sheets over a real view model and real local vaults.

#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/Vault/AdoptVaultLocationFields.hpp"
#include "VaelBackupApp/Screens/Vault/AdoptVaultSheetView.hpp"
#include "VaelBackupApp/Screens/Vault/RekeyPassphraseSheetView.hpp"
#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewPresenter.hpp"
#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewSheetView.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelBackupCore/Engine/MountedVolumesRepositoryOpener.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/BackupVaultAdoption.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImageWriter>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace vael;
using namespace vael::test;
using vael::test::StudioFixture;

namespace {

// Renders the widget without needing it on screen and saves the picture under the given artifact
// name. A failed save fails the test but does not stop it.
void saveArtifact(QWidget& widget, const char* name) { EXPECT_TRUE(renderOnBlack(widget).save(artifact(name))); }

// Counts what reaches the secret store, so a test can tell that nothing was stored.
class CountingSecrets final : public SecretBackend {
public:
    // Wraps the given backend rather than replacing it, so secrets already stored there stay
    // readable through this one.
    explicit CountingSecrets(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    void save(std::string_view secret, std::string_view service, std::string_view account) override {
        // Counted before the call is passed on, so a save that the inner backend refuses by
        // throwing is counted too.
        ++saves;
        inner_->save(secret, service, account);
    }
    std::optional<std::string> load(std::string_view service, std::string_view account) override {
        return inner_->load(service, account);
    }
    void remove(std::string_view service, std::string_view account) override { inner_->remove(service, account); }
    bool exists(std::string_view service, std::string_view account) override { return inner_->exists(service, account); }
    // Atomic, so that a save made on another thread is counted correctly while the test reads the
    // number.
    std::atomic<int> saves{0};

private:
    std::shared_ptr<SecretBackend> inner_;
};

void writeBytes(const std::filesystem::path& path, const QByteArray& bytes) {
    // Binary mode keeps line feed bytes inside an image or blob from being translated on platforms
    // that do so. The stream closes when the function returns, so the file is complete by then.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

// Paints a gradient and encodes it with Qt's writer for `format`. Red and green vary with the
// position, while blue is 160 in each pixel, which lets a test recognise the picture after
// scaling. At the default size no colour wraps: x = 63 gives red 252 and y = 47 gives green 235.
// If the format has no writer, the expectation fails and names the format.
QByteArray encodedImage(const char* format, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixelColor(x, y, QColor(x * 4 % 256, y * 5 % 256, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

Bytes toBytes(const QByteArray& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// A PNG that declares a picture of `side` × `side` pixels over a tiny body.
QByteArray pngDeclaring(quint32 side) {
    // A real 2 × 2 PNG is the template: its header is rewritten below and its few pixel bytes stay
    // as they are. The offsets follow from the format: 8 bytes of signature, 4 of chunk length and
    // 4 of chunk type put the IHDR data at byte 16.
    QByteArray png = encodedImage("PNG", {2, 2});
    // Width and height are the first eight bytes of the IHDR chunk's data, followed by its CRC.
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian, so the shifts run 24, 16, 8, 0. For 60000, which is 0xEA60,
        // the four bytes become 00 00 EA 60.
        png[16 + i] = char(side >> (24 - 8 * i));
        png[20 + i] = char(side >> (24 - 8 * i));
    }
    // The checksum must match the new sizes, or a decoder could refuse the file as corrupt before
    // looking at its dimensions. This is the usual reflected CRC-32, starting from all ones.
    quint32 crc = 0xFFFFFFFFu;
    // The CRC covers the chunk's 4 type bytes and 13 data bytes but not its length field, hence
    // bytes 12 to 28. The stored value follows at byte 29.
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(png[i]);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in exactly when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

void backUp(StudioFixture& f, const BackupPlan& plan) {
    // Runs the plan and waits until the view model is idle before asking for the snapshots, so the
    // new one is there to be listed. A failed ASSERT leaves this helper but not the test that
    // called it.
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(plan, done); }));
}

// What the adopt sheet sent, and the completion to answer it with.
struct AdoptCall {
    AdoptVaultRequest request;
    // Kept instead of called at once, which holds the sheet in its working state until the test
    // decides how the adoption ends.
    AdoptExistingVaultSheetView::Completion done;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The adopt sheet.

TEST(AdoptVaultSheet, SendsOnlyTheChosenMethodsValuesAsTyped) {
    std::vector<AdoptCall> calls;
    int closes = 0;
    AdoptExistingVaultSheetView sheet(
        {}, VaelLanguage::en,
        [&](const std::string& name, const BackupDestinationConfig& destination, const std::string& passphrase,
            const std::string& key, const std::string& newPassphrase, const std::string& secret,
            AdoptExistingVaultSheetView::Completion done) {
            // The inner braces fill the request by position, so the order here has to match the
            // order of the members of AdoptVaultRequest.
            calls.push_back({{name, destination, passphrase, key, newPassphrase, secret}, std::move(done)});
        },
        [&] { ++closes; });

    // Typed under SFTP, then the kind and the method switched back and forth.
    QTest::keyClicks(sheet.planNameField(), " Old Laptop ");
    AdoptVaultLocationFields& location = *sheet.locationFields();
    // QComboBox emits `activated` for a user's choice and not for a change made in code, so the
    // test emits it itself. Looking the entry up by its data keeps the test independent of the
    // menu's order.
    emit location.kindMenu()->activated(location.kindMenu()->findData("sftp"));
    QTest::keyClicks(location.field(VaultLocationField::remoteHost), "nas.local");
    QTest::keyClicks(location.field(VaultLocationField::remoteSecret), "ssh pass ");
    emit location.kindMenu()->activated(location.kindMenu()->findData("localFolder"));
    QTest::keyClicks(location.field(VaultLocationField::localPath), "/srv/vault");
    QTest::keyClicks(sheet.passphraseField(), " pass ");
    sheet.recoveryKeySegment()->click();
    // The sheet is never shown in this test, so isVisible() would be false for its children in any
    // case. isVisibleTo() tells whether the field would appear if the sheet did.
    EXPECT_FALSE(sheet.passphraseField()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.recoveryKeyField()->isVisibleTo(&sheet));
    QTest::keyClicks(sheet.recoveryKeyField(), "VAEL-ABCD ");
    QTest::keyClicks(sheet.newPassphraseField(), "fresh");

    struct Case {
        bool byKey;
        std::string passphrase, recoveryKey, newPassphrase;
    };
    // Both methods' fields are filled at this point. By key, the typed " pass " must go out as an
    // empty string; by passphrase, the key and the new passphrase must. Switching between the two
    // must not lose what was typed for the other.
    for (const Case& c : {Case{true, "", "VAEL-ABCD ", "fresh"}, Case{false, " pass ", "", ""}}) {
        SCOPED_TRACE(c.byKey);
        (c.byKey ? sheet.recoveryKeySegment() : sheet.passphraseSegment())->click();
        sheet.adoptButton()->click();
        ASSERT_FALSE(calls.empty());
        const AdoptVaultRequest& sent = calls.back().request;
        EXPECT_EQ(sent.planName, " Old Laptop ");
        EXPECT_EQ(sent.destination.kind, BackupDestinationKind::localFolder);
        EXPECT_EQ(sent.destination.localPath, "/srv/vault");
        EXPECT_EQ(sent.destination.remoteHost, "nas.local");  // kept from the other kind
        // No port was typed, so this is the draft's default.
        EXPECT_EQ(sent.destination.remotePort, 22);
        EXPECT_EQ(sent.passphrase, c.passphrase);
        EXPECT_EQ(sent.recoveryKey, c.recoveryKey);
        EXPECT_EQ(sent.newPassphrase, c.newPassphrase);
        EXPECT_EQ(sent.remoteSecret, "ssh pass ");

        // Working: one press at a time, the indicator shown, Cancel still there.
        EXPECT_FALSE(sheet.adoptButton()->isEnabled());
        EXPECT_TRUE(sheet.progress()->isVisibleTo(&sheet));
        EXPECT_TRUE(sheet.cancelButton()->isEnabled());
        const std::size_t before = calls.size();
        // Clicking a disabled button does nothing in Qt, so the number of calls shows that a
        // second adoption cannot start while the first is pending.
        sheet.adoptButton()->click();
        EXPECT_EQ(calls.size(), before);

        // Answering with an exception ends the working state and shows its text. The next round of
        // the loop depends on this, since it needs the button enabled again.
        calls.back().done(std::make_exception_ptr(std::runtime_error("The vault is not there.")));
        EXPECT_TRUE(sheet.adoptButton()->isEnabled());
        EXPECT_FALSE(sheet.progress()->isVisibleTo(&sheet));
        EXPECT_TRUE(sheet.errorLine()->isVisibleTo(&sheet));
        EXPECT_EQ(sheet.errorText()->text(), "The vault is not there.");
    }
    // A new press takes the old error away at once.
    sheet.adoptButton()->click();
    EXPECT_FALSE(sheet.errorLine()->isVisibleTo(&sheet));
    EXPECT_EQ(closes, 0);
    // A null exception pointer means success. It is the one answer that closes the sheet: the two
    // failures before it left `closes` at 0.
    calls.back().done(nullptr);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(sheet.adoptButton()->isEnabled());
}

// Cancel closes at once; the adoption still ends later, into a draft no longer shown, and closes
// nothing then (a sheet opened since stays open).
TEST(AdoptVaultSheet, AnAdoptionEndingAfterCancelClosesNothing) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        AdoptExistingVaultSheetView::Completion pending;
        int closes = 0;
        auto* sheet = new AdoptExistingVaultSheetView(
            {}, VaelLanguage::en,
            [&](const std::string&, const BackupDestinationConfig&, const std::string&, const std::string&,
                const std::string&, const std::string&, AdoptExistingVaultSheetView::Completion done) {
                pending = std::move(done);
            },
            [&] { ++closes; });
        // An empty draft is enough here. The sheet passes it on without judging it, so the
        // completion reaches `pending` even though nothing was typed.
        sheet->adoptButton()->click();
        sheet->cancelButton()->click();
        EXPECT_EQ(closes, 1);
        // The widget is gone before the completion runs, so the completion must not touch the
        // sheet when it ends, whether with success or with an error.
        delete sheet;
        pending(fails ? std::make_exception_ptr(std::runtime_error("late")) : nullptr);
        EXPECT_EQ(closes, 1);
    }
}

TEST(AdoptVaultSheet, LocationFieldsFollowTheKindAndKeepEveryValue) {
    // The draft is shared between the test and the fields, so an edit made in a widget can be read
    // straight from `draft`, and a value survives the widgets that showed it.
    auto draft = std::make_shared<AdoptVaultDraftState>();
    AdoptVaultLocationFields fields(draft, {}, VaelLanguage::en);
    QComboBox& menu = *fields.kindMenu();
    ASSERT_EQ(menu.count(), 6);
    const std::vector<std::string> labels{"Local / NAS Folder", "External SSD / USB", "AWS S3",
                                          "Cloudflare R2", "S3-Compatible (MinIO / B2)", "SFTP (SSH)"};
    // The labels are compared by position because the menu's order is relied on: below, entry i
    // must select kind i of allBackupDestinationKinds.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(menu.itemText(i).toStdString(), labels[std::size_t(i)]);
    EXPECT_EQ(menu.currentText().toStdString(), "Local / NAS Folder");

    const std::vector<VaultLocationField> every{
        VaultLocationField::localPath,   VaultLocationField::volumeSubpath,      VaultLocationField::bucket,
        VaultLocationField::region,      VaultLocationField::cloudflareAccountID, VaultLocationField::endpointURL,
        VaultLocationField::accessKeyID, VaultLocationField::remoteSecret,       VaultLocationField::remotePath,
        VaultLocationField::remoteHost,  VaultLocationField::remoteUsername};
    for (int i = 0; i < 6; ++i) {
        const BackupDestinationKind kind = allBackupDestinationKinds[std::size_t(i)];
        SCOPED_TRACE(std::string(rawValue(kind)));
        emit menu.activated(i);
        EXPECT_EQ(draft->destination.kind, kind);
        const auto shown = vaultLocationFields(kind, false);
        // Checks both directions: a role that the kind uses must have a field, and a role that it
        // does not use must give null. Callers therefore have to know the kind before they
        // dereference field().
        for (const VaultLocationField role : every) {
            const bool expected = std::find(shown.begin(), shown.end(), role) != shown.end();
            EXPECT_EQ(fields.field(role) != nullptr, expected) << int(role);
        }
        EXPECT_EQ(fields.browseButton() != nullptr, kind == BackupDestinationKind::localFolder);
        EXPECT_EQ(fields.drivePicker(), nullptr);  // no external volumes
    }
    // The SSH password is the S3 secret: one remote secret.
    QTest::keyClicks(fields.field(VaultLocationField::remoteSecret), "shared");
    emit menu.activated(2);
    EXPECT_EQ(fields.field(VaultLocationField::remoteSecret)->text(), "shared");
    EXPECT_EQ(fields.field(VaultLocationField::remoteSecret)->echoMode(), QLineEdit::Password);
    // Neither the region nor the remote path was typed. Both come from the draft's defaults.
    EXPECT_EQ(fields.field(VaultLocationField::region)->text(), "us-east-1");
    EXPECT_EQ(fields.field(VaultLocationField::remotePath)->text(), "/vaelbackup");

    // The folder chooser: cancelling keeps what was typed, a chosen folder replaces it.
    emit menu.activated(0);
    QTest::keyClicks(fields.field(VaultLocationField::localPath), "typed");
    std::optional<std::string> answer;
    // The chooser replaces the real folder dialog and returns whatever `answer` holds at the time
    // of the click. Because it is captured by reference, the first click sees no value, which
    // stands for a cancelled dialog, and the second sees a path.
    fields.setFolderChooser([&](QWidget*) { return answer; });
    fields.browseButton()->click();
    EXPECT_EQ(draft->destination.localPath, "typed");
    answer = "/media/chosen";
    fields.browseButton()->click();
    EXPECT_EQ(draft->destination.localPath, "/media/chosen");
    // The draft and the visible field are checked separately: a choice that updated just one of
    // them would show one folder and adopt another.
    EXPECT_EQ(fields.field(VaultLocationField::localPath)->text(), "/media/chosen");
}

TEST(AdoptVaultSheet, TheDrivePickerFindsADriveByUUIDElseName) {
    const auto volume = [](std::string id, std::string name, std::optional<std::string> uuid,
                           std::optional<std::string> mount) {
        DiskVolumeInfo v;
        v.id = std::move(id);
        v.name = std::move(name);
        v.uuid = std::move(uuid);
        v.mountPoint = std::move(mount);
        return v;
    };
    // "Twin" shares its UUID with "Travel", and the middle drive has neither a UUID nor a mount
    // point. Together they cover a lookup by UUID, by name, and with two candidates for one UUID.
    const std::vector<DiskVolumeInfo> volumes{volume("sdb1", "Travel", "U-1", "/media/travel"),
                                              volume("sdc1", "NoUUID", std::nullopt, std::nullopt),
                                              volume("sdd1", "Twin", "U-1", "/media/twin")};
    auto draft = std::make_shared<AdoptVaultDraftState>();
    draft->destination.volumeSubpath = "VaelBackup/Laptop";
    AdoptVaultLocationFields fields(draft, volumes, VaelLanguage::en);
    emit fields.kindMenu()->activated(1);
    QComboBox* picker = fields.drivePicker();
    ASSERT_NE(picker, nullptr);
    // Three drives and the "Choose connected drive…" entry in front of them, so drive i of the
    // list sits at entry i + 1.
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->itemText(0).toStdString(), "Choose connected drive…");
    EXPECT_EQ(picker->itemText(1), "Travel");
    EXPECT_EQ(picker->currentIndex(), 0);

    // `entry` is what the user picks and `shown` is where the picker stands afterwards; the two
    // differ when the pick is resolved to another drive. The cases share one draft, so their order
    // matters: picking entry 0 must leave behind what entry 2 filled in.
    struct Case {
        int entry;
        std::optional<std::string> uuid, name;
        std::string path;
        int shown;
    };
    // The drive without a UUID, not mounted; the first entry changes nothing; the twin of a UUID
    // fills from the first drive of that UUID.
    for (const Case& c : {Case{2, std::nullopt, "NoUUID", "", 2}, Case{0, std::nullopt, "NoUUID", "", 2},
                          Case{3, "U-1", "Travel", "/media/travel", 1}}) {
        SCOPED_TRACE(c.entry);
        emit picker->activated(c.entry);
        EXPECT_EQ(draft->destination.volumeUUID, c.uuid);
        // For entry 3 the user picks "Twin", but its UUID U-1 is found first at "Travel". The
        // draft therefore gets the name and path of "Travel", and the picker moves to entry 1.
        EXPECT_EQ(draft->destination.volumeName, c.name);
        EXPECT_EQ(draft->destination.localPath, c.path);
        // The folder inside the drive was set before any drive was picked, and choosing a drive
        // must not reset it.
        EXPECT_EQ(draft->destination.volumeSubpath, "VaelBackup/Laptop");
        EXPECT_EQ(picker->currentIndex(), c.shown);
    }
}

namespace {

// What the library itself says to an adoption of `draft`, sent as the sheet sends it.
std::string libraryAdoptionError(const AdoptVaultDraftState& draft) {
    // beginAdopt() works on a draft it may change, so it gets a copy and the caller's draft stays
    // comparable.
    AdoptVaultDraftState copy = draft;
    const AdoptVaultRequest r = beginAdopt(copy);
    // The sheet sends an unused value as an empty string, while the library takes an optional.
    // Without this step an empty passphrase would be passed as one that was given.
    const auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    try {
        const MountedVolumesRepositoryOpener opener(std::vector<DiskVolumeInfo>{});
        BackupVaultAdoption::adoptExistingRepository(opener, r.planName, r.destination, given(r.passphrase),
                                                     given(r.recoveryKey), given(r.newPassphrase), given(r.remoteSecret));
    } catch (const std::exception& error) {
        return localizedDescription(error, VaelLanguage::en);
    }
    // Reached when the adoption did not throw. Callers expecting an error must check for the empty
    // string, as the test below does.
    return {};
}

}  // namespace

// Adoptions through the window's sheet that fail (nothing typed, a folder without a vault, an
// unreachable server, a wrong recovery key) show the library's own text, keep every typed value
// and store nothing; the right key then adopts the vault as a new plan.
TEST(AdoptVaultSheet, AdoptsARealVaultAfterFailedTries) {
    StudioFixture f;
    // Swapped in before the plan is added and the studio starts. The counter passes everything on
    // to the fixture's own backend.
    auto counting = std::make_shared<CountingSecrets>(f.secrets);
    f.secrets = counting;
    const BackupPlan original = f.addPlan("Docs");
    f.start();
    MainStudioWindow window(*f.vm);
    backUp(f, original);
    f.vm->clearNewlyCreatedRecoveryKey();
    const std::string recoveryKey = *f.store->loadRecoveryKey(original.id);
    std::string wrongKey = recoveryKey;
    // Changes one character near the end to a different letter: an 'A' becomes 'B' and anything
    // else becomes 'A'. The result keeps its length and is certain to differ from the real key.
    wrongKey[wrongKey.size() - 2] = wrongKey[wrongKey.size() - 2] == 'A' ? 'B' : 'A';
    const std::filesystem::path empty = f.dir / "no-vault-here";
    std::filesystem::create_directories(empty);
    // A copy of the vault, as a drive brought from another computer holds it: the vault of "Docs"
    // itself would only be offered to "Docs".
    const std::filesystem::path copy = f.dir / "vault-copy";
    std::filesystem::copy(original.destination.localPath, copy, std::filesystem::copy_options::recursive);
    const QString vaultPath = QString::fromStdString(copy.string());
    // Both baselines are taken after the backup, whose own writes must not count. From here on, a
    // failed adoption has to leave the plans file and the number of saves exactly as they are.
    const std::string plansBefore = readText(f.store->plansFileURL());
    const int savesBefore = counting->saves;

    window.openVaultButton()->click();
    AdoptExistingVaultSheetView* sheet = nullptr;
    // Fetches the dialog anew, since opening the sheet again gives another object and the old
    // pointer must not be used. The cast gives null when nothing or a different sheet is shown.
    const auto shownSheet = [&] {
        sheet = qobject_cast<AdoptExistingVaultSheetView*>(window.sheets().shownDialog());
        return sheet != nullptr;
    };
    ASSERT_TRUE(shownSheet());
    EXPECT_EQ(sheet->minimumSize(), QSize(640, 520));
    EXPECT_EQ(sheet->size(), QSize(680, 560));
    EXPECT_TRUE(sheet->isModal());

    struct Failure {
        std::string name;
        std::function<void(AdoptExistingVaultSheetView&)> type;
        bool exactText;  // a refused connection names its timing
    };
    // The order matters at the end: the sheet of the last case stays open after the loop, and the
    // test goes on with it by correcting the key. The other three can stand in any order, because
    // each try starts with a fresh sheet.
    const std::vector<Failure> failures{
        {"nothing typed", [](AdoptExistingVaultSheetView&) {}, true},
        {"a folder without a vault",
         [&](AdoptExistingVaultSheetView& s) {
             s.locationFields()->field(VaultLocationField::localPath)->setText(QString::fromStdString(empty.string()));
             s.passphraseField()->setText("anything");
         },
         true},
        {"an unreachable server",
         [&](AdoptExistingVaultSheetView& s) {
             AdoptVaultLocationFields& location = *s.locationFields();
             emit location.kindMenu()->activated(location.kindMenu()->findData("s3Compatible"));
             // Port 1 on the loopback address, where normally nothing listens, so the connection
             // is refused quickly and the test needs no network.
             location.field(VaultLocationField::endpointURL)->setText("http://127.0.0.1:1");
             location.field(VaultLocationField::bucket)->setText("vault");
             location.field(VaultLocationField::accessKeyID)->setText("key");
             location.field(VaultLocationField::remoteSecret)->setText("secret");
         },
         false},
        {"a wrong recovery key",
         [&](AdoptExistingVaultSheetView& s) {
             s.planNameField()->setText("Recovered");
             s.locationFields()->field(VaultLocationField::localPath)->setText(vaultPath);
             s.recoveryKeySegment()->click();
             s.recoveryKeyField()->setText(QString::fromStdString(wrongKey));
             s.newPassphraseField()->setText("new words");
         },
         true},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.name);
        // A fresh sheet for each try.
        sheet->cancelButton()->click();
        EXPECT_FALSE(window.sheets().shownSheet());
        window.openVaultButton()->click();
        ASSERT_TRUE(shownSheet());
        EXPECT_EQ(sheet->draft(), AdoptVaultDraftState{});
        c.type(*sheet);
        // Taken before the press, so that it can be compared with the draft after the failure and
        // also replayed against the library.
        const AdoptVaultDraftState typed = sheet->draft();
        sheet->adoptButton()->click();
        // The button is disabled within the click itself, while the adoption ends later. Waiting
        // for it to be enabled again is therefore waiting for the answer, and cannot succeed too
        // early.
        EXPECT_FALSE(sheet->adoptButton()->isEnabled());
        ASSERT_TRUE(f.drain([&] { return sheet->adoptButton()->isEnabled(); }));

        // Runs the same request directly against the library, so the expected text is the
        // library's own and is not written out here a second time.
        const std::string expected = libraryAdoptionError(typed);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sheet->errorLine()->isVisibleTo(sheet));
        const std::string shown = sheet->errorText()->text().toStdString();
        if (c.exactText) {
            EXPECT_EQ(shown, expected);
        } else {
            // The full texts differ in how long the connection took, so just the first 20
            // characters are compared.
            EXPECT_EQ(shown.substr(0, 20), expected.substr(0, 20));
        }
        AdoptVaultDraftState kept = sheet->draft();
        EXPECT_EQ(kept.errorMessage, std::optional<std::string>(shown));
        // The error message is the one thing a failure may add to the draft. With it removed, the
        // rest must equal what was typed.
        kept.errorMessage.reset();
        EXPECT_EQ(kept, typed);
        EXPECT_EQ(readText(f.store->plansFileURL()), plansBefore);
        EXPECT_EQ(counting->saves, savesBefore);
        EXPECT_EQ(f.vm->plans().size(), 1u);
        EXPECT_EQ(window.sheets().shownSheet(), StudioSheet::adoptVault);
    }
    sheet->show();
    // Taken while the wrong-key error is still on display, so the picture includes the error line.
    saveArtifact(*sheet, "adopt.png");

    // The right key, typed over the wrong one.
    sheet->recoveryKeyField()->setText(QString::fromStdString(recoveryKey));
    sheet->adoptButton()->click();
    EXPECT_FALSE(sheet->errorLine()->isVisibleTo(sheet));
    // Success is awaited through the view model, because the sheet is taken down when it comes and
    // `sheet` must not be read after that.
    ASSERT_TRUE(f.drain([&] { return !f.vm->isPresentingAdoptVault(); }));
    EXPECT_FALSE(window.sheets().shownSheet());
    ASSERT_EQ(f.vm->plans().size(), 2u);
    // The adopted plan goes to the front, before "Docs". It is compared with the stored list as
    // well, so the two cannot disagree on the order.
    const BackupPlan adopted = f.vm->plans().front();
    EXPECT_EQ(adopted.name, "Recovered");
    EXPECT_EQ(f.store->loadPlans().front().id, adopted.id);
    // After an adoption by recovery key, the passphrase kept under the new plan's id is the newly
    // chosen one.
    EXPECT_EQ(f.store->loadVaultPassphrase(adopted.id), std::optional<std::string>("new words"));
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::timeTravel);
    // The one snapshot comes from the copied vault: it was made by the backup of "Docs", not by
    // the adopted plan.
    EXPECT_EQ(f.vm->snapshots().size(), 1u);

    // Opened again, the sheet starts from nothing.
    f.vm->setPresentingAdoptVault(true);
    ASSERT_TRUE(shownSheet());
    EXPECT_EQ(sheet->draft(), AdoptVaultDraftState{});
    EXPECT_TRUE(sheet->planNameField()->text().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The re-key sheet.

TEST(RekeySheet, RefusesOrSendsExactlyOneProofAsTyped) {
    // Either proof is optional here, so "not given" is told apart from "given but empty". The
    // completion is kept so that the test can answer later.
    struct Sent {
        std::optional<std::string> current, key;
        std::string fresh;
        RotateOrRecoverPassphraseSheetView::Completion done;
    };
    std::vector<Sent> sent;
    int closes = 0;
    BackupPlan plan;
    // The quotes within the name test that it is placed in the subtitle as it is, neither escaped
    // nor cut at the first quote.
    plan.name = "Photos \"2024\"";
    RotateOrRecoverPassphraseSheetView sheet(
        plan, VaelLanguage::en,
        [&](const std::optional<std::string>& current, const std::optional<std::string>& key, const std::string& fresh,
            RotateOrRecoverPassphraseSheetView::Completion done) { sent.push_back({current, key, fresh, std::move(done)}); },
        [&] { ++closes; });
    EXPECT_EQ(sheet.subtitle()->text().toStdString(),
              "Only the vault key of \"Photos \"2024\"\" is wrapped anew — stored chunks are never re-encrypted.");

    // Filled in before the method is switched, so that a leftover value exists which the press by
    // recovery key must not send. The blank at its end must survive until the second press.
    sheet.currentPassphraseField()->setText("old ");
    sheet.recoveryKeySegment()->click();
    sheet.recoveryKeyField()->setText("VAEL-KEY");
    struct Refusal {
        const char* fresh;
        const char* confirm;
        const char* error;
    };
    // An empty new passphrase is reported before a mismatch: "" against "x" asks for a passphrase.
    // The comparison itself is strict, so a different capital or a blank at the end makes two
    // passphrases differ.
    for (const Refusal& r : {Refusal{"", "", "Enter a new passphrase."}, Refusal{"", "x", "Enter a new passphrase."},
                             Refusal{"Secret", "secret", "New passphrases do not match."},
                             Refusal{"secret", "secret ", "New passphrases do not match."}}) {
        SCOPED_TRACE(r.confirm);
        sheet.newPassphraseField()->setText(QString::fromUtf8(r.fresh));
        sheet.confirmPassphraseField()->setText(QString::fromUtf8(r.confirm));
        sheet.updateButton()->click();
        EXPECT_EQ(sheet.errorText()->text().toStdString(), r.error);
        EXPECT_TRUE(sheet.errorText()->isVisibleTo(&sheet));
        // A refusal happens in the sheet itself and starts no work, so the button stays ready and
        // nothing reaches `sent`.
        EXPECT_TRUE(sheet.updateButton()->isEnabled());
    }
    EXPECT_TRUE(sent.empty());

    // Composed and decomposed "é" match; the new field's own text goes out.
    const QString precomposed = QString::fromUtf8("caf\u00e9");
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    sheet.newPassphraseField()->setText(decomposed);
    sheet.confirmPassphraseField()->setText(precomposed);
    sheet.updateButton()->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].current, std::nullopt);
    EXPECT_EQ(sent[0].key, std::optional<std::string>("VAEL-KEY"));
    // Matching must not rewrite the passphrase: what goes out is the 6-byte form from the new
    // field, not the form of the confirmation.
    EXPECT_EQ(sent[0].fresh, decomposed.toStdString());
    EXPECT_FALSE(sheet.errorText()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.updateButton()->isEnabled());
    // A failure from the outside is shown in the same line as a refusal and makes the button
    // usable again.
    sent[0].done(std::make_exception_ptr(std::runtime_error("Wrong recovery key.")));
    EXPECT_EQ(sheet.errorText()->text(), "Wrong recovery key.");
    EXPECT_TRUE(sheet.updateButton()->isEnabled());

    // Blanks are a passphrase; the current one is sent with the other method.
    sheet.currentPassphraseSegment()->click();
    // Three blanks are not empty, so the check for a missing passphrase must not trim before it
    // decides.
    sheet.newPassphraseField()->setText("   ");
    sheet.confirmPassphraseField()->setText("   ");
    sheet.updateButton()->click();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].current, std::optional<std::string>("old "));
    EXPECT_EQ(sent[1].key, std::nullopt);
    EXPECT_EQ(sent[1].fresh, "   ");
    EXPECT_EQ(closes, 0);
    sent[1].done(nullptr);
    EXPECT_EQ(closes, 1);
}

// Through the window: a wrong passphrase shows the library's text and changes nothing stored;
// the recovery key then sets the new passphrase, stored and opening the vault.
TEST(RekeySheet, RotatesARealVaultAfterAWrongPassphrase) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    f.start();
    MainStudioWindow window(*f.vm);
    backUp(f, plan);
    f.vm->clearNewlyCreatedRecoveryKey();
    const std::string recoveryKey = *f.store->loadRecoveryKey(plan.id);

    // Setting the target plan is all it takes to open the sheet: the window follows the view
    // model. The same value being cleared later marks the end.
    f.vm->setRekeyTargetPlan(plan);
    auto* sheet = qobject_cast<RotateOrRecoverPassphraseSheetView*>(window.sheets().shownDialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(520, 380));
    // Equal minimum and maximum sizes mean that the user cannot resize the sheet.
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
    sheet->currentPassphraseField()->setText("not the passphrase");
    sheet->newPassphraseField()->setText("brand new words");
    sheet->confirmPassphraseField()->setText("brand new words");
    sheet->updateButton()->click();
    // The button is enabled again once the failed attempt has been answered. Until then the error
    // text and the stored passphrase prove nothing.
    ASSERT_TRUE(f.drain([&] { return sheet->updateButton()->isEnabled(); }));
    EXPECT_FALSE(sheet->errorText()->text().isEmpty());
    EXPECT_EQ(sheet->currentPassphraseField()->text(), "not the passphrase");
    EXPECT_EQ(sheet->confirmPassphraseField()->text(), "brand new words");
    // The store still holds the passphrase the plan was set up with, so a failed re-key does not
    // lock the plan out of its own vault.
    EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), std::optional<std::string>("correct horse battery"));
    EXPECT_EQ(window.sheets().shownSheet(), StudioSheet::rekeyPassphrase);
    sheet->show();
    saveArtifact(*sheet, "rekey.png");

    // The new passphrase and its confirmation are left from the failed try, so switching the
    // method must not clear them.
    sheet->recoveryKeySegment()->click();
    sheet->recoveryKeyField()->setText(QString::fromStdString(recoveryKey));
    sheet->updateButton()->click();
    // Waits for the view model rather than the button, since the sheet goes away on success.
    ASSERT_TRUE(f.drain([&] { return !f.vm->rekeyTargetPlan(); }));
    EXPECT_FALSE(window.sheets().shownSheet());
    EXPECT_EQ(f.store->loadVaultPassphrase(plan.id), std::optional<std::string>("brand new words"));
    const StandardRepositoryOpener opener;
    // Opening the vault with what the store holds shows that the vault and the store changed
    // together. Comparing the stored text alone would miss a vault still wrapped with the old
    // passphrase.
    EXPECT_NO_THROW(openPlanVault(plan, *f.store, opener));
}

// ---------------------------------------------------------------------------------------------
// The file preview.

TEST(FilePreviewSheet, DecodesWhatThePluginsReadAndRefusesTheRest) {
    struct Case {
        std::string name;
        QByteArray bytes;
        bool decodes;
    };
    QByteArray damaged = encodedImage("PNG");
    // The signature and the IHDR chunk take 33 bytes, so 40 leave the declared size readable and
    // cut the file within the next chunk. The decoder gets past the header and fails on the
    // missing pixels.
    damaged.truncate(40);
    const std::vector<Case> cases{
        {"png", encodedImage("PNG"), true},
        {"jpeg", encodedImage("JPEG"), true},
        {"bmp", encodedImage("BMP"), true},
        {"webp", encodedImage("WEBP"), true},
        {"tiff", encodedImage("TIFF"), true},
        {"damaged png", damaged, false},
        {"not an image", QByteArray("hello, world"), false},
        {"gigantic declared png", pngDeclaring(60000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal is an empty optional, not an exception, so bytes that are no image at all take
        // the same path as a damaged one.
        const auto image = SnapshotFilePreviewSheetView::decodeImage(toBytes(c.bytes));
        EXPECT_EQ(image.has_value(), c.decodes);
        if (image) {
            EXPECT_EQ(image->size(), QSize(64, 48));
        }
    }
    // The gigantic one is refused for its size, not its bytes: a small one of the same make decodes.
    EXPECT_TRUE(SnapshotFilePreviewSheetView::decodeImage(toBytes(pngDeclaring(2))).has_value());
}

// Every case from real previews of a small vault, shown by the presenter whenever the view model
// holds a preview, closed by Escape and the close button, restoring the one file on request.
TEST(FilePreviewSheet, ShowsRealPreviewsOfEachKind) {
    StudioFixture f;
    // The plan is made but not stored yet, because its source folder must be filled before the
    // backup. It is added to the store further down, before the studio starts.
    BackupPlan plan = f.makePlan("Docs");
    const std::filesystem::path source = plan.sourcePaths.front();
    vael::test::writeTextFile(source / "notes.txt", "first line\nsecond line with a very long tail " +
                                                        std::string(400, '-') + "\nthird\n");
    // Longer than the 262,144 bytes that a text preview shows, so this one must come out cut.
    vael::test::writeTextFile(source / "long.txt", std::string(300'000, 'z'));
    vael::test::writeTextFile(source / "windows.txt", "one\r\ntwo\r\nthree");
    // "é" is two bytes: after the odd "x", the 256 KiB cut falls inside one.
    std::string accents = "x";
    while (accents.size() < 300'000) accents += "\xc3\xa9";
    vael::test::writeTextFile(source / "accents.txt", accents);
    writeBytes(source / "picture.png", encodedImage("PNG", {320, 200}));
    QByteArray damaged = encodedImage("PNG");
    damaged.truncate(60);
    writeBytes(source / "damaged.png", damaged);
    // The length is given because the first byte is zero, which would end the string at once if it
    // were read as a C string.
    writeBytes(source / "blob.bin", QByteArray("\x00\x01\xAB\xFF", 4));
    // One byte more than 4 MiB (4,194,304), so the file is just past the limit for a preview.
    vael::test::writeTextFile(source / "huge.log", std::string(4'194'305, 'x'));
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    std::vector<std::string> revealed;
    // Set before start(), so that the services are built with this hook. Folders to reveal are
    // then recorded instead of opened.
    f.adjustServices = [&](BackupStudioServices& services) {
        services.revealFolder = [&](const std::string& folder) { revealed.push_back(folder); };
    };
    f.start();
    QWidget window;
    SnapshotFilePreviewPresenter presenter(*f.vm, [&] { return &window; });
    backUp(f, plan);
    f.vm->clearNewlyCreatedRecoveryKey();
    // The manifest is loaded on its own after the snapshot list, so idle alone is not waited for
    // here: the records below are read from it.
    ASSERT_TRUE(f.drain([&] { return f.vm->selectedSnapshotManifest() != nullptr; }));
    const auto manifest = f.vm->selectedSnapshotManifest();
    const std::string root = source.filename().string();
    const auto record = [&](const std::string& name) {
        for (const BackupFileRecord& r : manifest->files)
            if (r.relativePath == root + "/" + name) return r;
        // An unknown name is reported but does not stop the test. The empty record lets the lambda
        // return something.
        ADD_FAILURE() << name;
        return BackupFileRecord{};
    };
    // Asks for the preview, waits for the loading to end and returns the sheet the presenter holds
    // then. Previews below often follow one another without closing, so a pointer from an earlier
    // call must not be used after the next one.
    const auto preview = [&](const std::string& name) -> SnapshotFilePreviewSheetView* {
        f.vm->previewFile(record(name), plan);
        EXPECT_TRUE(f.drain([&] { return !f.vm->isLoadingPreview(); }));
        return presenter.sheet();
    };

    SnapshotFilePreviewSheetView* sheet = preview("notes.txt");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->minimumSize(), QSize(720, 520));
    EXPECT_EQ(sheet->size(), QSize(780, 580));
    EXPECT_EQ(sheet->fileNameLabel()->text(), "notes.txt");
    EXPECT_TRUE(sheet->detailText().endsWith(QString::fromUtf8(" · SHA-256 ✓")));
    EXPECT_TRUE(sheet->detailText().startsWith(QString::fromStdString(root + "/notes.txt · ")));
    ASSERT_NE(sheet->textView(), nullptr);
    EXPECT_TRUE(sheet->textView()->isReadOnly());
    EXPECT_EQ(sheet->textView()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(sheet->textView()->toPlainText().startsWith("first line\nsecond line"));
    // The text has three line feeds, the last one at its very end, and the empty line after it
    // counts: three feeds make four lines.
    EXPECT_EQ(sheet->linesLabel()->text(), QString::fromUtf8("4 lines · Decrypted in RAM (zero disk writes)"));
    EXPECT_EQ(sheet->truncationNote(), nullptr);
    saveArtifact(*sheet, "preview-text.png");
    // Escape closes it as the close button does.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(f.vm->previewTargetRecord());
    EXPECT_FALSE(f.vm->previewPayload());
    EXPECT_EQ(presenter.sheet(), nullptr);

    sheet = preview("long.txt");
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->truncationNote(), nullptr);
    EXPECT_EQ(sheet->truncationNote()->text(), "(Showing first 256 KB)");
    // In plain ASCII one byte is one character, so the 256 KiB cut shows as exactly 262,144
    // characters.
    EXPECT_EQ(sheet->textView()->toPlainText().size(), 262'144);

    // Lines end at line feeds, a CRLF pair's too.
    sheet = preview("windows.txt");
    ASSERT_NE(sheet, nullptr);
    // Two line feeds and none at the end make three lines. The carriage returns add no lines of
    // their own.
    EXPECT_EQ(sheet->linesLabel()->text(), QString::fromUtf8("3 lines · Decrypted in RAM (zero disk writes)"));
    EXPECT_EQ(sheet->textView()->toPlainText(), "one\ntwo\nthree");

    // A cut inside a character is moved before it: the text stays text.
    sheet = preview("accents.txt");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->hexView(), nullptr);
    ASSERT_NE(sheet->textView(), nullptr);
    // After the leading "x", each "é" starts at an odd offset, and one starts at byte 262,143. A
    // cut at 262,144 would split it, so the text ends one byte earlier: the "x" and 131,071
    // accented letters.
    EXPECT_EQ(sheet->textView()->toPlainText(), QString::fromUtf8(accents.substr(0, 262'143)));
    ASSERT_NE(sheet->truncationNote(), nullptr);

    sheet = preview("picture.png");
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->imageView(), nullptr);
    EXPECT_EQ(sheet->messageLabel(), nullptr);
    saveArtifact(*sheet, "preview-image.png");
    {
        // The picture lands in the content area, scaled to fit.
        QImage shown(sheet->imageView()->size(), QImage::Format_ARGB32);
        // Starts from black, so that a picture which was not painted cannot pass by chance through
        // leftover memory.
        shown.fill(Qt::black);
        sheet->imageView()->render(&shown);
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        // The test picture has a blue of 160 in each pixel. The lower bound of 120 leaves room for
        // scaling and still tells it from a dark background.
        EXPECT_GT(centre.blue(), 120);
    }

    sheet = preview("damaged.png");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->imageView(), nullptr);
    ASSERT_NE(sheet->messageLabel(), nullptr);
    EXPECT_EQ(sheet->messageLabel()->text(), "Cannot render image preview.");
    // The file can be restored even when it cannot be drawn: a failed decode says nothing about
    // the backed-up bytes.
    EXPECT_TRUE(sheet->restoreButton()->isEnabled());

    sheet = preview("blob.bin");
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->hexView(), nullptr);
    EXPECT_EQ(sheet->hexView()->text(), "00 01 AB FF");
    EXPECT_TRUE(sheet->hexView()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_NE(sheet->findChild<QLabel*>("previewBinaryHeading"), nullptr);
    // The heading gives the true size, 4 B, while its "First 256 Bytes" part stays the same for
    // files shorter than that.
    EXPECT_EQ(sheet->findChild<QLabel*>("previewBinaryHeading")->text(),
              QString::fromUtf8("Binary File Preview (4 B) — First 256 Bytes (Hex):"));

    sheet = preview("huge.log");
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->messageLabel(), nullptr);
    // Sizes are shown in decimal megabytes with one digit, so 4,194,305 bytes and the limit of
    // 4,194,304 both read 4.2 MB.
    EXPECT_EQ(sheet->messageLabel()->text(),
              QString::fromUtf8("File is 4.2 MB (exceeds 4.2 MB in-memory preview limit). Click \"Restore This File…\" "
                                "to extract it safely."));
    // Never read, so nothing of it was verified.
    EXPECT_FALSE(sheet->detailText().contains(QString::fromUtf8("SHA-256")));
    sheet->closeButton()->click();
    EXPECT_FALSE(f.vm->previewTargetRecord());
    EXPECT_EQ(presenter.sheet(), nullptr);

    // "Restore This File…": the sheet goes, and the one file comes back into the chosen folder.
    sheet = preview("notes.txt");
    ASSERT_NE(sheet, nullptr);
    const std::filesystem::path target = f.dir / "restored";
    std::filesystem::create_directories(target);
    // The answer must be queued before the click, because restoring asks for a folder at once.
    f.dialogs->pathAnswers.push_back(target.string());
    sheet->restoreButton()->click();
    EXPECT_FALSE(f.vm->previewTargetRecord());
    EXPECT_EQ(presenter.sheet(), nullptr);
    // The sheet has closed already, but the restore goes on after it. The report appears when it
    // is done, and the folder is not read before that.
    ASSERT_TRUE(f.drain([&] { return f.vm->lastRestoreReport().has_value(); }));
    std::vector<std::filesystem::path> restored;
    // Searched recursively, so the test does not depend on which subfolder the file lands in.
    // Exactly one regular file means that nothing else of the snapshot was restored.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
        if (entry.is_regular_file()) restored.push_back(entry.path());
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored.front().filename(), "notes.txt");
    EXPECT_EQ(readText(restored.front()), readText(source / "notes.txt"));
    // The folder the user chose is revealed, once, and not the subfolder the file may lie in.
    EXPECT_EQ(revealed, std::vector<std::string>{target.string()});
}

// ---------------------------------------------------------------------------------------------
// All three sheets.

TEST(VaultSheets, EverySymbolTheSheetsShowIsDrawn) {
    for (const char* name : {"externaldrive.badge.timemachine", "exclamationmark.triangle.fill",
                             "key.radiowaves.forward.fill", "eye.fill", "xmark.circle.fill", "doc.zipper"}) {
        SCOPED_TRACE(name);
        const QImage image = studioSymbolPixmap(name, 20, Qt::red).toImage();
        ASSERT_FALSE(image.isNull());
        // A name without a drawing could still give a pixmap of the right size, so the test counts
        // strongly red pixels instead of trusting that the image is not null. More than 10 rules
        // out a blank one.
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) red += image.pixelColor(x, y).red() > 200 ? 1 : 0;
        EXPECT_GT(red, 10);
    }
}

// The sheets speak the language they are given, refusals and composed texts included.
TEST(VaultSheets, SpeakTheLanguageTheyAreGiven) {
    AdoptExistingVaultSheetView adopt(
        {}, VaelLanguage::tr,
        [](const std::string&, const BackupDestinationConfig&, const std::string&, const std::string&,
           const std::string&, const std::string&, AdoptExistingVaultSheetView::Completion) {},
        [] {});
    EXPECT_EQ(adopt.adoptButton()->text(), QString::fromUtf8("Kilidi Aç & Kasayı Bağla"));
    EXPECT_EQ(adopt.locationFields()->kindMenu()->itemText(0), QString::fromUtf8("Yerel / NAS Klasörü"));
    EXPECT_EQ(adopt.locationFields()->field(VaultLocationField::localPath)->placeholderText(),
              QString::fromUtf8("config.json içeren kasa klasörü…"));

    BackupPlan plan;
    plan.name = "Belgeler";
    RotateOrRecoverPassphraseSheetView rekey(
        plan, VaelLanguage::tr,
        [](const std::optional<std::string>&, const std::optional<std::string>&, const std::string&,
           RotateOrRecoverPassphraseSheetView::Completion) {},
        [] {});
    // Pressing with nothing typed is the quickest way to a refusal, whose text is made in the
    // sheet and must therefore be in Turkish too.
    rekey.updateButton()->click();
    EXPECT_EQ(rekey.errorText()->text(), QString::fromUtf8("Yeni bir parola girin."));
    EXPECT_TRUE(rekey.subtitle()->text().startsWith(QString::fromUtf8("Yalnızca \"Belgeler\" kasa anahtarı")));

    BackupFileRecord record;
    record.relativePath = "Belgeler/not.txt";
    record.sizeBytes = 12;
    // Built by hand, without a backup: the line count 2 and the truncation flag are given and not
    // worked out by the sheet. The flag is set although the text is short, so that the note
    // appears.
    SnapshotFilePreviewSheetView preview(record, SnapshotFilePreview{SnapshotFilePreview::Text{"bir\niki", 2, true}},
                                         VaelLanguage::tr, [] {}, [] {});
    EXPECT_EQ(preview.restoreButton()->text(), QString::fromUtf8("Bu Dosyayı Geri Yükle…"));
    EXPECT_EQ(preview.linesLabel()->text(), QString::fromUtf8("2 satır · RAM'de çözüldü (diske sıfır yazma)"));
    EXPECT_EQ(preview.truncationNote()->text(), QString::fromUtf8("(İlk 256 KB gösteriliyor)"));
}

// The message for a file too large to preview wraps to as many lines as it needs at the sheet's
// width, in English and in the longer Turkish, instead of keeping the height of one line.
TEST(FilePreviewSheet, TheTooLargeMessageGetsTheHeightItsLinesNeed) {
    BackupFileRecord record;
    record.relativePath = "source-Docs/videos/holiday-2024.mov";
    record.sizeBytes = 9'876'543'210;
    for (const VaelLanguage language : {VaelLanguage::en, VaelLanguage::tr}) {
        SCOPED_TRACE(std::string(code(language)));
        SnapshotFilePreviewSheetView sheet(
            record, SnapshotFilePreview{SnapshotFilePreview::TooLarge{9'876'543'210, 4'194'304}}, language, {}, {});
        sheet.show();
        // The label gets its final width from the layout, and its height depends on that width, so
        // measuring before the layout has settled would mean little.
        settle(sheet);
        QLabel* message = sheet.messageLabel();
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(message->isVisible());
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        // The check above would also hold for a message on a single line. More than one and a half
        // line heights, say 25 pixels for a 16-pixel font, shows that the text did wrap and got
        // the room for it.
        EXPECT_GT(message->height(), message->fontMetrics().height() * 3 / 2);
    }
}
