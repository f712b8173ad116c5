#pragma once
// A stand-in for a system tool: a small script that records each call's arguments and standard
// input and answers with canned output, exit status and error text. Answers may be set per first
// argument (the tool's verb), falling back to the tool-wide answer.

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TestSupport.hpp"

namespace vael::test {

class DiskFakeTool {
public:
    DiskFakeTool(const std::filesystem::path& folder, const std::string& name) : dir_(folder), name_(name) {
        const auto script = path();
        writeTextFile(script,
                      "#!/bin/sh\n"
                      "d='" + dir_.string() + "'; n='" + name_ + "'\n"
                      "i=$(cat \"$d/$n.count\" 2>/dev/null || echo 0); i=$((i+1)); echo $i > \"$d/$n.count\"\n"
                      "for a in \"$@\"; do printf '%s\\037' \"$a\"; done > \"$d/$n.args.$i\"\n"
                      "cat > \"$d/$n.stdin.$i\"\n"
                      "key=\"$d/$n.$1\"; [ -e \"$key.rc\" ] || [ -e \"$key.out\" ] || [ -e \"$key.err\" ] || key=\"$d/$n\"\n"
                      "[ -e \"$key.out\" ] && cat \"$key.out\"\n"
                      "[ -e \"$key.err\" ] && cat \"$key.err\" >&2\n"
                      "exit $(cat \"$key.rc\" 2>/dev/null || echo 0)\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::filesystem::path path() const { return dir_ / name_; }

    // Answers for every call, or for calls whose first argument is `verb`.
    void answer(const std::string& out, const std::string& err = "", int rc = 0, const std::string& verb = "") const {
        const auto base = dir_ / (verb.empty() ? name_ : name_ + "." + verb);
        writeTextFile(base.string() + ".out", out);
        writeTextFile(base.string() + ".err", err);
        writeTextFile(base.string() + ".rc", std::to_string(rc));
    }

    int callCount() const {
        const auto f = dir_ / (name_ + ".count");
        return std::filesystem::exists(f) ? std::stoi(readTextFile(f)) : 0;
    }

    // Arguments of call `i` (from 1).
    std::vector<std::string> args(int i) const {
        const std::string raw = readTextFile(dir_ / (name_ + ".args." + std::to_string(i)));
        std::vector<std::string> out;
        std::string cur;
        for (char c : raw) {
            if (c == '\037') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }

    std::string stdinOf(int i) const { return readTextFile(dir_ / (name_ + ".stdin." + std::to_string(i))); }

private:
    std::filesystem::path dir_;
    std::string name_;
};

}  // namespace vael::test
