#pragma once
// The request handler: one object per connection, answering its one request.
// Every answer is HTTP/1.0 and the connection closes after it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.h"
#include "server/pedido.h"

namespace davu {

class Conexao;
class Contexto;

// HTML text: "&", "<", ">" escaped, and '"' too when `aspas`.
std::string escapar_html(std::string_view s, bool aspas);

// What the listener tells the handler about itself.
struct Ouvinte {
    int porta = 0;  // the port it listens on (for the Host and Origin checks)
};

class Handler {
public:
    // Answers the one request of `conexao`, whose head the listener has read
    // (`lido`), with the server's state in `contexto`, and returns. No exception leaves it: an unhandled failure
    // closes the connection and is reported on the error output.
    Handler(Conexao& conexao, Contexto& contexto, const Ouvinte& ouvinte, PedidoLido lido);

    // Answer primitives (public so that each route's file can use them).
    void send_response(int status);
    void send_header(std::string_view nome, std::string_view valor);
    void end_headers();
    void send_error(int status, std::string_view mensagem = {});
    void escrever(std::string_view corpo);
    void _json(const Json& obj, int status = 200);
    // The same answer for a document already written as JSON text.
    void _json_texto(std::string_view texto, int status = 200);
    // 503 with "Retry-After": the error page, or {"erro": `mensagem`}.
    void indisponivel(std::string_view mensagem);
    void indisponivel_json(std::string_view mensagem);

    const Pedido& pedido() const { return pedido_; }
    // The declared body length ("Content-Length"; absent or empty: 0); throws
    // Falha when it is not plain digits.
    int64_t tamanho_corpo() const;
    // Reads exactly `n` bytes of the body (fewer only when the client stops:
    // then throws Falha), each read within 60 s and all of them before
    // `prazo` when one is given. Callers check `n` against their cap first.
    std::string ler_corpo(int64_t n, std::optional<std::chrono::steady_clock::time_point> prazo = std::nullopt);
    // The same, handed to `destino` a piece at a time as it arrives.
    void ler_corpo(int64_t n, std::optional<std::chrono::steady_clock::time_point> prazo,
                   const std::function<void(std::string_view)>& destino);

private:
    void _atender(PedidoLido lido);
    bool _endereco_proprio() const;
    bool _origem_propria() const;
    // Sends a finished head that still waits for its body.
    void _despejar();
    void escrever_com_cabeca(std::string_view corpo);

    // The GET and POST routing tables (handler.cpp).
    struct Rotas;
    void do_GET();
    void do_POST();
    void do_HEAD();
    void _api(std::string_view metodo, const std::string& caminho);
    void _validador();
    void _guardar_dados();
    void _ler_dados();
    void _rota_ticks();
    void _rota_base();
    void _rota_orvela();
    void _rota_ocorrencias();
    void _rota_salvas(bool apagar);

    // Static files (estatico.cpp).
    void _estatico(bool com_corpo);

    Conexao& conexao_;
    Contexto& ctx_;
    const Ouvinte& ouvinte_;
    Pedido pedido_;
    std::string cabecalhos_;      // buffered until end_headers, then until the body or the end
    bool cabeca_pronta_ = false;  // cabecalhos_ hold a finished head not yet sent
    bool escreveu_ = false;       // something was answered (the head may still be on its way)
    int64_t corpo_lido_ = 0;
    bool continuar_enviado_ = false;
    bool cabeca_recusada_ = false;  // answered with an error before the head ended
    bool tentar_de_novo_ = false;   // the next error page carries "Retry-After"
};

}  // namespace davu
