/*
 * Defines plain value records with public fields for drive health, benchmark progress and
 * benchmark results. Where a make function exists, it is the way in that limits the values;
 * setting fields directly or decoding JSON goes past those limits. Progress has no JSON form, the
 * other two do.
 */
#pragma once
// Records of the SMART reader and the benchmark.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

namespace vael {

// make fills this struct by position, so fields must not be reordered without changing it too.
struct NVMeSmartReport {
    std::string id;
    bool isAvailable = false;
    std::string modelName;
    // Zero means no warning; healthScore treats any other value alike.
    std::uint8_t criticalWarning = 0;
    int percentageUsed = 0;
    int availableSparePercent = 0;
    // The limit for availableSparePercent: healthScore takes off 25 when the spare is below it.
    int availableSpareThreshold = 0;
    int temperatureCelsius = 0;
    // In bytes, as is the written total.
    double totalBytesRead = 0;
    double totalBytesWritten = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t powerOnHours = 0;
    std::uint64_t unsafeShutdowns = 0;
    std::uint64_t mediaErrors = 0;
    Date sampledAt{};

    // All fifteen fields; the three percentages are clamped to 0...100 and negative or NaN byte
    // totals become 0.
    static NVMeSmartReport make(std::string id, bool isAvailable, std::string modelName,
                                std::uint8_t criticalWarning, int percentageUsed, int availableSparePercent,
                                int availableSpareThreshold, int temperatureCelsius, double totalBytesRead,
                                double totalBytesWritten, std::uint64_t powerCycles, std::uint64_t powerOnHours,
                                std::uint64_t unsafeShutdowns, std::uint64_t mediaErrors, Date sampledAt);

    // From 0 to 100, higher is better; also 0 when the report is not available.
    int healthScore() const;
    // Decimal terabytes: 2.5e12 bytes give 2.5, not the 2.27 of binary units.
    double totalTerabytesWritten() const { return totalBytesWritten / 1e12; }
    double totalTerabytesRead() const { return totalBytesRead / 1e12; }

    std::string encode() const;
    static NVMeSmartReport decode(std::string_view json);  // every key required, no clamping

    // A NaN total would make a report unequal even to itself; make rules that out.
    bool operator==(const NVMeSmartReport&) const = default;
};

struct DiskBenchmarkProgress {
    double fraction = 0;
    std::string phaseEN;
    std::string phaseTR;
    double currentMBps = 0;

    // fraction clamped to 0...1 (NaN gives 0); a negative or NaN rate gives 0.
    static DiskBenchmarkProgress make(double fraction, std::string phaseEN, std::string phaseTR,
                                      double currentMBps);

    bool operator==(const DiskBenchmarkProgress&) const = default;
};

// Rates in MiB (1,048,576 bytes) per second.
struct DiskBenchmarkResult {
    Uuid id;
    std::string volumeName;
    std::string targetPath;
    int sampleSizeMB = 0;
    double sequentialWriteMBps = 0;
    double sequentialReadMBps = 0;
    double random4KWriteMBps = 0;
    double random4KReadMBps = 0;
    // Operations per second, so the MiB unit above does not apply to the two IOPS fields.
    double random4KWriteIOPS = 0;
    double random4KReadIOPS = 0;
    double elapsedSeconds = 0;
    Date timestamp{};

    std::string encode() const;
    static DiskBenchmarkResult decode(std::string_view json);

    // Compares id and timestamp too, so two runs with the same rates are still different.
    bool operator==(const DiskBenchmarkResult&) const = default;
};

}  // namespace vael
