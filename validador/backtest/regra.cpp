/*
 * Turns one JSON rule row into a Regra, or into the refusal that says why the row is not taken.
 * Regra::compilar runs the checks in a fixed order (contract, trigger list, duration, digit and
 * barrier, conditions), so a row with several problems reports the first one met. Each step fills
 * the same Regra and returns nullopt to go on or a Recusa to stop, while input of the wrong shape
 * throws Falha. The condition compilers rewrite a copy of each record and raise the shared history
 * need. The trigger title comes last because it is built from the compiled records.
 */
#include "validador/backtest/regra.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/numeros_texto.h"
#include "validador/backtest/padrao.h"
#include "validador/backtest/tabelas.h"
#include "validador/backtest/timer.h"
#include "validador/backtest/titulos.h"

namespace davu {

namespace {

// A missing key reads as JSON null, so the callers treat an absent field and a null one alike.
Json valor(const Json& obj, const char* k) { return obj.contains(k) ? obj[k] : Json(nullptr); }

// Cap on the history an indicator condition may ask for; the refusal message in
// condicao_indicadores prints this same value.
constexpr int64_t NEED_MAX = HIST_MAX - 10;

// An overflow gives the largest int64 instead of wrapping, so huge periods still compare above
// NEED_MAX and are refused.
int64_t soma_sat(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}

// A unit with no word of its own comes back unchanged, so a refusal message can still quote what
// the row had.
std::string palavra_unidade(const std::string& un) {
    auto it = UNIDADES.find(un);
    return it == UNIDADES.end() ? un : it->second;
}

std::string substituir_todos(std::string s, std::string_view de, std::string_view para) {
    size_t p = 0;
    while ((p = s.find(de, p)) != std::string::npos) {
        s.replace(p, de.size(), para);
        // Skips the text just inserted, so a replacement that contains the searched text is not
        // replaced again. `de` must not be empty, since an empty text matches at every position.
        p += para.size();
    }
    return s;
}

const std::vector<std::string> NOMES_MEDIAS = {"PREÇO ACIMA", "PREÇO ABAIXO", "INDICADOR SUBINDO",
                                               "INDICADOR DESCENDO"};
const std::vector<std::string> NOMES_BB = {"PREÇO ACIMA BANDA SUPERIOR", "PREÇO ABAIXO BANDA INFERIOR",
                                           "PREÇO DENTRO DAS BANDAS", "PREÇO FORA DAS BANDAS"};
const std::vector<std::string> NOMES_BBA = {"PREÇO ACIMA DA LINHA", "PREÇO ABAIXO DA LINHA", "LINHA SUBINDO",
                                            "LINHA DESCENDO"};
const std::vector<std::string> NOMES_RSI = {"RSI MAIOR OU IGUAL", "RSI MENOR OU IGUAL"};
const std::vector<std::string> NOMES_MACD = {"MACD ACIMA DO SIGNAL", "MACD ABAIXO DO SIGNAL",
                                             "HISTOGRAMA POSITIVO",  "HISTOGRAMA NEGATIVO",
                                             "CRUZOU PARA CIMA",     "CRUZOU PARA BAIXO"};

}  // namespace

std::vector<std::string> condicoes_indicador(const Json& ind) {
    if (ind.is_string()) {
        const std::string& s = ind.get_ref<const std::string&>();
        if (s == "SMA" || s == "SMAA" || s == "EMA" || s == "EMAA") return NOMES_MEDIAS;
        if (s == "BB") return NOMES_BB;
        if (s == "BBA") return NOMES_BBA;
        if (s == "RSI" || s == "RSIA") return NOMES_RSI;
    }
    // Every other value, a non-string or null included, gets the MACD names. The result is
    // therefore never empty, which nomes.front() in condicao_indicadores relies on.
    return NOMES_MACD;
}

namespace {

// The duration: its unit (ticks when absent), its count, and the broker's range.
std::optional<Recusa> ler_duracao(const Json& r, const Contrato& ct, Regra& R) {
    const Json u = valor(r, "duration_unit");
    R.un = falso(u) ? std::string("t") : texto_valor(u);
    // The length test comes first because the lookup sees one character only: without it "tx"
    // would pass as "t".
    if (R.un.size() != 1 || ct.unidades.find(R.un[0]) == std::string::npos) {
        return Recusa{R.label + " não aceita " + palavra_unidade(R.un)};
    }
    const double dur = js_num(valor(r, "duration"));
    // Infinity equals its own floor and is above 1, so only the isfinite test stops it. The other
    // two refuse values such as 2.5 and 0.
    if (!std::isfinite(dur) || dur != std::floor(dur) || dur < 1.0) return Recusa{"Duração inválida"};
    // Beyond 64 bits only the range test below reads it, and refuses it.
    R.N = saturar_int64(dur);
    // Dereferenced with no end test, so every letter in a contract's `unidades` must also be a key
    // of its `faixas`.
    const Faixa& fx = ct.faixas.find(R.un)->second;
    if (R.N < fx.min || R.N > fx.max) {
        return Recusa{"Na Deriv, " + R.label + " aceita de " + std::to_string(fx.min) + " a " +
                      std::to_string(fx.max) + " " + palavra_unidade(R.un)};
    }
    return std::nullopt;
}

// The digit of a digit contract, the barrier of a barrier contract, the hunter
// flag and the payout key.
std::optional<Recusa> ler_digito_e_barreira(const Json& r, Regra& R) {
    R.digit = r.contains("digit") ? texto_valor(r["digit"]) : std::string("5");
    const bool com_digito = COM_DIGITO.contains(R.label);
    if (com_digito) {
        if (R.digit.size() != 1 || R.digit[0] < '0' || R.digit[0] > '9') return Recusa{"Dígito deve ser 0 a 9"};
        if (R.label == "UNDER" && R.digit == "0") return Recusa{"UNDER 0 não existe na Deriv (use 1 a 9)"};
        if (R.label == "OVER" && R.digit == "9") return Recusa{"OVER 9 não existe na Deriv (use 0 a 8)"};
    }
    const double bv = js_num(valor(r, "barrier_value"), 0.0);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (COM_BARREIRA.contains(R.label) && !(bv > 0.0)) return Recusa{"Barreira deve ser maior que 0"};
    R.hunter = verdadeiro(valor(r, "hunter"));
    R.chave_taxa = com_digito ? R.label + " " + R.digit : R.label;
    R.contrato = R.chave_taxa;
    return std::nullopt;
}

// Leaves the compiled alternatives in the record under "_alts" and raises `need` when this pattern
// looks further back than the conditions before it.
std::optional<Recusa> condicao_padrao(Json& c, int64_t& need) {
    OuRecusa<PadraoCompilado> p = compilar_padrao(valor(c, "pattern"));
    if (p.recusado()) return Recusa{p.recusa()};
    c["_alts"] = std::move((*p).alts);
    need = std::max(need, (*p).need);
    return std::nullopt;
}

// Takes no `need`: a timer condition leaves the row's history requirement as it was.
std::optional<Recusa> condicao_timer(Json& c) {
    OuRecusa<Json> t = compilar_timer(valor(c, "timer"));
    if (t.recusado()) return Recusa{t.recusa()};
    c["_timer"] = std::move(*t);
    return std::nullopt;
}

std::optional<Recusa> condicao_porcentagem(Json& c, int64_t& need) {
    const double Y = js_num(valor(c, "percent_window"));
    const double X = js_num(valor(c, "percent_count"));
    // The negated ranges also refuse NaN, and they run before the cast to int64, which is thus
    // given a value from 1 to 500. The count may have a fraction, the window may not: 12.5 of 20
    // passes, 12 of 20.5 does not.
    if (!(Y >= 1.0 && Y <= 500.0)) return Recusa{"Janela da porcentagem: 1 a 500 ticks"};
    if (!(X >= 0.0 && X <= Y)) return Recusa{"Quantidade da porcentagem deve estar entre 0 e a janela"};
    if (Y != std::floor(Y)) return Recusa{"Janela da porcentagem deve ser inteira"};
    const int64_t y = static_cast<int64_t>(Y);
    c["percent_window"] = y;
    c["percent_count"] = X;
    // A window of 20 ticks asks for 21 ticks of history.
    need = std::max(need, y + 1);
    return std::nullopt;
}

std::optional<Recusa> condicao_indicadores(Json& c, int64_t& need) {
    // All four keys are written whatever the indicator is, so the get<int64_t>() reads below find
    // an integer even when the row has no such field.
    for (const char* chave : {"indicator_period", "indicator_fast", "indicator_slow", "indicator_signal"}) {
        c[chave] = js_int_min1(valor(c, chave));
    }
    c["indicator_deviation"] = js_num(valor(c, "indicator_deviation"));
    c["indicator_threshold"] = js_num(valor(c, "indicator_threshold"));
    const Json ind = valor(c, "indicator");
    const std::vector<std::string> nomes = condicoes_indicador(ind);
    const Json cond = valor(c, "indicator_condition");
    const bool valida = cond.is_string() &&
                        std::find(nomes.begin(), nomes.end(), cond.get_ref<const std::string&>()) != nomes.end();
    // An unknown condition name is replaced, not refused: "RSI" with "PREÇO ACIMA" becomes "RSI
    // MAIOR OU IGUAL".
    if (!valida) c["indicator_condition"] = nomes.front();
    int64_t n = 0;
    if (ind.is_string() && ind.get_ref<const std::string&>() == "MACD") {
        // Either average may be the longer one, so the larger counts. Periods 12 and 26 with
        // signal 9 need 26 + 9 + 1 = 36 ticks; a single period of 14 needs 15.
        const int64_t lento = std::max(c["indicator_fast"].get<int64_t>(), c["indicator_slow"].get<int64_t>());
        n = soma_sat(soma_sat(lento, c["indicator_signal"].get<int64_t>()), 1);
    } else {
        n = soma_sat(c["indicator_period"].get<int64_t>(), 1);
    }
    if (n > NEED_MAX) {
        return Recusa{texto_valor(ind) + ": período grande demais (máx. ~" + std::to_string(NEED_MAX) + " ticks)"};
    }
    need = std::max(need, n);
    return std::nullopt;
}

// The conditions, each compiled by its kind, with the history they need.
std::optional<Recusa> ler_condicoes(const Json& lista, Regra& R) {
    // The conditions only raise this through std::max, so the row ends with its largest single
    // requirement, not the sum.
    R.need = 1;
    if (!lista.is_array()) throw Falha("\"conditions\" não é uma lista: " + texto_valor(lista), TipoErro::valor);
    for (const Json& c0 : lista) {
        if (!c0.is_object()) throw Falha("condição não é um registro: " + texto_valor(c0), TipoErro::valor);
        Json c = c0;
        const Json kj = valor(c, "kind");
        // Upper-cased before the replacement, so "padrao" also ends as "PADRÃO", the spelling
        // compared below.
        const std::string k =
            substituir_todos(maiusculas(falso(kj) ? std::string("UNIVERSAL") : texto_valor(kj)), "PADRAO", "PADRÃO");
        c["kind"] = k;
        std::optional<Recusa> recusa;
        if (k == "PADRÃO") recusa = condicao_padrao(c, R.need);
        else if (k == "TIMER") recusa = condicao_timer(c);
        else if (k == "PORCENTAGEM") recusa = condicao_porcentagem(c, R.need);
        else if (k == "INDICADORES") recusa = condicao_indicadores(c, R.need);
        else if (k != "UNIVERSAL") recusa = Recusa{"Tipo de condição desconhecido: " + k};
        if (recusa) return recusa;
        R.conds.push_back(std::move(c));
    }
    return std::nullopt;
}

}  // namespace

OuRecusa<Regra> Regra::compilar(const Json& r, int64_t idx) {
    if (!r.is_object()) throw Falha("linha do bot não é um registro: " + texto_valor(r), TipoErro::valor);
    Regra R;
    R.i = idx;
    const int64_t cp = 65 + idx;
    // 65 is the code point of "A": row 0 is "PADRÃO A" and row 2 "PADRÃO C". Letters do not wrap,
    // so row 26 gets "[", and the upper bound is the last Unicode code point.
    if (idx < 0 || cp > 0x10FFFF) throw Falha("posição de linha inválida: " + std::to_string(idx), TipoErro::valor);
    R.nome = "PADRÃO ";
    acrescentar_utf8(R.nome, static_cast<char32_t>(cp));

    R.label = texto_valor(valor(r, "contract_label"));
    const Contrato* ct = buscar_contrato(R.label);
    if (ct == nullptr) return Recusa{"Contrato desconhecido: " + R.label};
    const Json lista = valor(r, "conditions");
    if (falso(lista)) return Recusa{"Linha sem gatilho"};
    if (auto recusa = ler_duracao(r, *ct, R)) return *recusa;
    if (auto recusa = ler_digito_e_barreira(r, R)) return *recusa;
    if (auto recusa = ler_condicoes(lista, R)) return *recusa;

    for (size_t j = 0; j < R.conds.size(); ++j) {
        if (j > 0) R.gatilho += " + ";
        R.gatilho += titulo_condicao(R.conds[j]);
    }
    return R;
}

// Moves the compiled row into this object; a Falha from compilar passes through unchanged.
Regra::Regra(const Json& r, int64_t i) : Regra(compilar(r, i).ou_lancar()) {}

}  // namespace davu
