/*
 * Reads one string setting of the desktop through GSettings, or from a reader set for tests. The
 * reader, when set, answers alone, even with nullopt. Otherwise schema, path, key and value type
 * are checked in that order before any settings object is made, because GLib treats a mistake
 * there as a programming error.
 */
#include "Platform/DesktopSettings.hpp"

#include <gio/gio.h>

#include <memory>
#include <mutex>

namespace vael::platform {
namespace {

std::mutex& readerMutex() {
    static std::mutex m;
    return m;
}

DesktopSettingsReader& testReader() {
    static DesktopSettingsReader reader;
    return reader;
}

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct KeyUnref {
    void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};

}  // namespace

std::optional<std::string> desktopSettingString(std::string_view schemaId, std::string_view key) {
    {
        // The lock covers the reader's call, so a reader must not call back into this file; the
        // scope ends before GSettings is touched.
        std::lock_guard guard(readerMutex());
        if (testReader()) return testReader()(schemaId, key);
    }
    // g_settings_new aborts the process for a schema that is not installed, so the schema and the
    // key are looked up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    const std::string id(schemaId), name(key);
    // TRUE also searches the parent sources, so schemas from every installed data folder are
    // found.
    std::unique_ptr<GSettingsSchema, SchemaUnref> schema(g_settings_schema_source_lookup(source, id.c_str(), TRUE));
    // A relocatable schema has a null path and could not be opened below without one.
    if (!schema || !g_settings_schema_get_path(schema.get()) || !g_settings_schema_has_key(schema.get(), name.c_str()))
        return std::nullopt;
    std::unique_ptr<GSettingsSchemaKey, KeyUnref> schemaKey(g_settings_schema_get_key(schema.get(), name.c_str()));
    // Enumeration keys are stored as strings and pass this test too.
    if (!g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey.get()), G_VARIANT_TYPE_STRING))
        return std::nullopt;
    // The nulls select the default backend and the schema's own path, which the check above showed
    // to exist.
    GSettings* settings = g_settings_new_full(schema.get(), nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, name.c_str());
    std::string result = value ? value : "";
    g_free(value);
    g_object_unref(settings);
    return result;
}

void setDesktopSettingsForTesting(DesktopSettingsReader reader) {
    std::lock_guard guard(readerMutex());
    testReader() = std::move(reader);
}

}  // namespace vael::platform
