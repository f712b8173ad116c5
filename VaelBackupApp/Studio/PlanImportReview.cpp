/*
 * Writes the text a user reads before importing plans from a file, and the forms in which plan
 * names are displayed. planImportReviewText goes through the imported plans in order, gives each a
 * heading, warns when its name resembles an earlier one, and then adds either the reason for a
 * refusal or, through addPlanLines, what the plan would do. One Lines object collects the output
 * and carries the language. Free text from a plan goes through shown or shownName on its way in,
 * so hidden characters appear written out.
 */
#include "VaelBackupApp/Studio/PlanImportReview.hpp"

#include "VaelBackupCore/Plans/BackupDestination.hpp"
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <utility>

namespace vael {

namespace {

// The first limit counts characters of the name, the second the places they take once hidden ones
// are written out; whichever is reached first ends the name. The second is needed because
// written-out characters are longer: at 8 places each, 20 of them would already fill the 160.
constexpr std::size_t shownNameCharacters = 64;
constexpr std::size_t shownNamePlaces = 160;
constexpr std::string_view indent = "    ";

// A new line that displays text from a plan should pass it through here too, or hidden characters
// in it would go unnoticed.
std::string shown(std::string_view fromFile) { return text::withHiddenCharactersShown(fromFile); }

// An empty list gives an empty string, so the callers test for that first and either say so or
// leave the line out.
std::string shownList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + shown(item);
    return out;
}

// Each line brings its own line break in front, so the collected text starts with one that
// planImportReviewText cuts off. take() moves the text out and is meant as the last call.
class Lines {
public:
    explicit Lines(VaelLanguage language) : language_(language) {}

