#pragma once
// What the command-line programs share about their process.
#include <string>
#include <vector>

namespace davu {

// The arguments after the program's name, as UTF-8 (on Windows argv is in the
// ANSI code page, which would spoil names such as "AJUSTÁVEL AO LUCRO" or
// "C:\Users\João").
std::vector<std::string> argumentos_utf8(int argc, char** argv);

}  // namespace davu
