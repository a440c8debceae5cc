/*
 * Turns the text of an export into one list of bots and one of boxes, and picks a single element
 * out of such a list. ler_exportacao takes the file's own bots first, then walks setups, pages and
 * rows, converting each row with a known contract and making a bot of each page that still has
 * rows. The small readers ahead of it settle absent, null and wrongly typed values, so defaults
 * and error texts stay in one place. achar does not depend on the parsing and works on either
 * list.
 */
#include "validador/backtest/exportacao.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
#include <vector>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/numeros_texto.h"
#include "validador/backtest/tabelas.h"

namespace davu {

namespace {

// Unicode lower case of UTF-8 text (root locale, full mapping).
std::string em_minusculas(std::string_view s) {
    if (s.empty()) return {};
    UErrorCode st = U_ZERO_ERROR;
    int32_t n16 = 0;
    // Each ICU step runs twice: without a buffer it only reports the length and sets an overflow
    // status, which is why st is reset before the real call. Malformed bytes become U+FFFD.
    u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &st);
    st = U_ZERO_ERROR;
    std::u16string u(static_cast<size_t>(n16), u'\0');
    u_strFromUTF8WithSub(u.data(), n16, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &st);
    if (U_FAILURE(st)) throw Falha("texto inválido para minúsculas", TipoErro::unicode);

    st = U_ZERO_ERROR;
    // The length is measured again because lower-casing can change it: U+0130 becomes two UTF-16
    // units. The empty locale name selects the root rules, so the result does not depend on the
    // machine's language.
    const int32_t nl = u_strToLower(nullptr, 0, u.data(), n16, "", &st);
    st = U_ZERO_ERROR;
    std::u16string low(static_cast<size_t>(nl), u'\0');
    u_strToLower(low.data(), nl, u.data(), n16, "", &st);
    if (U_FAILURE(st)) throw Falha("texto inválido para minúsculas", TipoErro::unicode);

    st = U_ZERO_ERROR;
    int32_t n8 = 0;
    u_strToUTF8(nullptr, 0, &n8, low.data(), nl, &st);
    st = U_ZERO_ERROR;
    std::string out(static_cast<size_t>(n8), '\0');
    u_strToUTF8(out.data(), n8, nullptr, low.data(), nl, &st);
    if (U_FAILURE(st)) throw Falha("texto inválido para minúsculas", TipoErro::unicode);
    return out;
}

// Gives obter_ou_nulo something lasting to refer to when a key is absent.
const Json NULO = nullptr;

// d.get(chave) of a document; anything but an object has no keys.
const Json* obter(const Json& d, std::string_view chave) {
    // A null pointer means the key is absent, while a key that holds null gives a pointer to that
    // null. The pointer refers into d and lasts no longer than it.
    if (!d.is_object()) return nullptr;
    auto it = d.find(chave);
    return it == d.end() ? nullptr : &*it;
}

const Json& obter_ou_nulo(const Json& d, std::string_view chave) {
    const Json* v = obter(d, chave);
    return v ? *v : NULO;
}

Json lista_do_arquivo(const Json& doc, std::string_view chave) {
    const Json& v = obter_ou_nulo(doc, chave);
    if (falso(v)) return Json::array();
    if (!v.is_array()) throw Falha("\"" + std::string(chave) + "\" não é uma lista", TipoErro::tipo);
    return v;
}

const Json& objeto(const Json& v, std::string_view o_que) {
    if (!v.is_object()) throw Falha(std::string(o_que) + " não é um objeto", TipoErro::tipo);
    return v;
}

// A list read from a setup or page: absent or null counts as empty.
const Json& lista_interna(const Json& d, std::string_view chave) {
    // Static because the caller gets a reference that must outlive this call; the other return
    // refers into d, so no list is copied.
    static const Json VAZIA = Json::array();
    const Json& v = obter_ou_nulo(d, chave);
    if (falso(v)) return VAZIA;
    if (!v.is_array()) throw Falha("\"" + std::string(chave) + "\" não é uma lista", TipoErro::tipo);
    return v;
}

// js_num with a fallback kept as the integer it is; a number read as zero
// also gives the fallback.
Json numero_ou(const Json* x, int64_t padrao) {
    if (!x) return Json(padrao);
    // Reading with two different fallbacks shows whether one was used: an unreadable value gives 1
    // and 2, which differ, while a real 1 gives 1 both times. NaN needs its own test because it
    // never equals itself.
    const double a = js_num(*x, 1.0), b = js_num(*x, 2.0);
    const bool lido = a == b || (std::isnan(a) && std::isnan(b));
    if (!lido || a == 0.0) return Json(padrao);
    return Json(a);
}

Json converter_linha(const Json& er) {
    static const std::vector<std::pair<std::string_view, std::string_view>> UNIDADES_EXPORT = {
        {"Ticks", "t"}, {"Segundos", "s"}, {"Minutos", "m"}, {"Horas", "h"}};

    Json row = Json::object();
    // at() throws when the key is missing, so callers check the row with contrato_conhecido first.
    row["contract_label"] = er.at("contract_label");
    row["duration"] = numero_ou(obter(er, "duration"), 1);

    const Json& u = obter_ou_nulo(er, "duration_unit");
    Json unidade = u;
    if (u.is_string()) {
        // "Minutos" becomes "m"; a string outside the table, such as "m" itself, passes through
        // unchanged.
        for (const auto& [nome, letra] : UNIDADES_EXPORT) {
            if (u.get_ref<const std::string&>() == nome) unidade = std::string(letra);
        }
    }
    if (falso(unidade)) unidade = "t";
    row["duration_unit"] = unidade;

    const Json& digit = obter_ou_nulo(er, "digit");
    // Only an absent or null digit takes the default. A plain falso test would also replace a
    // digit of 0, which is a valid choice.
    row["digit"] = digit.is_null() ? std::string("5") : texto_valor(digit);

    const Json& sinal = obter_ou_nulo(er, "barrier_sign");
    row["barrier_sign"] = falso(sinal) ? Json("+") : sinal;
    row["barrier_value"] = numero_ou(obter(er, "barrier_value"), 0);
    row["hunter"] = verdadeiro(obter_ou_nulo(er, "hunter"));
    const Json& ativo = obter_ou_nulo(er, "active");
    // Only a literal false switches the row off; absent, null or 0 leaves it active.
    row["active"] = !(ativo.is_boolean() && !ativo.get<bool>());

    const Json& cond = obter_ou_nulo(er, "conditions");
    // A row without conditions gets a single UNIVERSAL one. gatilhos_regra has no branch for that
    // kind, so it narrows nothing there.
    row["conditions"] = verdadeiro(cond) ? cond : Json::array({Json{{"kind", "UNIVERSAL"}}});
    return row;
}

bool contrato_conhecido(const Json* label) {
    return label && label->is_string() && buscar_contrato(label->get_ref<const std::string&>()) != nullptr;
}

}  // namespace

