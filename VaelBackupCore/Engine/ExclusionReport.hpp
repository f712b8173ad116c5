#pragma once
// What the rules of a run or a dry run left out: each item a rule took, with that rule, and the
// totals. A left-out folder counts as one item, with the bytes of every file below it, so a run
// can say how much it did not back up without listing what it never entered.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

struct ExcludedItem {
    std::string relativePath;  // as a snapshot names items: the source's root name first
    std::string rule;          // the pattern as written, or what else left the item out
    std::string origin;        // where the rule comes from ("Developer Artifacts preset")
    bool isDirectory = false;
    std::int64_t bytes = 0;    // a file's size; for a folder, the files below it

    bool operator==(const ExcludedItem&) const = default;
};

struct ExclusionReport {
    std::vector<ExcludedItem> items;  // in walk order

    std::int64_t itemCount() const { return std::int64_t(items.size()); }
    std::int64_t byteCount() const;
    bool empty() const { return items.empty(); }

    // "3 items, 1.2 MB"; "1 item, 0 B".
    std::string totalsText() const;
    // The first `shown` paths, folders with a trailing "/", then "… and N more".
    std::string firstPaths(std::size_t shown) const;
    // "src/node_modules/  ← node_modules/ (Developer Artifacts preset) · 1.2 MB"
    static std::string describe(const ExcludedItem& item);

    // The bytes of the regular files in and below `folder`, on its own file system, without
    // following links; what cannot be read counts nothing.
    static std::int64_t bytesBelow(const std::filesystem::path& folder, std::stop_token stop = {});

    bool operator==(const ExclusionReport&) const = default;
};

}  // namespace vael
