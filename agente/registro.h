#pragma once
// The agent log: agente.log in the data folder, appended one record at a time.
#include <filesystem>
#include <string>

namespace davu {

// Appends "<local time> <msg>" and a line end to agente.log in DATA, opening and
// closing the file for this one record. Failures of the file are ignored.
void registrar(const std::string& msg);

// The same into a given file.
void registrar_em(const std::filesystem::path& arquivo, const std::string& msg);

}  // namespace davu
