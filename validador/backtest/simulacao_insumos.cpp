// simular's first step: the inputs. The active rule lines compiled (a row the
// compiler refuses is listed and skipped), each line's payout rate, and the
// box's markets, barrier, money management and limits, refused in a fixed
// order when the run cannot be made.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/numeros_texto.h"
#include "validador/backtest/pagamento.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/simulacao_interna.h"
#include "validador/backtest/tabelas.h"

namespace davu::sim {

namespace {

constexpr int64_t LINHA_MAX = std::numeric_limits<int16_t>::max();

std::string letra(int64_t i) {
    std::string s;
    acrescentar_utf8(s, static_cast<char32_t>(65 + i));
    return s;
}

// A record of the box that may be absent, null or empty (all read as {}).
Json registro_da_caixa(const Json& cfg, const char* chave) {
    const Json* v = membro(cfg, chave);
    if (!v || falso(*v)) return Json::object();
    if (!v->is_object()) throw Falha(std::string("caixa: \"") + chave + "\" não é um objeto", TipoErro::valor);
    return *v;
}

// A payout value that counts as true, read as a number the way a float
// conversion would: numbers, flags and numeric texts; anything else fails.
double taxa_de(const Json& v, const std::string& chave) {
    const double a = js_num(v, 1.0), b = js_num(v, 2.0);
    if (a == 1.0 && b == 2.0) {
        throw Falha("taxa de payout inválida em \"" + chave + "\": " + texto_valor(v), TipoErro::valor);
    }
    return a;
}

// Compiles the active rows; a row the compiler refuses is listed and skipped.
void ler_regras(const Json& bot, Insumos& in) {
    if (!bot.is_object()) throw Falha("o bot não é um objeto", TipoErro::valor);
    const Json* rows = membro(bot, "rows");
    if (rows && !falso(*rows)) {
        if (!rows->is_array()) throw Falha("bot: \"rows\" não é uma lista", TipoErro::valor);
        for (size_t n = 0; n < rows->size(); ++n) {
            const Json& row = (*rows)[n];
            const int64_t i = static_cast<int64_t>(n);
            if (!row.is_object()) throw Falha("PADRÃO " + letra(i) + ": a linha não é um objeto", TipoErro::valor);
            const Json* ativo = membro(row, "active");
            if (ativo && ativo->is_boolean() && !ativo->get<bool>()) continue;
            const std::string label = texto_valor(valor_ou_nulo(row, "contract_label"));
            if (!ANALISAVEIS.contains(label)) {
                throw Falha("PADRÃO " + letra(i) + ": " + label +
                                " ainda não pode ser analisado no VALIDADOR (só dígitos, CALL/PUT e ONLY UP/DOWN)",
                            TipoErro::valor);
            }
            OuRecusa<Regra> regra = Regra::compilar(row, i);
            if (regra.recusado()) {
                in.erros.push_back("PADRÃO " + letra(i) + ": " + regra.recusa() + " (linha ignorada, como no app)");
                continue;
            }
            in.regras.push_back(std::move(*regra));
            // The trigger table holds row indexes in 16 bits.
            if (i > LINHA_MAX) {
                throw Falha("PADRÃO " + letra(i) + ": o VALIDADOR analisa no máximo " + num(LINHA_MAX + 1) +
                                " linhas por bot",
                            TipoErro::valor);
            }
        }
    }
    if (in.regras.empty()) throw Falha("o bot não tem nenhuma linha válida e ativa", TipoErro::valor);
}

// Each line's rate: under its payout key, else its bare label; a false value
// (or none) gives the estimate.
void ler_taxas(Insumos& in) {
    if (!in.taxas.is_object()) throw Falha("a tabela de payouts não é um objeto", TipoErro::valor);
    in.tx_reg.reserve(in.regras.size());
    for (const Regra& R : in.regras) {
        const Json* v = membro(in.taxas, R.chave_taxa.c_str());
        std::string chave = R.chave_taxa;
        if (!v) {
            v = membro(in.taxas, R.label.c_str());
            chave = R.label;
        }
        if (v && verdadeiro(*v)) in.tx_reg.push_back({taxa_de(*v, chave), true});
        else in.tx_reg.push_back({taxa_padrao(R), false});
    }
}

// The box's symbols, each one of the ten, in the box's order.
void ler_mercados(const Json& cfg, Insumos& in) {
    if (!cfg.is_object()) throw Falha("a caixa não é um objeto", TipoErro::valor);
    const Json* mercados = membro(cfg, "mercados");
    if (!mercados) throw Falha("a caixa não tem \"mercados\"", TipoErro::valor);
    if (!mercados->is_array()) throw Falha("caixa: \"mercados\" não é uma lista", TipoErro::valor);
    for (const Json& s : *mercados) {
        if (!s.is_string() || !eh_mercado(s.get_ref<const std::string&>())) {
            throw Falha("mercado " + texto_valor(s) + " não está entre os 10 do app", TipoErro::valor);
        }
        in.mercados.push_back(s.get<std::string>());
    }
    in.mercados_doc = *mercados;
}

int64_t ler_barreira(const Json& cfg) {
    const Json bj = valor_ou_nulo(cfg, "barreira");
    const double b = js_num(bj, 0.0);
    if (!cabe_int64(b)) {
        throw Falha("barreira inválida: " + texto_valor(bj), TipoErro::valor);
    }
    return static_cast<int64_t>(std::trunc(b));
}

Gestao ler_gestao(const Json& cfg) {
    const Json g = registro_da_caixa(cfg, "gestao");
    Gestao r;
    r.modo = g.contains("modo") ? g["modo"] : Json("FIXO");
    r.stake = js_num(valor_ou_nulo(g, "stake"), 0.35);
    r.fator = js_num(valor_ou_nulo(g, "fator"), 1.0);
    r.lucro = js_num(valor_ou_nulo(g, "lucro"), 0.0);
    r.martingale = eh_texto(r.modo, "MARTINGALE");
    r.ajustavel = eh_texto(r.modo, "AJUSTÁVEL AO LUCRO");
    return r;
}

// Read whatever the limits switch says; the replay decides whether to apply them.
Limites ler_limites(const Json& cfg) {
    Limites r;
    r.lim = registro_da_caixa(cfg, "limites");
    r.tp = js_num(valor_ou_nulo(r.lim, "tp"), 0.0);
    r.sl = js_num(valor_ou_nulo(r.lim, "sl"), 0.0);
    r.seq_max = js_num(valor_ou_nulo(r.lim, "seq"), 0.0);
    const Json stop_modo = r.lim.contains("stopModo") ? r.lim["stopModo"] : Json("VALOR");
    r.stop_seq = eh_texto(stop_modo, "SEQUÊNCIA");
    r.teto = js_num(valor_ou_nulo(r.lim, "stakeMax"), 0.0);
    return r;
}

}  // namespace

Insumos ler_insumos(const Json& bot, const Json& cfg, const Json& taxas) {
    Insumos in;
    in.taxas = falso(taxas) ? Json::object() : taxas;
    ler_regras(bot, in);
    ler_taxas(in);
    ler_mercados(cfg, in);
    in.barreira = ler_barreira(cfg);
    in.gestao = ler_gestao(cfg);
    in.limites = ler_limites(cfg);
    return in;
}

}  // namespace davu::sim
