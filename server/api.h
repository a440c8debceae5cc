#pragma once
// The broker REST proxy's one call over HTTPS.
#include <string>
#include <string_view>

namespace davu {

struct ChamadaCorretora {
    std::string metodo;     // "GET" or "POST" (empty body)
    std::string url;        // REST followed by the path, sent as written
    std::string token;      // "X-Token" of the request, may be empty
    std::string app_id;     // sent as "Deriv-App-ID" with personal-access tokens
    std::string ca_extra;   // PEM file of further trusted authorities, or empty
    long espera_ms = 18000; // connecting, and every wait for data
};

struct RespostaCorretora {
    int status = 502;
    std::string corpo;  // the broker's body, "{}" when empty; the failure object on 502
};

// True when the token carries the personal-access-token prefix, in any letter case.
bool token_pessoal(std::string_view token);

// {"error": {"message": texto}} in plain ASCII.
std::string objeto_falha(std::string_view texto);

// Makes the call. Any status the broker answers is passed through; no answer
// (refused, TLS, time-out, a token that cannot be a header value) is 502 with
// the failure object. Never logs the token.
RespostaCorretora chamar_corretora(const ChamadaCorretora& chamada);

}  // namespace davu
