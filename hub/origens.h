#pragma once
// The Origin values the hub admits.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace davu {

// The hosted site's https origins: the product's registration data, supplied at
// build time (CMake cache variable DAVU_ORIGENS_SITE, comma-separated).
extern const std::vector<std::string> ORIGENS_SITE;

// The agent's own origins at porta_http and 8777, the site origins and the
// non-empty items of `extra` (DAVU_ORIGENS_EXTRA) split at ",", kept as written.
std::set<std::string> montar_origens(int porta_http, std::string_view extra);

}  // namespace davu