    // `value` is appended as it is; making hidden characters visible is up to the caller.
    void add(std::string_view en, std::string_view tr, const std::string& value = {}) {
        text_ += "\n";
        text_ += indent;
        text_ += vaelText(en, tr, language_);
        text_ += value;
    }
    void addValue(const std::string& value) { text_ += "\n" + std::string(indent) + value; }
    void addRaw(const std::string& line) { text_ += "\n" + line; }
    std::string take() { return std::move(text_); }
    VaelLanguage language() const { return language_; }

private:
    VaelLanguage language_;
    std::string text_;
};

// Where the destination sends the plan's files, with everything that decides it: the summary
// leaves out an object store's own endpoint, an R2 account, an SFTP key and a drive's stored path.
std::string destinationText(const BackupDestinationConfig& destination, VaelLanguage language) {
    std::string out = label(destination.kind, language) + ": " + shown(destination.summaryText());
    // An empty value adds no label either, so the line names only what the plan really sets.
    const auto extra = [&](std::string_view en, std::string_view tr, const std::string& value) {
        if (!value.empty()) out += vaelText(en, tr, language) + shown(value);
    };
    switch (destination.kind) {
        case BackupDestinationKind::localFolder: break;
        case BackupDestinationKind::externalDrive: extra(", at ", ", konum ", destination.localPath); break;
        case BackupDestinationKind::awsS3:
        case BackupDestinationKind::cloudflareR2:
            extra(", endpoint ", ", uç nokta ", destination.endpointURL);
            if (destination.kind == BackupDestinationKind::cloudflareR2)
                extra(", account ", ", hesap ", destination.cloudflareAccountID);
            break;
        case BackupDestinationKind::s3Compatible: break;  // the summary names the endpoint
        case BackupDestinationKind::sftp:
            extra(", key ", ", anahtar ", destination.remotePrivateKeyPath.value_or(""));
            break;
    }
    return out;
}

// Sources and destination are named for every plan, while the guards get a line only when they are
// off or loosened. A plan with its battery guard on says nothing about it, so a new guard setting
// should be reported in its weaker state.
void addPlanLines(const BackupPlan& plan, Lines& lines) {
    const VaelLanguage language = lines.language();
    lines.add("Backs up: ", "Yedekler: ",
              plan.sourcePaths.empty() ? vaelText("(no source folders)", "(kaynak klasör yok)", language)
                                       : shownList(plan.sourcePaths));
    lines.add("Destination: ", "Hedef: ", destinationText(plan.destination, language));
    // The target is named even when snapshots are not copied to it automatically; only the clause
    // about copying is then left out.
    if (plan.secondaryDestination)
        lines.add("Second destination: ", "İkinci hedef: ",
                  destinationText(*plan.secondaryDestination, language) +
                      (plan.autoReplicateToSecondary
                           ? vaelText(", every snapshot copied there after each run",
                                      ", her yedekten sonra her anlık görüntü oraya kopyalanır", language)
                           : std::string()));
    // The mirror case comes first because its line already says the copy is unencrypted;
    // encryptionEnabled is not consulted for it.
    if (plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet)
        lines.add("Mirror: the destination is made a plain, unencrypted copy of the sources, and what else the copy's "
                  "folders hold there is moved to the safety net",
                  "Ayna: hedef, kaynakların şifresiz düz bir kopyası yapılır; kopyanın klasörlerinde orada başka ne "
                  "varsa güvenlik ağına taşınır");
    else if (!plan.encryptionEnabled)
        lines.add("Encryption: off, the files are stored readable at the destination",
                  "Şifreleme: kapalı, dosyalar hedefte okunabilir biçimde saklanır");
    // The schedule and the drive trigger are independent, so a manual plan may still show the line
    // about its drive.
    if (plan.schedule != BackupScheduleKind::manual)
        lines.add("Schedule: ", "Zamanlama: ",
                  label(plan.schedule, language) +
                      vaelText(" (once you switch the plan on)", " (planı açtığınızda)", language));
    if (plan.autoBackupOnDriveMount)
        lines.add("Runs when its drive is connected (once you switch the plan on)",
                  "Diski takılınca çalışır (planı açtığınızda)");
    if (plan.autoPruneAfterBackup) {
        const BackupRetentionPolicy& r = plan.retention;
        lines.add(fmt::format("Deletes snapshots after each run, keeping the last {}, {} hourly, {} daily, {} weekly "
                              "and {} monthly",
                              r.keepLast, r.keepHourly, r.keepDaily, r.keepWeekly, r.keepMonthly),
                  fmt::format("Her yedekten sonra anlık görüntüleri siler; son {}, saatlik {}, günlük {}, haftalık {} "
                              "ve aylık {} tanesini tutar",
                              r.keepLast, r.keepHourly, r.keepDaily, r.keepWeekly, r.keepMonthly));
    }
    // A negative number in a plan counts as no cap, just like zero.
    if (plan.maxBandwidthMBps <= 0) lines.add("Bandwidth: no cap", "Bant genişliği: sınırsız");
    // The threshold is compared with that of a default-constructed plan, so the line follows a
    // change of the default. A value equal to or below it is not mentioned.
    if (!plan.ransomwareGuardEnabled)
        lines.add("Mass-deletion guard: off", "Toplu silme koruması: kapalı");
    else if (plan.ransomwareMaxDeletePercent > BackupPlan{}.ransomwareMaxDeletePercent)
        lines.add(fmt::format("Mass-deletion guard: lets {}% of the files vanish", plan.ransomwareMaxDeletePercent),
                  fmt::format("Toplu silme koruması: dosyaların %{} kadarının kaybolmasına izin verir",
                              plan.ransomwareMaxDeletePercent));
    if (!plan.pauseOnBattery) lines.add("Battery guard: off, runs on battery power too", "Pil koruması: kapalı, pildeyken de çalışır");
    if (!plan.sqliteHotBackupEnabled)
        lines.add("Live database copies: off, databases in use may be stored damaged",
                  "Canlı veritabanı kopyaları: kapalı, kullanımdaki veritabanları bozuk saklanabilir");
    if (!plan.customExcludePatterns.empty())
        lines.add("Leaves out: ", "Hariç tutar: ", shownList(plan.customExcludePatterns));
    if (!plan.preBackupHookCommand.empty()) {
        lines.add("Runs in your shell before each backup: ", "Her yedekten önce kabuğunuzda çalıştırır: ",
                  shown(plan.preBackupHookCommand));
        // Asked only when there is a command before the backup, since without one there is no
        // failure to carry on from.
        if (!plan.abortOnPreHookFailure)
            lines.add("Backs up even when that command fails", "Bu komut başarısız olsa da yedekler");
    }
    if (!plan.postBackupHookCommand.empty())
        lines.add("Runs in your shell after each backup: ", "Her yedekten sonra kabuğunuzda çalıştırır: ",
                  shown(plan.postBackupHookCommand));
    if (!plan.webhookURL.empty())
        lines.add("Sends each backup's result to: ", "Her yedeğin sonucunu gönderir: ", shown(plan.webhookURL));
}

}  // namespace

