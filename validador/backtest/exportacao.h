#pragma once
// The app's export file of bots and boxes, and finding one document in it.
#include <string>
#include <string_view>

#include "comum/json.h"

namespace davu {

struct Exportacao {
    Json bots = Json::array();    // Bot documents: "bots", then the converted setup pages
    Json caixas = Json::array();  // Caixa documents
};

// Reads the export: a bare list of bots, or an object with "bots", "caixas"
// and the setups export "setups" (pages become bots). File, UTF-8 and JSON
// failures throw Falha; a setup, page or row that is not an object too.
Exportacao carregar_arquivo(const std::string& caminho);

// The same from the file's text (a leading byte-order mark is skipped).
Exportacao ler_exportacao(std::string_view texto);

// One element of `lista` by id or by the name under `chave_nome` (exact match,
// trimmed and case-insensitive, first; then a single substring match). No
// single match throws PedidoSaida listing every name of the list.
Json achar(const Json& lista, std::string_view chave_nome, const Json& alvo);

}  // namespace davu
