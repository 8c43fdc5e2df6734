#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The installer's file name as the page gives it, made safe for the update folder.
namespace zorva {

inline constexpr std::size_t max_installer_name_length = 128;

// The file name's last part after "/" or "\", with everything but A-Z, a-z, 0-9, "-", "." and "_"
// dropped and the dots at both ends removed. May come out empty or too long; see below.
inline std::string clean_installer_name(std::string_view filename)
{
    // 1. Only the last part of a path counts, whichever separator the page's system uses.
    if (auto separator = filename.find_last_of("/\\"); separator != std::string_view::npos)
        filename.remove_prefix(separator + 1);
    // 2. Everything but a small, safe alphabet goes, blanks and non-ASCII letters included.
    std::string name;
    for (char c : filename) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
            name += c;
    }
    // 3. Dots at either end would make hidden files or odd names; they go too.
    auto first = name.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    return name.substr(first, name.find_last_not_of('.') - first + 1);
}

// Whether a cleaned name has an acceptable length (1 to 128 bytes).
inline bool has_installer_name_length(std::string_view name)
{
    return !name.empty() && name.size() <= max_installer_name_length;
}

// Whether the name ends, in ASCII lower case, with ".exe", ".msi", ".appimage" or ".deb".
inline bool has_installer_kind(std::string_view name)
{
    auto ends_with_lower = [name](std::string_view kind) {
        if (name.size() < kind.size())
            return false;
        auto tail = name.substr(name.size() - kind.size());
        for (std::size_t index = 0; index < kind.size(); ++index) {
            char c = tail[index];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kind[index])
                return false;
        }
        return true;
    };
    return ends_with_lower(".exe") || ends_with_lower(".msi") || ends_with_lower(".appimage") || ends_with_lower(".deb");
}

}
