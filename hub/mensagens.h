#pragma once
// The hub's messages: reading a peer's message, the hub's own messages, and the
// values it takes from the pages' messages ("n" of the heartbeat, "para").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comum/json.h"

namespace davu {

inline constexpr std::string_view ERRO_SEM_OPERADOR = "o operador do agente ainda está iniciando";

// One encoded message, shared by every send of a broadcast.
using TextoHub = std::shared_ptr<const std::string>;

// A message read as JSON (a binary one as UTF-8 text); nothing when it is not
// valid JSON or, for a binary message, not valid UTF-8.
std::optional<Json> ler_mensagem(std::string_view dados, bool binaria);

// JSON text as the hub sends it; nothing when the result is not valid UTF-8
// (a lone surrogate escape read from a peer), which no peer could accept.
TextoHub codificar(const Json& doc);

Json msg_agente(const std::string& versao, bool operador);
Json msg_operador_saiu();
Json msg_pedido_estado(int64_t tela);
Json msg_recusa(const Json& rid);

// Integer value of the heartbeat's "n" (null when missing): false values give 0,
// true 1, numbers are cut toward zero, a text of a whole decimal number (sign
// and blanks around allowed) gives that number; beyond 64 bits it saturates.
// Throws Falha for any other value.
int64_t inteiro_batimento(const Json& n);

// The screen id a truthy "para" selects: true counts as 1, a number selects the
// id it equals (2 and 2.0 alike), a text selects none. Throws Falha for a list
// or an object.
std::optional<int64_t> tela_destino(const Json& para);

// What the operator session does with one message of the operator.
struct EventoOperador {
    enum class Tipo { ignorar, batimento, uma_tela, todas };
    Tipo tipo = Tipo::ignorar;
    int64_t n = 0;     // batimento: the new running-box count
    int64_t tela = 0;  // uma_tela: the screen named by "para"
    TextoHub texto;    // uma_tela, todas: the event without "para", encoded once
};

// Skips what is not JSON; throws Falha for what ends the operator's session
// (not an object, a heartbeat "n" without an integer value, a list or object "para").
EventoOperador ler_evento_operador(std::string_view dados, bool binaria);

// A screen's command stamped with its id in "de"; nothing when the message is
// skipped (not JSON, not an object, "cmd" missing or false).
std::optional<Json> ler_comando_tela(std::string_view dados, bool binaria, int64_t tela);

}  // namespace davu
