#pragma once
// Where a finished download goes: the chosen path, or a named place in the
// data folder when that path cannot take it. The file is never removed before
// it is whole at its new place.
#include <filesystem>
#include <system_error>

namespace davu {

// The folder of the data folder that keeps downloads that could not be saved
// where the user chose.
inline constexpr const char* PASTA_NAO_SALVOS = "downloads";

// Moves the file `de` onto `para`: one rename within a volume (replacing a
// file there), else a complete copy beside the target renamed over it. On
// failure `de` is left as it was and no partial copy remains.
std::error_code mover_arquivo(const std::filesystem::path& de, const std::filesystem::path& para);

// A path in `pasta` named `nome` that names nothing yet: the name itself, else
// "<stem> (2)<ext>", "<stem> (3)<ext>" and so on.
std::filesystem::path caminho_livre(const std::filesystem::path& pasta, const std::filesystem::path& nome);

}  // namespace davu
