#pragma once
// What the fuzz targets share: a private scratch folder for readers that take a file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin::fuzz {

// Writes the input to a file of the given name in a scratch folder of this process.
inline std::string input_file(const uint8_t* data, size_t size, const std::string& name)
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tavrin-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::filesystem::path file = dir / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file.string();
}

}  // namespace tavrin::fuzz
