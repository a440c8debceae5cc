#pragma once
// Which addresses the app window hands to the default browser.
#include <string_view>

namespace davu {

// True for an http or https address whose host is neither "127.0.0.1" nor
// "localhost" (both compared whole, as the URL type reports them).
bool abrir_fora(std::string_view esquema, std::string_view host);

}  // namespace davu
