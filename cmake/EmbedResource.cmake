# Writes a C++ source that holds a file's bytes as a string_view, so a resource ships inside the
# library instead of beside the program. Run as: cmake -DINPUT=<file> -DOUTPUT=<source>
# -DSYMBOL=<qualified name> -P EmbedResource.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${SYMBOL}")
set(namespaceName "${CMAKE_MATCH_1}")
set(variableName "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${namespaceName} {
namespace {
constexpr char kBytes[] = {
    ${bytes}0};
}  // namespace
extern const std::string_view ${variableName};
const std::string_view ${variableName}(kBytes, ${byteCount});
}  // namespace ${namespaceName}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
