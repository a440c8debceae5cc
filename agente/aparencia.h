#pragma once
// What the GUI start takes from the program folder and the environment.
#include <filesystem>
#include <optional>
#include <string>

namespace davu {

// The browser switches that keep hidden pages at full speed.
inline constexpr const char* FLAGS_SEGUNDO_PLANO =
    " --disable-background-timer-throttling --disable-renderer-backgrounding"
    " --disable-backgrounding-occluded-windows";

// The new value of QTWEBENGINE_CHROMIUM_FLAGS: the current one (empty when
// missing) with the switches appended, blanks trimmed at both ends.
std::string flags_navegador(const std::optional<std::string>& atual);

// Davu.ico in the program folder, else assets/favicon.png; nullopt when neither exists.
std::optional<std::filesystem::path> escolher_icone(const std::filesystem::path& app);

}  // namespace davu
