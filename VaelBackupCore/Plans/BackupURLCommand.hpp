#pragma once
// Commands carried by "vaelbackup:" URLs that other programs, scripts and links hand to the
// desktop application. Parsing only interprets the URL; the application acts on the command.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vael {

class BackupURLCommand {
public:
    struct OpenTab {
        std::string tab;  // lower-case screen name
        bool operator==(const OpenTab&) const = default;
    };
    struct RunPlan {
        std::string nameOrID;  // empty when the URL gives an empty plan, which names no plan
        bool operator==(const RunPlan&) const = default;
    };
    struct Verify {
        std::optional<std::string> planNameOrID;
        bool deep = false;
        bool operator==(const Verify&) const = default;
    };
    struct OpenTimeTravel {
        std::optional<std::string> planNameOrID;
        bool operator==(const OpenTimeTravel&) const = default;
    };
    struct BindVolume {
        std::string path;  // never empty
        bool operator==(const BindVolume&) const = default;
    };
    struct RunAll {
        bool operator==(const RunAll&) const = default;
    };
    using Value = std::variant<OpenTab, RunPlan, Verify, OpenTimeTravel, BindVolume, RunAll>;

    template <class Case>
        requires std::is_constructible_v<Value, Case>
    BackupURLCommand(Case command) : value_(std::move(command)) {}

    // nullopt when the URL is not of the "vaelbackup" scheme (any letter case); never fails otherwise.
    static std::optional<BackupURLCommand> parse(std::string_view url);

    const Value& value() const { return value_; }
    template <class T>
    const T* as() const { return std::get_if<T>(&value_); }

    bool operator==(const BackupURLCommand&) const = default;

private:
    Value value_;
};

}  // namespace vael
