#pragma once
// Texts compiled into the core and addressed by number, like the resources of a program file.
#include <optional>
#include <string_view>

namespace velquor {

// The default settings text.
inline constexpr int kDefaultSettingsResource = 6;

// nullopt when no text has that number.
std::optional<std::string_view> FindTextResource(int number);

}  // namespace velquor
