/*
 * Turns the bytes of a request head into a Pedido, or into the status and message of its refusal.
 * FimDaCabeca follows the bytes as they arrive and tells when to stop reading; ler_pedido then
 * parses what was gathered: the request line, the fields, the checks across fields, and last the
 * leftover bytes, which begin the body. Both apply the same line and head limits. A result with no
 * request and status 0 means there is nobody to answer. The status phrases and the date format
 * serve the answers.
 */
#include "server/pedido.h"

#include <chrono>

#include "comum/datas.h"
#include "comum/numeros.h"

namespace davu {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes must match
// exactly.
bool igual_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Trims spaces and tabs only; other control characters stay in the text.
std::string_view aparar_http(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits on runs of blanks and gives no empty word. The words are views into `s`, which must
// outlive them.
std::vector<std::string_view> palavras(std::string_view s) {
    std::vector<std::string_view> r;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && branco(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !branco(s[j])) ++j;
        if (j > i) r.push_back(s.substr(i, j - i));
        i = j;
    }
    return r;
}

// Not derived from std::exception, so ler_pedido can tell it from a long line and its last handler
// does not take it.
struct CabecaGrande {};

// Lines of a head held in memory, with one size limit for the whole head.
class Linhas {
public:
    // `fim` says that no more bytes will come. The buffer is viewed, not copied.
    Linhas(std::string_view buf, bool fim) : buf_(buf), fim_(fim) {}

    // One line without its line end; nullopt when the head stops before it;
    // throws std::length_error above LINHA_MAX and CabecaGrande when the head
    // so far passes CABECA_MAX.
    std::optional<std::string> proxima() {
        const size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            std::string linha(buf_.substr(pos_, nl - pos_));
            pos_ = nl + 1;
            // A line may end in "\r\n" or in "\n" alone; one '\r' before the '\n' is not counted
            // in its length.
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            if (linha.size() > LINHA_MAX) throw std::length_error("linha longa demais");
            if (pos_ > CABECA_MAX) throw CabecaGrande{};
            return linha;
        }
        // The limits hold for an unfinished line too, so an endless one is refused as too long
        // instead of being taken for a client that left.
        if (buf_.size() - pos_ > LINHA_MAX) throw std::length_error("linha longa demais");
        if (buf_.size() > CABECA_MAX) throw CabecaGrande{};
        // Lets a cut-off request line still be judged: "abc" and then the end is refused as bad
        // syntax. The next call finds nothing left and gives nullopt.
        if (fim_ && pos_ < buf_.size()) {  // a last line without its end
            std::string linha(buf_.substr(pos_));
            pos_ = buf_.size();
            return linha;
        }
        return std::nullopt;
    }
    std::string resto() const { return std::string(buf_.substr(pos_)); }

private:
    std::string_view buf_;
    bool fim_;
    size_t pos_ = 0;
};

}  // namespace

// The first field of that name wins when it is repeated; conferir_campos refuses the repeats for
// which that choice would matter.
std::optional<std::string> Pedido::cabecalho(std::string_view nome) const {
    for (const auto& [k, v] : cabecalhos)
        if (igual_sem_caixa(k, nome)) return v;
    return std::nullopt;
}

// The counts live between calls, so the bytes may be split anywhere, even between '\r' and '\n'.
bool FimDaCabeca::acrescentar(std::string_view novos) {
    for (const char c : novos) {
        if (pronta_) break;
        ++total_;
        if (c == '\n') {
            // A blank line (a first one too) ends the head.
            if (linha_ == 0 || (linha_ == 1 && cr_)) pronta_ = true;
            linha_ = 0;
            cr_ = false;
        } else {
            // True only while the line consists of a single '\r'; "a\r\n" is therefore not taken
            // for a blank line.
            cr_ = linha_ == 0 && c == '\r';
            ++linha_;
        }
        // Passing a limit also ends the wait: true means stop reading, not that the head is
        // complete or acceptable.
        if (total_ > CABECA_MAX || linha_ > LINHA_MAX) pronta_ = true;
    }
    return pronta_;
}

