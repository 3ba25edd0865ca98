// Both INI dialects: the settings reader and the strict business-configuration reader.
#include <cstdint>
#include <string>

#include "util/settings_ini.h"
#include "util/strict_ini.h"

// Gives the same text to both parsers, each in its own try block, so a refusal by one still lets
// the other run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        tavrin::IniFile ini = tavrin::IniFile::parse(text);
        ini.get("PB", "BACKUP_PATH");
    } catch (const std::exception&) {}
    try {
        tavrin::ConfIni conf = tavrin::ConfIni::parse(text);
        // The keys come from the parsed text, so get meets whatever names it held.
        for (const char* section : {"HS.FieldMap", "DEFAULT", "A"})
            for (const auto& key : conf.keys(section)) conf.get(section, key);
    } catch (const std::exception&) {}
    return 0;
}
