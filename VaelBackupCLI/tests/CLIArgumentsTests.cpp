/*
 * Checks the helpers that stand between the raw words of a command line and the commands:
 * splitting arguments, rewriting and refusing options, finding a plan, escaping output, the layout
 * of the usage text, the version string, and reading and wiping secrets. They are called directly,
 * without running a command, so a failure points at one rule. Larger sets of inputs are tables
 * walked by a loop, with a trace or message that names the failing row where the values alone
 * would not. Tests that need files or stored plans make their own temporary folder, so no state
 * passes from one test to the next.
 */
#include "VaelBackupCLI/CLIArguments.hpp"
#include "VaelBackupCLI/CLIOutput.hpp"
#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLISecrets.hpp"
#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>

using namespace vael;
using namespace vael::cli;

namespace {

// One row: a whole argument list, command word included, and what three separate readers must make
// of it. The optional keeps an option that is absent apart from one given an empty value.
struct ArgumentCase {
    Arguments arguments;
    Arguments positionals;
    std::optional<std::string> to;
    bool json;
};

}  // namespace

// The readers each scan the full list and take no words away from one another. In {"restore",
// "--to", "--json"} the last word is therefore both the value of --to and the switch for JSON
// mode, while the positionals leave it out.
TEST(CLIArguments, PositionalsOptionValuesAndJSONModeFollowTheSharedRules) {
    // Element 0 is skipped for positionals whatever it holds. In {"--to", "x", "y"} the option
    // itself is skipped, so x is not recognised as its value and stays a positional, yet
    // optionValue does look at element 0 and returns x.
    const ArgumentCase cases[] = {
        {{"status"}, {}, std::nullopt, false},
        {{"status", "--json"}, {}, std::nullopt, true},
        {{"--json", "status"}, {"status"}, std::nullopt, true},  // "--json" is then the command word
        {{"run", "--all"}, {}, std::nullopt, false},              // unknown options are dropped alone
        {{"run", "-x", "Home", "--dry-run"}, {"Home"}, std::nullopt, false},
        {{"restore", "Home", "--to"}, {"Home"}, std::nullopt, false},  // option last: no value
        {{"restore", "--to", "--json"}, {}, "--json", true},           // a value may be a flag, which still counts
        {{"restore", "--to", "a", "--to", "b"}, {}, "a", false},       // the first occurrence wins
        {{"restore", "--to", "", "x"}, {"x"}, "", false},              // an empty value is a value
        {{"pin", "--note", "word"}, {}, std::nullopt, false},          // the word is the note
        {{"import-vault", "--name", "-x", "/v"}, {"/v"}, std::nullopt, false},
        {{"import-vault", "--passphrase-file", "/k", "/v"}, {"/v"}, std::nullopt, false},
        {{"--to", "x", "y"}, {"x", "y"}, "x", false},                  // positionals start after element 0
        {{"x", "--samples"}, {}, std::nullopt, false},
        {{"search", "Home", "a b", "--deleted-only"}, {"Home", "a b"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // The first parameter is a word that is no command, so the expected positionals hold
        // without help from the command's name.
        EXPECT_EQ(positionalArgs("ignored", c.arguments), c.positionals);
        EXPECT_EQ(optionValue("--to", c.arguments), c.to);
        EXPECT_EQ(isJSONMode(c.arguments), c.json);
    }
    // hasFlag compares whole words, at any place in the list: --deep counts even where it stands
    // as the value of --to, but a different case or an attached =1 makes it another word.
    EXPECT_TRUE(hasFlag("--deep", {"verify", "--to", "--deep"}));
    EXPECT_FALSE(hasFlag("--deep", {"verify", "--Deep", "--deep=1"}));
}

namespace {

// Finds a table entry by any of the words it answers to, since one command may have several. The
// result is a reference into the table, so the table must outlive the call.
const CLICommand& commandNamed(std::string_view word) {
    for (const CLICommand& command : commandTable())
        if (std::find(command.words.begin(), command.words.end(), word) != command.words.end()) return command;
    // A row that starts with a word no entry carries ends the test here, instead of being checked
    // against some other command's options.
    throw std::logic_error("no such command");
}

}  // namespace

// Turns --option=value into two words, so that readers which compare whole words need to know one
// form only. The cut is at the first equals sign: --to=a=b becomes --to and a=b. An option that
// takes a value swallows the next word unread, which is why --snapshot=1 stays whole after --to.
TEST(CLIArguments, EveryValueOptionTakesTheEqualsFormAndFlagsPassAsTheyAre) {
    // Each pair is the list as typed and the list after rewriting. Rows with equal halves show
    // what has to pass untouched: plain flags, a lone dash, and a value option standing last with
    // nothing after it.
    const std::pair<Arguments, Arguments> cases[] = {
        {{"restore", "Home", "--snapshot=20260301-0830", "--to=/t"},
         {"restore", "Home", "--snapshot", "20260301-0830", "--to", "/t"}},
        {{"restore", "--to=", "x"}, {"restore", "--to", "", "x"}},                    // an empty value
        {{"restore", "--to", "--snapshot=1"}, {"restore", "--to", "--snapshot=1"}},   // a value is taken verbatim
        {{"restore", "--to=a=b", "--overwrite"}, {"restore", "--to", "a=b", "--overwrite"}},
        {{"import-vault", "--passphrase=p w", "/v"}, {"import-vault", "--passphrase", "p w", "/v"}},
        {{"import-vault", "--recovery-key-file=/k", "--new-passphrase-stdin", "/v"},
         {"import-vault", "--recovery-key-file", "/k", "--new-passphrase-stdin", "/v"}},
        {{"diff", "--base=A", "--target=B"}, {"diff", "--base", "A", "--target", "B"}},
        {{"snapshots", "--json"}, {"snapshots", "--json"}},
        {{"drill", "--samples=5"}, {"drill", "--samples", "5"}},
        {{"pin", "Home", "ID", "--note=a note"}, {"pin", "Home", "ID", "--note", "a note"}},
        {{"export-history", "--format=json", "--to=h.json"}, {"export-history", "--format", "json", "--to", "h.json"}},
        {{"run", "--all", "--dry-run", "--respect-conditions", "-"}, {"run", "--all", "--dry-run", "--respect-conditions", "-"}},
        {{"restore", "--to"}, {"restore", "--to"}},  // the command's own usage error decides
        {{"version", "--json"}, {"version", "--json"}},
    };
    for (const auto& [given, read] : cases) {
        SCOPED_TRACE(::testing::PrintToString(given));
        // The command comes from the row's first word because the accepted options differ by
        // command; --to is fine for restore and refused for run.
        EXPECT_EQ(checkedArguments(commandNamed(given.front()), given), read);
    }
}

// The message names the option without its value: --snapshot-id=x is reported as --snapshot-id.
// Near misses are not completed or corrected, so --snapshots does not pass for --snapshot, nor
// --JSON for --json.
TEST(CLIArguments, AnOptionTheCommandDoesNotTakeIsAUsageErrorNamingIt) {
    // A control character in the option is escaped before it enters the message: the byte 1B after
    // --apply comes out as the four characters \x1B and cannot steer the terminal that shows the
    // error.
    const std::pair<Arguments, std::string> cases[] = {
        {{"restore", "Home", "--snapshots", "x", "--to", "/t"}, "ERROR: Unknown option for restore: --snapshots\n"},
        {{"restore", "--snapshot-id=x"}, "ERROR: Unknown option for restore: --snapshot-id\n"},
        {{"restore", "--overwrite=yes"}, "ERROR: Unknown option for restore: --overwrite\n"},  // a flag takes no value
        {{"run", "--to", "/t"}, "ERROR: Unknown option for run: --to\n"},                     // another command's option
        {{"verify", "-d"}, "ERROR: Unknown option for verify: -d\n"},
        {{"status", "--JSON"}, "ERROR: Unknown option for status: --JSON\n"},
        {{"search", "--deleted"}, "ERROR: Unknown option for search: --deleted\n"},
        {{"prune", "--apply\x1b[2J"}, "ERROR: Unknown option for prune: --apply\\x1B[2J\n"},
        {{"recover-key", "--passphrase", "p"}, "ERROR: Unknown option for recover-key: --passphrase\n"},
        // Text-only commands whose output a script could take for JSON refuse to be asked for it.
        {{"diff", "--base=A", "--json"}, "ERROR: diff has no JSON output; run it without --json.\n"},
        {{"versions", "a.txt", "--json"}, "ERROR: versions has no JSON output; run it without --json.\n"},
        {{"prune", "--json", "--apply"}, "ERROR: prune has no JSON output; run it without --json.\n"},
    };
    for (const auto& [given, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(given));
        try {
            checkedArguments(commandNamed(given.front()), given);
            // FAIL() leaves the test function, so a row that is wrongly accepted ends the loop,
            // while a wrong message below is recorded and the next row still runs.
            FAIL() << "accepted";
        } catch (const CLIUsageError& e) {
            // The exception text is complete, with its ERROR: prefix and closing newline, so it
            // can be written out as it stands.
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// With two positionals the first is the plan and the second the operand. A single one is the
// operand and the plan stays empty, so "versions a.txt" asks about a file and leaves the choice of
// plan open.
TEST(CLIArguments, PlanAndOperandSplitByCount) {
    EXPECT_EQ(planAndOperand({"versions", "Home", "a.txt"}).plan, "Home");
    EXPECT_EQ(planAndOperand({"versions", "Home", "a.txt"}).operand, "a.txt");
    EXPECT_EQ(planAndOperand({"versions", "a.txt"}).plan, std::nullopt);
    EXPECT_EQ(planAndOperand({"versions", "a.txt"}).operand, "a.txt");
    // The n is consumed as the value of --note, so no positional is left to be the operand.
    EXPECT_EQ(planAndOperand({"pin", "--note", "n"}).operand, std::nullopt);
    // Here the first positional is the plan however many follow; "extra" is dropped without an
    // error. A single word is thus a plan for planArgument but an operand for planAndOperand.
    EXPECT_EQ(planArgument({"verify", "--deep", "Home", "extra"}), "Home");
    EXPECT_EQ(planArgument({"verify", "--deep"}), std::nullopt);
}

namespace {

// The parse result is dereferenced without a check, so the text passed in must be a well-formed
// UUID.
BackupPlan planNamed(const std::string& name, const std::string& uuid) {
    BackupPlan plan;
    plan.name = name;
    plan.id = *Uuid::parse(uuid);
    return plan;
}

}  // namespace

// A full name is tried first, then the beginning of an id, both without regard to case. No name,
// or an empty one, means the first stored plan.
TEST(CLIPlanResolution, ByNameOrIdentifierPrefixInStoredOrder) {
    test::TempDir dir;
    BackupConfigStore store(dir.path());
    // In an empty store the two ways of naming no plan fail alike but with different details: an
    // absent name gives "(none configured)", an empty one is echoed back as an empty detail.
    try {
        resolvePlan(std::nullopt, store);
        FAIL() << "no plans must fail";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::planNotFound);
        EXPECT_EQ(e.detail(), "(none configured)");
    }
    try {
        resolvePlan(std::string(), store);
        FAIL();
    } catch (const BackupError& e) {
        EXPECT_EQ(e.detail(), "");
    }

    // The ids overlap on purpose-made ground: Photos and Documents both begin with AB, and that is
    // also the name of the second plan.
    store.savePlans({planNamed("Photos", "AB000000-0000-4000-8000-000000000001"),
                     planNamed("ab", "CD000000-0000-4000-8000-000000000002"),
                     planNamed("Documents", "ABCD0000-0000-4000-8000-000000000003")});
    // An id prefix has to fit one plan alone. "c" fits only CD000000, and "ab0" needs its third
    // character to leave out ABCD0000. "AB" would fit two ids and be refused, so finding the plan
    // named ab shows that names are tried first.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "Photos"}, {"", "Photos"},       {"photos", "Photos"}, {"AB", "ab"},  // a name before an id
        {"cd", "ab"},             {"c", "ab"},          {"abcd", "Documents"}, {"DOCUMENTS", "Documents"},
        {"ab000000-0000-4000-8000-000000000001", "Photos"}, {"ab0", "Photos"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(resolvePlan(name, store).name, expected) << name.value_or("<none>");
    // A prefix of several identifiers picks none of them.
    for (const char* ambiguous : {"a", "A"}) {
        SCOPED_TRACE(ambiguous);
        try {
            resolvePlan(std::string(ambiguous), store);
            FAIL() << "an ambiguous prefix must not pick a plan";
        } catch (const CLIUsageError& e) {
            // The message lists the candidates in stored order with the first eight characters of
            // each id, and repeats the prefix as it was typed, so "a" and "A" give different
            // texts.
            EXPECT_EQ(std::string(e.what()), "ERROR: \"" + std::string(ambiguous) +
                                                 "\" begins the id of more than one plan: Photos (AB000000), Documents "
                                                 "(ABCD0000). Give more of the plan's id.\n");
        }
    }
    // Names that differ only in case both match TWIN. Unlike a shared id prefix this is no error:
    // the earlier plan wins, and the later one stays reachable through its id.
    store.savePlans({planNamed("Twin", "AB000000-0000-4000-8000-000000000001"),
                     planNamed("twin", "CD000000-0000-4000-8000-000000000002")});
    EXPECT_EQ(resolvePlan("TWIN", store).id.string(), "AB000000-0000-4000-8000-000000000001");  // the first stored
    EXPECT_EQ(resolvePlan("cd", store).name, "twin");
    // The first set is stored again so that the failed lookup runs against a store that does hold
    // plans. "zz" is no name there and, not being hexadecimal, can begin no id.
    store.savePlans({planNamed("Photos", "AB000000-0000-4000-8000-000000000001"),
                     planNamed("ab", "CD000000-0000-4000-8000-000000000002"),
                     planNamed("Documents", "ABCD0000-0000-4000-8000-000000000003")});
    try {
        resolvePlan("zz", store);
        FAIL();
    } catch (const BackupError& e) {
        EXPECT_EQ(e.englishText(), "Backup plan \"zz\" was not found.");
    }
}

// Both streams are one object here, which makes the order of writes visible: if line() held text
// back and error() did not flush it first, "second" would come out before "first".
TEST(CLIOutput, ErrorsFlushStandardOutputFirstAndJSONIsAlwaysUTF8) {
    std::stringstream shared;
    CLIOutput output(shared, shared);
    output.line("first");
    output.error("ERROR: second\n");
    EXPECT_EQ(shared.str(), "first\nERROR: second\n");

    std::ostringstream out, err;
    CLIOutput json(out, err);
    // Keys are sorted, so "a" is printed before "b" although it was given second, and slashes are
    // escaped. The bytes FF and FE cannot occur in UTF-8; each becomes its own replacement
    // character, EF BF BD, which keeps the text parseable.
    printJSON(json, Json{{"b", "x/\xff\xfey"}, {"a", 1}});
    EXPECT_EQ(out.str(), "{\n  \"a\" : 1,\n  \"b\" : \"x\\/\xEF\xBF\xBD\xEF\xBF\xBDy\"\n}\n");
    // The local variable json does not get in the way: before a :: the compiler looks only for
    // namespaces and types.
    EXPECT_NO_THROW(json::parse(out.str()));
}

TEST(CLIOutput, ControlCharactersInNamesAreEscaped) {
    // Two literals are written with care. The explicit length 5 keeps the NUL, where a plain
    // literal would end. The one with \x9b is split because a hex escape takes in every hex digit
    // after it and would swallow the 1 of "1m".
    const std::pair<std::string, std::string> cases[] = {
        {"plain name ✅", "plain name ✅"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x9b" "1m", "c1\\u009B1m"},
        {"new\nline\ttab", "new\\x0Aline\\x09tab"},
        // Characters that reorder or hide the text around them, as the desktop program shows them.
        {"Invoice\u202Efdp.exe", "Invoice\\u202Efdp.exe"},
        {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        {"a\u2066b\u2067c\u2068d\u2069", "a\\u2066b\\u2067c\\u2068d\\u2069"},
        {"zero\u200Bwidth\u2028", "zero\\u200Bwidth\\u2028"},
        {"latin \xc2\xa0 nbsp", "latin \\u00A0 nbsp"},
        {"Ünïcödé 日本 ✅\xef\xb8\x8f", "Ünïcödé 日本 ✅\xef\xb8\x8f"},
        // Bytes that are no UTF-8 stay as they are, and the text beside them is still shown.
        {"raw\xff\xfe\u202Ename", "raw\xff\xfe\\u202Ename"},
        {"cut \xe2\x80", "cut \xe2\x80"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(escapeControlCharacters(in), expected);
}

// The layout is checked by line number, so adding, removing or lengthening a line of the usage
// text means changing the count, the table of long lines and the fixed indexes together.
TEST(CLIUsage, TwentySixLinesWithDescriptionsInTheirColumn) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(usageText)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_TRUE(usageText.ends_with("Print version info\n"));
    EXPECT_EQ(lines[0], "vaelbackup — Zero-Knowledge Encrypted Backup CLI");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "USAGE:");
    // Lines whose syntax is too long for the column, by their 1-based number, with their gap.
    const std::map<std::size_t, std::size_t> longLines = {{6, 2}, {17, 3}, {18, 2}, {19, 3}, {24, 3}};
    for (std::size_t number = 4; number <= 26; ++number) {
        const std::string& line = lines[number - 1];
        SCOPED_TRACE(line);
        ASSERT_TRUE(line.starts_with("  vaelbackup "));
        // The search starts at 2 to step over the indent. The next double space marks the end of
        // the syntax, so the syntax itself may contain single spaces only.
        const auto gap = line.find("  ", 2);
        ASSERT_NE(gap, std::string::npos);
        const auto description = line.find_first_not_of(' ', gap);
        if (auto it = longLines.find(number); it != longLines.end()) {
            EXPECT_EQ(description - gap, it->second);
        } else {
            EXPECT_EQ(description, 51u);  // column 52
        }
    }
    EXPECT_TRUE(lines[5].starts_with("  vaelbackup run [plan|--all] [--dry-run] [--respect-conditions]  ")) << lines[5];
    EXPECT_NE(lines[5].find("--all runs every enabled plan"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[13], "  vaelbackup pin|unpin [plan] <id> [--note \"...\"]  Protect or release a milestone snapshot from pruning");
    // What this system uses, not another platform's names.
    EXPECT_EQ(lines[3], "  vaelbackup status [--json]                       Show this computer's Backup Protection Score & home-folder access");
    EXPECT_EQ(lines[8], "  vaelbackup restore [plan] --to <dir> [options]   SHA-256 + xattr verified restore (--snapshot <id> "
                        "--overwrite|--skip)");
    EXPECT_EQ(lines[22], "  vaelbackup btrfs-snapshots [--create] [--json]   List or trigger instant local btrfs snapshot");
    for (const char* foreign : {"Mac", "macOS", "APFS"}) EXPECT_EQ(usageText.find(foreign), std::string_view::npos) << foreign;
}

TEST(CLIUsage, HelpNamesTheSecretFormsForUnattendedRuns) {
    // Each form only has to be mentioned somewhere, which leaves the wording and order of the help
    // free to change.
    for (const char* form : {"--passphrase-file", "--recovery-key-file", "--new-passphrase-file", "--passphrase-stdin",
                             "--recovery-key-stdin", "--new-passphrase-stdin", "cron", "systemd timer"})
        EXPECT_NE(secretsHelpText.find(form), std::string_view::npos) << form;
    EXPECT_TRUE(secretsHelpText.ends_with("\n"));
}

// The short version string decides. If it is missing or not text, the fixed fallback is returned
// and the build number plays no part; if it is text, the build is added in brackets, provided that
// it is text too.
TEST(CLIVersion, FromTheBundleOrTheFixedFallback) {
    // One bundle is changed step by step, so each check depends on the lines before it; the build
    // "7" set first is what shows up once the short version arrives.
    VaelBundle bundle;
    EXPECT_EQ(resolveCLIVersion(bundle), "v1.0.3");
    bundle.info["CFBundleVersion"] = std::string("7");
    EXPECT_EQ(resolveCLIVersion(bundle), "v1.0.3");
    bundle.info["CFBundleShortVersionString"] = std::string("2.1.0");
    EXPECT_EQ(resolveCLIVersion(bundle), "v2.1.0 (build 7)");
    bundle.info["CFBundleVersion"] = std::int64_t{7};  // not text: no build
    EXPECT_EQ(resolveCLIVersion(bundle), "v2.1.0");
    bundle.info["CFBundleShortVersionString"] = true;
    EXPECT_EQ(resolveCLIVersion(bundle), "v1.0.3");
}

// The first source that answers ends the search, and later ones are left unread. The shared stream
// proves it: the third call names both a file and standard input, and the recovery key call after
// it still finds the line there. The order of these checks therefore matters.
TEST(CLISecrets, OptionThenPrivateFileThenStandardInput) {
    test::TempDir dir;
    const auto file = dir / "pass";
    test::writeTextFile(file, "from file\n");
    ::chmod(file.c_str(), 0600);
    // The file ends in \n and this stream in \r\n; neither ending may become part of the secret.
    std::istringstream input("from stdin\r\n");

    // Naming no source gives nullopt, which a caller can tell from the empty string that the last
    // check gets for an option with an empty value.
    EXPECT_EQ(readSecretOption(CLISecret::passphrase, {"import-vault", "/v"}, input), std::nullopt);
    EXPECT_EQ(readSecretOption(CLISecret::passphrase, {"x", "--passphrase", "p", "--passphrase-file", file}, input), "p");
    EXPECT_EQ(readSecretOption(CLISecret::passphrase, {"x", "--passphrase-file", file, "--passphrase-stdin"}, input),
              "from file");
    EXPECT_EQ(readSecretOption(CLISecret::recoveryKey, {"x", "--recovery-key-stdin"}, input), "from stdin");
    EXPECT_EQ(readSecretOption(CLISecret::newPassphrase, {"x", "--new-passphrase", ""}, input), "");
}

// Two kinds of failure are kept apart: runtime_error when the file cannot serve (open to others, a
// directory, missing), CLIUsageError when the command line itself is wrong.
TEST(CLISecrets, RefusesSharedFilesAndAmbiguousStandardInput) {
    test::TempDir dir;
    const auto file = dir / "pass";
    test::writeTextFile(file, "secret");
    std::istringstream input("s");
    // Each mode grants something beyond the owner: group read, others read, group write, then
    // group read and write. Mode 0400 passes below, so the owner's write permission is not
    // required.
    for (const mode_t mode : {0640, 0604, 0620, 0660}) {
        ::chmod(file.c_str(), mode);
        EXPECT_THROW(readSecretOption(CLISecret::passphrase, {"x", "--passphrase-file", file}, input), std::runtime_error)
            << std::oct << mode;
    }
    ::chmod(file.c_str(), 0400);
    EXPECT_EQ(readSecretOption(CLISecret::passphrase, {"x", "--passphrase-file", file}, input), "secret");
    EXPECT_THROW(readSecretOption(CLISecret::passphrase, {"x", "--passphrase-file", dir.path()}, input),
                 std::runtime_error);
    EXPECT_THROW(readSecretOption(CLISecret::passphrase, {"x", "--passphrase-file", dir / "missing"}, input),
                 std::runtime_error);
    EXPECT_THROW(readSecretOption(CLISecret::passphrase, {"x", "--passphrase-file"}, input), CLIUsageError);
    // Standard input can supply one secret. Two options that both claim it are refused although
    // this call asks for just one of them, since neither could know which part was its own.
    EXPECT_THROW(readSecretOption(CLISecret::recoveryKey, {"x", "--recovery-key-stdin", "--new-passphrase-stdin"}, input),
                 CLIUsageError);
}

// Works in place on the argument memory, which is what process listings on Linux show. Each
// character of a value is replaced by an x and the length stays: VAEL-1234 becomes nine, hunter2
// seven.
TEST(CLISecrets, ArgumentMemoryOfSecretValuesIsOverwritten) {
    // Strings rather than literals, because the function writes through the pointers. These stay
    // valid as long as no string is resized.
    std::string words[] = {"vaelbackup", "recover-key", "--recovery-key", "VAEL-1234", "--new-passphrase",
                           "hunter2",    "--note",      "keep",           "--passphrase"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    wipeSecretArguments(int(argv.size()), argv.data());
    EXPECT_EQ(words[3], "xxxxxxxxx");
    EXPECT_EQ(words[5], "xxxxxxx");
    EXPECT_EQ(words[7], "keep");
    // A secret option at the very end has no value to wipe. The array has no closing null pointer
    // either, so the function must stop by the count and not look one word further.
    EXPECT_EQ(words[8], "--passphrase");

    // The "--option=value" form: the value after the sign.
    std::string joined[] = {"vaelbackup", "import-vault", "--passphrase=two words", "--recovery-key=", "--name=keep",
                            "--passphrase-file=/k"};
    // Drops the pointers to the first set of words before the vector is used again.
    argv.clear();
    for (auto& w : joined) argv.push_back(w.data());
    wipeSecretArguments(int(argv.size()), argv.data());
    // Everything after the sign is covered, the space included, and the option name stays
    // readable. An empty value leaves nothing to write over, and --passphrase-file=/k must not be
    // taken for --passphrase merely because it begins the same way: it carries a path.
    EXPECT_EQ(joined[2], "--passphrase=xxxxxxxxx");
    EXPECT_EQ(joined[3], "--recovery-key=");
    EXPECT_EQ(joined[4], "--name=keep");
    EXPECT_EQ(joined[5], "--passphrase-file=/k");
}
