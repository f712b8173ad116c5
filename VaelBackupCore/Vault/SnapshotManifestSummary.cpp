#include "VaelBackupCore/Vault/SnapshotManifestSummary.hpp"

#include "VaelKit/Core/Json.hpp"

#include <set>
#include <string>
#include <vector>

namespace vael {
namespace {

// Builds the manifest's top-level object, except "files", as a DOM, and walks "files" only to
// collect the chunk references. Anything it does not expect there stops the parse, and the
// caller falls back to the full decode.
//
// Depth counts open containers: 1 the manifest object, 2 the "files" array, 3 a file record,
// 4 its "chunks" array, 5 a chunk reference.
class SummaryHandler {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return scalar([] { return Json(nullptr); }); }
    bool boolean(bool v) { return scalar([v] { return Json(v); }); }
    bool number_integer(number_integer_t v) { return scalar([v] { return Json(v); }); }
    bool number_unsigned(number_unsigned_t v) { return scalar([v] { return Json(v); }); }
    bool number_float(number_float_t v, const string_t&) { return scalar([v] { return Json(v); }); }
    bool string(string_t& v) { return scalar([&v] { return Json(v); }); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A key repeated in one object stops the parse: the full decode keeps only its last value,
    // which the summary, gathering as it goes, would not always do.
    bool key(string_t& k) {
        if (!inFiles()) {
            if (const Json* object = containers_.empty() ? nullptr : containers_.back();
                object && object->is_object() && object->contains(k))
                return false;
            if (depth() == 1) {
                if (k == "files") {
                    if (sawFiles_) return false;  // a repeated key: the full decode settles it
                    sawFiles_ = true;
                }
                topKey_ = k;
            }
            key_ = k;
        } else if (depth() == 3) {
            if (!fileKeys_.insert(k).second) return false;
            fileKey_ = k;
        } else if (depth() == 5 && inChunks()) {
            if (!chunkKeys_.insert(k).second) return false;
            chunkKey_ = k;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    Json& root() { return root_; }
    std::vector<ChunkReference>& chunks() { return chunks_; }

private:
    enum class Place { header, filesValue, fileRecord, chunksValue, chunkReference, chunkField, ignored };

    std::size_t depth() const { return containers_.size(); }
    bool inFiles() const { return depth() >= 2 && filesOpen_; }
    bool inChunks() const { return fileKey_ == "chunks"; }

    // Where the next value goes.
    Place place() const {
        if (depth() <= 1) return depth() == 1 && topKey_ == "files" ? Place::filesValue : Place::header;
        if (!inFiles()) return Place::header;
        switch (depth()) {
        case 2: return Place::fileRecord;
        case 3: return inChunks() ? Place::chunksValue : Place::ignored;
        case 4: return inChunks() ? Place::chunkReference : Place::ignored;
        case 5: return inChunks() ? Place::chunkField : Place::ignored;
        default: return Place::ignored;
        }
    }

    template <class MakeJson>
    bool scalar(MakeJson&& make) {
        switch (place()) {
        case Place::header: store(make()); return true;
        case Place::chunkField: return chunkField(make());
        case Place::ignored: return true;
        default: return false;  // "files", a file record, "chunks" or a chunk reference of the wrong kind
        }
    }

    bool open(bool isArray) {
        switch (place()) {
        case Place::header: containers_.push_back(store(isArray ? Json::array() : Json::object())); return true;
        case Place::filesValue:
            if (!isArray) return false;
            filesOpen_ = true;
            break;
        case Place::fileRecord:
            if (isArray) return false;
            fileKeys_.clear();
            break;
        case Place::chunksValue:
            if (!isArray) return false;
            break;
        case Place::chunkReference:
            if (isArray) return false;
            chunk_ = {};
            seen_ = 0;
            chunkKeys_.clear();
            break;
        case Place::chunkField:
            if (isChunkField(chunkKey_)) return false;
            break;
        case Place::ignored: break;
        }
        containers_.push_back(nullptr);
        return true;
    }

    bool close() {
        if (inFiles()) {
            if (depth() == 5 && inChunks()) {
                if (seen_ != allFields) return false;
                chunks_.push_back(std::move(chunk_));
            } else if (depth() == 3) {
                fileKey_.clear();
            } else if (depth() == 2) {
                filesOpen_ = false;
            }
        }
        containers_.pop_back();
        return true;
    }

    // Puts a value of the header DOM under the current key or at the end of the current array;
    // the document itself when there is no container yet.
    Json* store(Json v) {
        if (containers_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json* parent = containers_.back();
        if (parent->is_object()) {
            Json& slot = (*parent)[key_];
            slot = std::move(v);
            return &slot;
        }
        parent->push_back(std::move(v));
        return &parent->back();
    }

    static bool isChunkField(const std::string& k) { return k == "sha256" || k == "plainSize" || k == "storedSize"; }

    // The three fields of a chunk reference, checked as ChunkReference::fromJson checks them;
    // other keys are ignored as it ignores them.
    bool chunkField(const Json& v) {
        try {
            if (chunkKey_ == "sha256") {
                chunk_.sha256 = json::as<std::string>(v, chunkKey_);
                seen_ |= sha256Seen;
            } else if (chunkKey_ == "plainSize") {
                chunk_.plainSize = json::as<std::int64_t>(v, chunkKey_);
                seen_ |= plainSizeSeen;
            } else if (chunkKey_ == "storedSize") {
                chunk_.storedSize = json::as<std::int64_t>(v, chunkKey_);
                seen_ |= storedSizeSeen;
            }
            return true;
        } catch (const JsonDecodeError&) {
            return false;
        }
    }

    static constexpr unsigned sha256Seen = 1, plainSizeSeen = 2, storedSizeSeen = 4;
    static constexpr unsigned allFields = sha256Seen | plainSizeSeen | storedSizeSeen;

    Json root_;
    std::vector<Json*> containers_;  // null for the containers of "files", which are not kept
    std::string key_, topKey_, fileKey_, chunkKey_;
    std::set<std::string> fileKeys_, chunkKeys_;  // of the file record and chunk reference open
    bool sawFiles_ = false, filesOpen_ = false;
    ChunkReference chunk_;
    unsigned seen_ = 0;
    std::vector<ChunkReference> chunks_;
};

}  // namespace

std::optional<BackupSnapshotManifest> readManifestSummary(std::string_view jsonText) {
    SummaryHandler handler;
    if (!Json::sax_parse(jsonText.begin(), jsonText.end(), &handler)) return std::nullopt;
    try {
        BackupSnapshotManifest manifest = BackupSnapshotManifest::fromJson(handler.root());
        if (!handler.chunks().empty()) {
            BackupFileRecord holder;
            holder.chunks = std::move(handler.chunks());
            manifest.files.push_back(std::move(holder));
        }
        return manifest;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace vael