Exportacao ler_exportacao(std::string_view texto) {
    // The byte-order mark is itself valid UTF-8, so the check below would let it through to the
    // JSON parser; it has to be removed here.
    if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
    if (!utf8_valido(texto)) throw Falha("o arquivo não é texto UTF-8 válido", TipoErro::unicode);
    const Json doc = ler_json(texto);

    Exportacao ex;
    if (doc.is_array()) {
        ex.bots = doc;
        return ex;
    }
    objeto(doc, "o arquivo exportado");
    // The file's own bots go in before the setup pages, because the ids made below use the size of
    // this list.
    ex.bots = lista_do_arquivo(doc, "bots");
    ex.caixas = lista_do_arquivo(doc, "caixas");

    const Json& setups = obter_ou_nulo(doc, "setups");
    if (falso(setups)) return ex;
    objeto(setups, "\"setups\"");
    for (const auto& [nome_setup, setup] : setups.items()) {
        objeto(setup, "o setup " + nome_setup);
        for (const Json& page : lista_interna(setup, "pages")) {
            objeto(page, "uma página do setup " + nome_setup);
            Json rows = Json::array();
            for (const Json& er : lista_interna(page, "custom_rules")) {
                objeto(er, "uma linha do setup " + nome_setup);
                // A row whose contract label is missing, not a string or unknown is left out
                // without an error; a row that is not an object has already thrown.
                if (contrato_conhecido(obter(er, "contract_label"))) rows.push_back(converter_linha(er));
            }
            // A page whose rows were all left out makes no bot and uses up no id number.
            if (rows.empty()) continue;

            std::string rotulo;
            const Json& nome_pg = obter_ou_nulo(page, "name");
            const Json& mercado = obter_ou_nulo(page, "market");
            if (verdadeiro(nome_pg)) {
                rotulo = texto_valor(nome_pg);
            } else if (verdadeiro(mercado)) {
                rotulo = texto_valor(mercado);
            }
            Json bot = Json::object();
            // The suffix is the number of bots so far: with 3 bots from the file, the first page
            // of setup "A" becomes "A-3". The list grows with each page, so no suffix repeats
            // within a file.
            bot["id"] = nome_setup + "-" + std::to_string(ex.bots.size());
            // Without a page name or market the label is empty, and trimming removes the space
            // left after the dot.
            bot["name"] = aparar(nome_setup + " · " + rotulo);
            bot["rows"] = std::move(rows);
            ex.bots.push_back(std::move(bot));
        }
    }
    return ex;
}

Exportacao carregar_arquivo(const std::string& caminho) { return ler_exportacao(ler_arquivo(caminho)); }

Json achar(const Json& lista, std::string_view chave_nome, const Json& alvo) {
    const std::string alvo_txt = texto_valor(alvo);
    const std::string a = em_minusculas(aparar(alvo_txt));

    // One pass in list order tests the id and then the name of each element, so an earlier element
    // matched by name wins over a later one matched by id.
    for (const Json& el : lista) {
        if (em_minusculas(texto_valor(obter_ou_nulo(el, "id"))) == a) return el;
        const Json* nome = obter(el, chave_nome);
        if (em_minusculas(aparar(nome ? texto_valor(*nome) : std::string())) == a) return el;
    }
    const Json* unico = nullptr;
    int n = 0;
    for (const Json& el : lista) {
        const Json* nome = obter(el, chave_nome);
        // An empty target is found in every name, so it succeeds here only when the list has a
        // single element.
        if (em_minusculas(nome ? texto_valor(*nome) : std::string()).find(a) != std::string::npos) {
            unico = &el;
            ++n;
        }
    }
    // With "Alfa 1" and "Alfa 2" in the list, "alfa" counts two and fails, while "fa 2" counts one
    // and is returned as a copy.
    if (n == 1) return *unico;

    std::string msg = "não achei \"" + alvo_txt + "\" (ou achei mais de um). Disponíveis: ";
    bool primeiro = true;
    for (const Json& el : lista) {
        if (!primeiro) msg += ", ";
        msg += "\"" + texto_valor(obter_ou_nulo(el, chave_nome)) + "\"";
        primeiro = false;
    }
    throw PedidoSaida(msg);
}

}  // namespace davu
