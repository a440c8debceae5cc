#pragma once
// The agent's command line.
#include <string>
#include <string_view>
#include <vector>

namespace davu {

// An element equal to `opcao`, exactly, anywhere in the list.
bool tem_argumento(const std::vector<std::string>& args, std::string_view opcao);

// A start through a link: an element after the first whose lower-case form
// begins with "davu:".
bool pelo_link(const std::vector<std::string>& args);

// The list that start-up works with: "--background" appended for a link start
// when it is not already there.
std::vector<std::string> argumentos_efetivos(const std::vector<std::string>& args);

}  // namespace davu