// Goes by graphemes, so a letter is never cut off from its accents, and repairs the bytes to valid
// UTF-8 before splitting them.
std::string shownName(std::string_view name) {
    std::string out;
    std::size_t characters = 0;
    std::size_t shownCharacters = 0;
    for (const std::string& character : text::graphemes(text::validUtf8(name))) {
        // Written out, a hidden character takes several places; it is kept whole or left out.
        const std::string shownCharacter = text::withHiddenCharactersShown(character);
        const std::size_t places = std::size_t(text::graphemeCount(shownCharacter));
        // Tested before appending, so the ellipsis appears only when something is left out: a
        // plain name of 64 letters stays whole, the 65th brings the ellipsis. With 158 places
        // used, a character that takes 8 would make 166 and ends the name there.
        if (characters == shownNameCharacters || shownCharacters + places > shownNamePlaces) {
            out += "\u2026";
            break;
        }
        out += shownCharacter;
        ++characters;
        shownCharacters += places;
    }
    return out;
}

// The quotation marks show where the name begins and ends, including spaces at either end.
std::string shownPlanName(std::string_view name) { return "\u201C" + shownName(name) + "\u201D"; }

// Reports only names that differ yet share a look-alike key; identical names are passed over, and
// so is the plan itself, by its id. The pointer leads into `plans` and holds only while that
// vector is unchanged; null means no match.
const BackupPlan* lookAlikePlan(const BackupPlan& plan, const std::vector<BackupPlan>& plans) {
    const std::string key = text::lookAlikeKey(plan.name);
    for (const BackupPlan& other : plans)
        if (other.id != plan.id && other.name != plan.name && text::lookAlikeKey(other.name) == key) return &other;
    return nullptr;
}

// The sign is added after shortening, so a long name cannot push it out.
std::string planNameAsShown(const BackupPlan& plan, const std::vector<BackupPlan>& plans) {
    return shownName(plan.name) + (lookAlikePlan(plan, plans) ? " \u26A0" : "");
}

std::string planImportReviewText(const std::vector<ImportedPlanReview>& imported, const std::vector<BackupPlan>& existing,
                                 VaelLanguage language) {
    Lines lines(language);
    lines.addRaw(vaelText("Plans from a file can send your files elsewhere, run commands and delete backups. They "
                          "arrive switched off: none runs, on its schedule or otherwise, until you switch it on in its "
                          "editor. Import them only if you expect every line below:",
                          "Bir dosyadan gelen planlar dosyalarınızı başka yere gönderebilir, komut çalıştırabilir ve "
                          "yedekleri silebilir. Kapalı olarak gelirler: düzenleyicisinde açana kadar hiçbiri, "
                          "zamanlamasıyla ya da başka biçimde çalışmaz. Yalnızca aşağıdaki her satırı bekliyorsanız "
                          "içe aktarın:",
                          language));
    std::vector<std::pair<std::string, std::string>> earlierNames;  // look-alike key, shown name
    for (const BackupPlan& plan : existing) earlierNames.emplace_back(text::lookAlikeKey(plan.name), plan.name);
    // Marks the border in the list: entries below this index are the user's own plans, those from
    // it on were added from the file. With two existing plans, the first imported one gets index
    // 2.
    const std::size_t existingCount = earlierNames.size();

    for (const ImportedPlanReview& review : imported) {
        const BackupPlan& plan = review.plan;
        lines.addRaw("");
        lines.addRaw("\u2022 " + shownPlanName(plan.name) +
                     (review.refusal ? vaelText(": not imported", ": içe aktarılmaz", language) : std::string()));
        const std::string key = text::lookAlikeKey(plan.name);
        for (std::size_t i = 0; i < earlierNames.size(); ++i) {
            if (earlierNames[i].first != key) continue;
            const std::string other = shownPlanName(earlierNames[i].second);
            if (i < existingCount)
                lines.add("Looks like the name of your plan ", "Mevcut planınızın adına benziyor: ", other);
            else
                lines.add("Looks like the name of an earlier plan of this file, ",
                          "Bu dosyadaki önceki bir planın adına benziyor: ", other);
            // One warning per plan is enough, and as existing plans stand first, a match with one
            // of them wins over a match within the file.
            break;
        }
        // Added after the search, so a plan does not match itself, and before the refusal test, so
        // later plans are compared with refused ones too.
        earlierNames.emplace_back(key, plan.name);
        if (review.refusal) {
            lines.addValue(shown(*review.refusal));
            // A refused plan is not imported, so its reason takes the place of its settings.
            continue;
        }
        addPlanLines(plan, lines);
    }
    std::string out = lines.take();
    // The introduction is added unconditionally, so there is a first character to drop even when
    // no plan is listed; on an empty string substr(1) would throw.
    return out.substr(1);  // without the line break before the first line
}

}  // namespace vael
