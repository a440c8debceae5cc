/*
 * Turns what the hub's peers send into checked JSON values and builds the messages the hub itself
 * sends. Both readers of peer traffic start from ler_mensagem, where unreadable data becomes an
 * empty optional that the caller can drop quietly. Data that parses but carries an unusable value
 * in an operator's message throws Falha instead. An operator event is classified, freed of its
 * routing field and encoded once, while a screen's command stays a JSON value. The functions keep
 * no state between calls.
 */
#include "hub/mensagens.h"

#include <cmath>
#include <limits>

#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "comum/unicode.h"

namespace davu {

namespace {

constexpr int64_t MAIOR = std::numeric_limits<int64_t>::max();
constexpr int64_t MENOR = std::numeric_limits<int64_t>::min();

int64_t inteiro_de_texto(const std::string& s) {
    const std::u32string t = aparar(decodificar_utf8(s));
    size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) negativo = t[i++] == U'-';
    // A blank text or a lone sign has no digits, so it throws here instead of passing as 0.
    if (i == t.size()) throw Falha("n inválido", TipoErro::valor);
    // Accumulate toward the sign so that INT64_MIN is reachable; saturate beyond.
    int64_t v = 0;
    bool estourou = false;
    for (; i < t.size(); ++i) {
        const int d = valor_digito(t[i]);
        if (d < 0) throw Falha("n inválido", TipoErro::valor);
        // After an overflow the remaining characters are still checked, so a long number with a
        // letter at its end throws rather than saturating.
        if (estourou) continue;
        if (negativo) {
            // Tested before multiplying, because signed overflow is undefined. The division cuts
            // toward zero: with v at -922337203685477580, a digit 8 passes and gives exactly
            // MENOR, while a digit 9 makes the bound -922337203685477579 and saturates.
            if (v < (MENOR + d) / 10) estourou = true;
            else v = v * 10 - d;
        } else {
            if (v > (MAIOR - d) / 10) estourou = true;
            else v = v * 10 + d;
        }
    }
    if (estourou) return negativo ? MENOR : MAIOR;
    return v;
}

}  // namespace

std::optional<Json> ler_mensagem(std::string_view dados, bool binaria) {
    if (binaria && !utf8_valido(dados)) return std::nullopt;
    try {
        return ler_json(dados);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TextoHub codificar(const Json& doc) {
    std::string texto;
    try {
        texto = escrever_json(doc, Escape::utf8);
    } catch (const std::exception&) {
        return nullptr;
    }
    // The result is a null pointer on failure, so users of a TextoHub must test it before reading
    // the text.
    if (!utf8_valido(texto)) return nullptr;
    return std::make_shared<const std::string>(std::move(texto));
}

Json msg_agente(const std::string& versao, bool operador) {
    Json m = Json::object();
    m["ev"] = "agente";
    m["versao"] = versao;
    m["operador"] = operador;
    return m;
}

Json msg_operador_saiu() {
    Json m = Json::object();
    m["ev"] = "agente";
    m["operador"] = false;
    return m;
}

Json msg_pedido_estado(int64_t tela) {
    Json m = Json::object();
    m["cmd"] = "estado";
    m["de"] = tela;
    m["rid"] = 0;
    return m;
}

Json msg_recusa(const Json& rid) {
    Json m = Json::object();
    m["ev"] = "resposta";
    m["resp"] = rid;
    m["erro"] = std::string(ERRO_SEM_OPERADOR);
    return m;
}

int64_t inteiro_batimento(const Json& n) {
    // Null and false end here, so a boolean that reaches the next test can only be true.
    if (falso(n)) return 0;
    if (n.is_boolean()) return 1;
    // Must precede the is_number_integer test, which also accepts unsigned values: 2^63 read as
    // int64_t would turn negative instead of saturating.
    if (n.is_number_unsigned()) {
        const auto u = n.get<uint64_t>();
        return u > static_cast<uint64_t>(MAIOR) ? MAIOR : static_cast<int64_t>(u);
    }
    if (n.is_number_integer()) return n.get<int64_t>();
    if (n.is_number_float()) {
        const double d = n.get<double>();
        if (!std::isfinite(d)) throw Falha("n inválido", TipoErro::valor);
        return saturar_int64(d);
    }
    if (n.is_string()) return inteiro_de_texto(n.get_ref<const std::string&>());
    throw Falha("n inválido", TipoErro::valor);
}

std::optional<int64_t> tela_destino(const Json& para) {
    if (para.is_boolean()) return para.get<bool>() ? std::optional<int64_t>(1) : std::nullopt;
    if (para.is_number_unsigned()) {
        const auto u = para.get<uint64_t>();
        if (u > static_cast<uint64_t>(MAIOR)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (para.is_number_integer()) return para.get<int64_t>();
    if (para.is_number_float()) {
        const double d = para.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        // The bounds differ on purpose: 2^63 does not fit int64_t but -2^63 does, and casting a
        // double outside the range is undefined.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (para.is_array() || para.is_object()) {
        if (para.empty()) return std::nullopt;
        throw Falha("para inválido", TipoErro::tipo);
    }
    return std::nullopt;  // texts and null
}

EventoOperador ler_evento_operador(std::string_view dados, bool binaria) {
    EventoOperador e;
    std::optional<Json> msg = ler_mensagem(dados, binaria);
    // A fresh EventoOperador has the type ignorar, so returning it untouched means that the
    // message is skipped.
    if (!msg) return e;
    if (!msg->is_object()) throw Falha("mensagem do operador não é um objeto", TipoErro::tipo);

    const auto ev = msg->find("ev");
    if (ev != msg->end() && ev->is_string() && ev->get_ref<const std::string&>() == "vivo") {
        const auto n = msg->find("n");
        e.tipo = EventoOperador::Tipo::batimento;
        e.n = inteiro_batimento(n != msg->end() ? *n : Json());
        return e;
    }

    // "para" is moved out and erased before encoding, so screens never receive it. When the field
    // is missing, para stays null and the event goes to all screens.
    Json para;
    if (const auto p = msg->find("para"); p != msg->end()) {
        para = std::move(*p);
        msg->erase("para");
    }
    if (verdadeiro(para)) {
        const std::optional<int64_t> id = tela_destino(para);
        if (!id) return e;  // names no screen: dropped
        e.tipo = EventoOperador::Tipo::uma_tela;
        e.tela = *id;
    } else {
        e.tipo = EventoOperador::Tipo::todas;
    }
    // May be null even though the type says there is something to send, since codificar can fail.
    e.texto = codificar(*msg);
    return e;
}

// "de" is overwritten with the id given by the caller, so a value the page wrote there itself does
// not survive.
std::optional<Json> ler_comando_tela(std::string_view dados, bool binaria, int64_t tela) {
    std::optional<Json> msg = ler_mensagem(dados, binaria);
    if (!msg || !msg->is_object()) return std::nullopt;
    const auto cmd = msg->find("cmd");
    if (cmd == msg->end() || falso(*cmd)) return std::nullopt;
    (*msg)["de"] = tela;
    return msg;
}

}  // namespace davu
