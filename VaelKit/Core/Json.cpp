/*
 * Reads JSON text into values and writes values back as text. Both encoders give an empty string
 * to one recursive writer, which appends to it and differs between the two forms in white space
 * alone. Objects and arrays recurse, strings and keys pass through the escaper, and the remaining
 * kinds use nlohmann's own dump. Failed parsing and failed checks surface as JsonDecodeError.
 */
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

namespace vael::json {
namespace {

void escapeString(std::string& out, const std::string& s) {
    out.push_back('"');
    // Unsigned, so UTF-8 bytes from 0x80 up fail the c < 0x20 test below and are copied as they
    // are; as negative chars they would be escaped.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) out += fmt::format("\\u{:04x}", c);
            else out.push_back(char(c));
        }
    }
    out.push_back('"');
}

// `indent` is the level of the closing bracket and members sit one deeper: pretty [1] at level 0
// gives "[", a line with two spaces and 1, then "]".
void encode(std::string& out, const Json& v, int indent, bool pretty) {
    const auto newline = [&](int level) {
        if (!pretty) return;
        out.push_back('\n');
        out.append(size_t(level) * 2, ' ');
    };
    switch (v.type()) {
    case Json::value_t::object: {
        // Without this early return, pretty output would put a line break between the braces.
        if (v.empty()) { out += "{}"; return; }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {  // nlohmann keeps keys sorted
            if (!first) out.push_back(',');
            first = false;
            newline(indent + 1);
            escapeString(out, it.key());
            out += pretty ? " : " : ":";
            encode(out, it.value(), indent + 1, pretty);
        }
        newline(indent);
        out.push_back('}');
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) { out += "[]"; return; }
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            newline(indent + 1);
            encode(out, e, indent + 1, pretty);
        }
        newline(indent);
        out.push_back(']');
        return;
    }
    case Json::value_t::string: escapeString(out, v.get_ref<const std::string&>()); return;
    default: out += v.dump(); return;
    }
}

}  // namespace

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Translated so that callers need to catch one exception type for both syntax and type
        // errors.
        throw JsonDecodeError(std::string("malformed JSON: ") + e.what());
    }
}

std::string encodePretty(const Json& value) {
    std::string out;
    encode(out, value, 0, true);
    return out;
}

std::string encodeCompact(const Json& value) {
    std::string out;
    encode(out, value, 0, false);
    return out;
}

void fail(std::string_view key, std::string_view problem) {
    throw JsonDecodeError(fmt::format("\"{}\": {}", key, problem));
}

const Json& object(const Json& obj, std::string_view what) {
    if (!obj.is_object()) fail(what, "expected an object");
    return obj;
}

}  // namespace vael::json