// An empty text passes, and the number of digits is not limited here.
bool tamanho_valido(std::string_view v) {
    for (const char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

namespace {

// The major number of "HTTP/" major "." minor (digits only, a major of up
// to ten digits); nothing when `versao` is not of that form.
std::optional<int> maior_da_versao(std::string_view versao) {
    if (versao.substr(0, 5) != "HTTP/") return std::nullopt;
    const std::string_view num = versao.substr(5);
    const size_t ponto = num.find('.');
    // Exactly one dot with digits on both sides: "1.1" passes, while ".1", "1." and "1.1.1" do
    // not.
    if (ponto == std::string_view::npos || ponto == 0 || ponto + 1 >= num.size() ||
        num.find('.', ponto + 1) != std::string_view::npos)
        return std::nullopt;
    for (size_t i = 0; i < num.size(); ++i)
        if (i != ponto && (num[i] < '0' || num[i] > '9')) return std::nullopt;
    if (ponto > 10) return std::nullopt;
    int maior = 0;
    for (size_t i = 0; i < ponto; ++i) maior = maior * 10 + (num[i] - '0');
    return maior;
}

// Returns false in every case, so that a parsing step can record the refusal and leave in one
// statement.
bool recusar(ErroPedido& erro, int status, std::string mensagem) {
    erro.status = status;
    erro.mensagem = std::move(mensagem);
    return false;
}

// The method, target and version of the request line into `p`; false with
// `erro` telling why it is refused.
bool ler_linha_do_pedido(std::string linha, Pedido& p, ErroPedido& erro) {
    // Moved first because the words below are views into p.linha; splitting the argument and
    // moving it afterwards could leave them dangling.
    p.linha = std::move(linha);
    const auto w = palavras(p.linha);
    if (w.size() < 3) return recusar(erro, 400, "Bad request syntax");
    p.versao = std::string(w.back());
    erro.versao = p.versao;
    // The last word is judged as the version before the count is: "GET /a b" fails on its version
    // "b", and "GET /a b HTTP/1.1" on its syntax.
    const std::optional<int> maior = maior_da_versao(w.back());
    if (!maior) return recusar(erro, 400, "Bad request version");
    if (w.size() != 3) return recusar(erro, 400, "Bad request syntax");
    if (*maior >= 2) return recusar(erro, 505, "Invalid HTTP version");
    // Set only once the line is accepted: ler_pedido reads an empty comando as a failure within
    // the request line.
    p.comando = std::string(w[0]);
    p.alvo = std::string(w[1]);
    return true;
}

// The header fields up to the blank line that ends the head into `p`; false
// with `erro` telling why they are refused (status 0: the client left).
bool ler_campos(Linhas& linhas, Pedido& p, ErroPedido& erro) {
    for (;;) {
        auto linha = linhas.proxima();
        if (!linha) {  // the client left mid-head
            erro = ErroPedido{};
            return false;
        }
        if (linha->empty()) return true;
        // A line that begins with a blank continues the field before it, joined by one space: "X:
        // a" then "   b" gives "a b". It adds no field, so it does not count against
        // CABECALHOS_MAX. With no field before it, it is parsed as an ordinary line.
        if ((linha->front() == ' ' || linha->front() == '\t') && !p.cabecalhos.empty()) {
            auto& v = p.cabecalhos.back().second;
            v += ' ';
            v += aparar_http(*linha);
            continue;
        }
        if (p.cabecalhos.size() >= CABECALHOS_MAX) return recusar(erro, 431, "Too many headers");
        // The first colon splits the line, so "Host: localhost:8777" keeps its port in the value.
        const size_t dois = linha->find(':');
        if (dois == std::string::npos || dois == 0) return recusar(erro, 400, "Bad header line");
        p.cabecalhos.emplace_back(std::string(aparar_http(std::string_view(*linha).substr(0, dois))),
                                  std::string(aparar_http(std::string_view(*linha).substr(dois + 1))));
    }
}

// A body whose length is told twice, differently, has no length; a request
// for two hosts, or from two origins, is none of them.
bool conferir_campos(const Pedido& p, ErroPedido& erro) {
    std::optional<std::string_view> tamanho;
    int hosts = 0, origens = 0;
    for (const auto& [k, v] : p.cabecalhos) {
        hosts += igual_sem_caixa(k, "Host");
        origens += igual_sem_caixa(k, "Origin");
        if (!igual_sem_caixa(k, "Content-Length")) continue;
        // Values are compared as text: a repeated "5" is accepted, "5" and "05" conflict. Whether
        // the value is a number at all is not checked here.
        if (tamanho && *tamanho != v) return recusar(erro, 400, "Conflicting Content-Length headers");
        tamanho = v;
    }
    // Even equal repeats are refused, unlike Content-Length: the handler's Host and Origin checks
    // look at one value each, through cabecalho().
    if (hosts > 1 || origens > 1)
        return recusar(erro, 400, hosts > 1 ? "More than one Host header" : "More than one Origin header");
    return true;
}

}  // namespace

PedidoLido ler_pedido(std::string_view lidos, bool fim) {
    Linhas linhas(lidos, fim);
    // Declared outside the try so that the handlers can see how far the parsing got.
    Pedido p;
    ErroPedido erro;
    try {
        auto primeira = linhas.proxima();
        // No bytes, or a blank first line, gives no request and no refusal: the handler closes
        // without an answer.
        if (!primeira || primeira->empty()) return {std::nullopt, erro};
        if (!ler_linha_do_pedido(std::move(*primeira), p, erro) || !ler_campos(linhas, p, erro))
            return {std::nullopt, erro};
    } catch (const std::length_error&) {
        // With no method stored, the limit was passed in the request line, hence 414; later it was
        // passed in the fields, hence 431.
        erro.status = p.comando.empty() ? 414 : 431;
        erro.mensagem = p.comando.empty() ? "Request-URI Too Long" : "Line too long";
        return {std::nullopt, erro};
    } catch (const CabecaGrande&) {
        erro.status = p.comando.empty() ? 414 : 431;
        erro.mensagem = p.comando.empty() ? "Request-URI Too Long" : "Request head too large";
        return {std::nullopt, erro};
    } catch (const std::exception&) {
        return {std::nullopt, ErroPedido{}};  // time-out or a broken connection
    }
    if (!conferir_campos(p, erro)) return {std::nullopt, erro};
    // What follows the blank line is the start of the body, already taken from the connection;
    // ler_corpo hands it over before reading more.
    p.sobra = linhas.resto();
    return {std::move(p), erro};
}

// An unlisted status gives an empty phrase, which still leaves a well-formed status line.
std::string_view frase_status(int s) {
    switch (s) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request-URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a Teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// The day and month names are fixed in English, as HTTP requires, whatever the locale. DIAS begins
// with Thursday because 1 January 1970 was one.
std::string data_http(int64_t epoch) {
    static constexpr const char* DIAS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char* MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DataHora d = utc_de_epoch(epoch);
    const int64_t dias = div_piso(epoch, SEGUNDOS_DIA);
    // The remainder keeps the sign in C++, so days before 1970 need the + 7: day -1 gives (-1 + 7)
    // % 7 = 6, "Wed".
    const int64_t semana = ((dias % 7) + 7) % 7;
    return std::string(DIAS[semana]) + ", " + formatar(d, "%d ") + MESES[d.mes - 1] + formatar(d, " %Y %H:%M:%S GMT");
}

}  // namespace davu
