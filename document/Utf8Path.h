#pragma once
// Paths are UTF-8 strings in the core. std::filesystem takes a narrow string
// in the system's code page on Windows, so there they go through char8_t.
#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string& str) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(str.begin(), str.end()));
#else
    return std::filesystem::path(str);
#endif
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string str = path.u8string();
    return std::string(str.begin(), str.end());
#else
    return path.string();
#endif
}
