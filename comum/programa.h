#pragma once
// What the programs share about their process.
#include <filesystem>
#include <string>
#include <vector>

namespace davu {

// The arguments after the program's name, as UTF-8 (on Windows argv is in the
// ANSI code page, which would spoil names such as "AJUSTÁVEL AO LUCRO" or
// "C:\Users\João").
std::vector<std::string> argumentos_utf8(int argc, char** argv);

// The folder of the running executable, absolute, symbolic links resolved.
// Throws Falha when the system cannot say where the executable is.
std::filesystem::path pasta_do_programa();

}  // namespace davu
