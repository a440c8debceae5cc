/*
 * Writes a simulation result document out as the lines of a text report. relatorio first fetches
 * the four sub-objects it needs, then calls one function per section, and each of them appends its
 * lines to the same vector in print order. The readers campo, lista and mapa check presence and
 * kind on the way, so a bad document ends in an exception and not in a partial report. Numbers
 * stay as Json values through the sums and keep their integer or float kind until they are
 * formatted.
 */
#include "validador/backtest/relatorio.h"

#include <string_view>
#include <vector>

#include "comum/erros.h"
#include "comum/texto.h"
#include "validador/backtest/pagamento.h"

namespace davu {

namespace {

const std::string REGUA_IGUAL(78, '=');
const std::string REGUA_HIFEN(78, '-');

// Returns a reference into `d`, which must outlive it. The two failures differ in kind: something
// that is not an object is a type error, an absent key is a key error whose message is just the
// quoted name.
const Json& campo(const Json& d, std::string_view chave) {
    if (!d.is_object()) {
        throw Falha("esperava um objeto ao ler '" + std::string(chave) + "'", TipoErro::tipo);
    }
    auto it = d.find(chave);
    if (it == d.end()) throw Falha("'" + std::string(chave) + "'", TipoErro::chave);
    return *it;
}

// Adds the array check to campo, so callers may use size(), at() and iteration on the result
// directly.
const Json& lista(const Json& d, std::string_view chave) {
    const Json& v = campo(d, chave);
    if (!v.is_array()) throw Falha("'" + std::string(chave) + "' não é uma lista", TipoErro::tipo);
    return v;
}

// The same for objects: without the check, iterating a scalar or a list by mistake would go on
// silently or fail with a less clear message.
const Json& mapa(const Json& d, std::string_view chave) {
    const Json& v = campo(d, chave);
    if (!v.is_object()) throw Falha("'" + std::string(chave) + "' não é um objeto", TipoErro::tipo);
    return v;
}

// Booleans count as numbers in these helpers, true as 1 and false as 0.
bool numero(const Json& v) { return v.is_number() || v.is_boolean(); }

void exigir_numero(const Json& v, std::string_view chave) {
    if (!numero(v)) throw Falha("'" + std::string(chave) + "' não é um número", TipoErro::tipo);
}

// Sum of two document numbers: integer when both are integers.
Json somar(const Json& a, const Json& b, std::string_view chave) {
    exigir_numero(a, chave);
    exigir_numero(b, chave);
    // Two integers are added as int64, so counts stay exact and keep an integer kind: 100 and 20
    // give 120, not 120.0.
    if (!a.is_number_float() && !b.is_number_float()) {
        const int64_t x = a.is_boolean() ? int64_t{a.get<bool>()} : a.get<int64_t>();
        const int64_t y = b.is_boolean() ? int64_t{b.get<bool>()} : b.get<int64_t>();
        return Json(x + y);
    }
    return Json(a.get<double>() + b.get<double>());
}

// Keeps the integer kind in the same way as somar; the section functions use it to get the losses
// as total minus wins.
Json subtrair(const Json& a, const Json& b, std::string_view chave) {
    exigir_numero(a, chave);
    exigir_numero(b, chave);
    if (!a.is_number_float() && !b.is_number_float()) {
        const int64_t x = a.is_boolean() ? int64_t{a.get<bool>()} : a.get<int64_t>();
        const int64_t y = b.is_boolean() ? int64_t{b.get<bool>()} : b.get<int64_t>();
        return Json(x - y);
    }
    return Json(a.get<double>() - b.get<double>());
}

// Gives the percentage formulas a floating operand, so a ratio of two counts is not cut to an
// integer.
double como_double(const Json& v, std::string_view chave) {
    exigir_numero(v, chave);
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return v.get<double>();
}

// "x > 0" and "x != 0" on a document number.
bool maior_que_zero(const Json& v, std::string_view chave) {
    exigir_numero(v, chave);
    if (v.is_number_float()) return v.get<double>() > 0.0;
    // Unsigned values have a branch of their own because one above the int64 maximum would turn
    // negative in the signed read below and fail the test.
    if (v.is_number_unsigned()) return v.get<uint64_t>() > 0;
    if (v.is_boolean()) return v.get<bool>();
    return v.get<int64_t>() > 0;
}

bool diferente_de_zero(const Json& v, std::string_view chave) {
    exigir_numero(v, chave);
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_boolean()) return v.get<bool>();
    // No unsigned branch is needed here: the conversion to int64 can change the sign of a large
    // value but never makes a nonzero one zero.
    return v.get<int64_t>() != 0;
}

// "fator" and "segundos" always read as floats: an integer 2 gives 2.0.
std::string real(const Json& v) {
    // is_number_integer() is true for unsigned values too, hence the second test before choosing
    // the type to read.
    if (v.is_number_integer()) {
        return texto_float(v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>())
                                                  : static_cast<double>(v.get<int64_t>()));
    }
    return texto_valor(v);
}

// Integer and boolean epochs are passed on as int64 and floats as double; text, null, lists and
// objects throw.
std::string data(const Json& ep) {
    if (ep.is_number_integer() || ep.is_boolean()) {
        return dt_utc(ep.is_boolean() ? int64_t{ep.get<bool>()} : ep.get<int64_t>());
    }
    if (ep.is_number_float()) return dt_utc(ep.get<double>());
    throw Falha("data que não é um número: " + texto_valor(ep), TipoErro::tipo);
}

// The separator goes in before each item but the first, so an empty list gives an empty string and
// nothing trails the last item.
std::string juntar(const Json& itens, std::string_view sep) {
    std::string s;
    bool primeiro = true;
    for (const Json& x : itens) {
        if (!primeiro) s += sep;
        s += texto_valor(x);
        primeiro = false;
    }
    return s;
}

std::string juntar(const std::vector<std::string>& itens, std::string_view sep) {
    std::string s;
    for (size_t i = 0; i < itens.size(); ++i) {
        if (i) s += sep;
        s += itens[i];
    }
    return s;
}

// The sections below read the document in the report's order, so that a
// document that lacks a key fails at the first line that needs it.

// Title, period, markets, barrier and money management, the rule lines.
void cabecalho(const Json& r, std::vector<std::string>& L) {
    L.push_back(REGUA_IGUAL);
    std::string titulo = "VALIDADOR ORVELA Davu — " + texto_valor(campo(r, "bot"));
    // "caixa" is the optional key here: it is tested with contains() instead of campo, and an
    // absent or falsy value just leaves the box name out of the title.
    if (r.contains("caixa") && verdadeiro(r["caixa"])) {
        titulo += "  (caixinha " + texto_valor(r["caixa"]) + ")";
    }
    L.push_back(titulo);
    L.push_back(REGUA_IGUAL);

    const Json& periodo = lista(r, "periodo");
    // at() throws when the list has fewer than two entries, so a short period stops the report.
    L.push_back("Período (UTC): " + data(periodo.at(0)) + " até " + data(periodo.at(1)));

    const Json& mercados = lista(r, "mercados");
    const bool varios = mercados.size() > 1;
    L.push_back(std::string("Mercados (") + (varios ? "interligados" : "individual") + "): " +
                juntar(mercados, " → "));

    const Json& barreira = campo(r, "barreira");
    const Json& gestao = campo(r, "gestao");
    const Json& modo = campo(gestao, "modo");
    std::string linha = "Barreira (loss virtual): " + texto_valor(barreira) + "   Gestão: " +
                        texto_valor(modo) + " stake " + fm(campo(gestao, "stake"));
    // The factor and the target profit are read only in the mode that uses them, so a document in
    // another mode may lack both.
    if (modo == "MARTINGALE") linha += " fator " + real(campo(gestao, "fator"));
    if (modo == "AJUSTÁVEL AO LUCRO") linha += " lucro-alvo " + fm(campo(gestao, "lucro"));
    L.push_back(linha);

    for (const Json& rg : lista(r, "regras")) {
        std::string s = "  " + texto_valor(campo(rg, "nome")) + ": " + texto_valor(campo(rg, "gatilho")) +
                        " → " + texto_valor(campo(rg, "contrato")) + " " + texto_valor(campo(rg, "duracao"));
        if (verdadeiro(campo(rg, "hunter"))) s += " · HUNTER";
        L.push_back(s);
    }
    // Rows the rule compiler refused are listed under the accepted ones, marked with "!".
    for (const Json& t : lista(r, "regras_ignoradas")) L.push_back("  ! " + texto_valor(t));
    L.push_back(REGUA_HIFEN);
}

// The entries, virtual and MASTER, and the loss runs.
void entradas(const Json& V, const Json& M, const Json& E, const Json& X, const Json& barreira,
              std::vector<std::string>& L) {
    // The first line adds both phases, and its losses come from total minus wins, not from the "l"
    // fields. With 100 virtual entries (55 wins) and 20 MASTER entries (12 wins) it shows 120
    // entries, 67 WIN, 53 LOSS and 55.83%.
    const Json tot = somar(campo(V, "total"), campo(M, "total"), "total");
    const Json w = somar(campo(V, "w"), campo(M, "w"), "w");
    std::string linha = "ENTRADAS: " + fi(tot) + "  (WIN " + fi(w) + " · LOSS " + fi(subtrair(tot, w, "total"));
    // Guards the division: with no entries the rate is left out and only the parenthesis is
    // closed.
    if (diferente_de_zero(tot, "total")) {
        const double taxa = 100.0 * como_double(w, "w") / como_double(tot, "total");
        linha += " · " + texto_fixo(taxa, 2) + "% de acerto)";
    } else {
        linha += ")";
    }
    L.push_back(linha);

    // Without a barrier the virtual line and the count of activated MASTERs are omitted, while the
    // MASTER line is always written.
    const bool com_barreira = maior_que_zero(barreira, "barreira");
    if (com_barreira) {
        L.push_back("  loss virtual: " + fi(campo(V, "total")) + " (WIN " + fi(campo(V, "w")) + " · LOSS " +
                    fi(campo(V, "l")) + ")");
    }
    L.push_back("  MASTER:       " + fi(campo(M, "total")) + " (WIN " + fi(campo(M, "w")) + " · LOSS " +
                fi(campo(M, "l")) + ")");
    if (com_barreira) {
        L.push_back("MASTERs ativadas (barreira " + texto_valor(barreira) + " atingida): " +
                    fi(campo(X, "masters")));
    }
    L.push_back("Ciclos fechados com WIN na MASTER: " + fi(campo(E, "ciclos")));
    L.push_back("MAIOR LOSS TOTAL (loss virtual + MASTER seguidos): " + texto_valor(campo(E, "maiorTotal")));
    L.push_back("MAIOR LOSS na MASTER: " + texto_valor(campo(E, "maiorMaster")));
    L.push_back(REGUA_HIFEN);
}

// The profit, the bank the longest MASTER run needs, the payouts, and where
// the limits stopped the run.
void lucro(const Json& M, const Json& E, const Json& X, std::vector<std::string>& L) {
    L.push_back("LUCRO pela gestão: " + fm(campo(E, "lucro")) + "   (pior saldo no caminho: " +
                fm(campo(M, "pior_saldo")) + " · maior stake: " + fm(campo(M, "maior_stake")) + ")");
    // One more than the longest run, matching escada_de_banca, which adds the entry that closes
    // it: a run of 4 losses is reported as 5 stakes.
    L.push_back("MAIOR BANCA (pior LOSS MASTER com lucro zerado, " +
                texto_valor(somar(campo(E, "maiorMaster"), Json(1), "maiorMaster")) + " stakes): " +
                fm(campo(X, "maior_banca")));

    std::vector<std::string> itens;
    // Iterates over the values only, one per rule line, so two rules with the same contract and
    // duration appear twice. A rate of 0.95 prints as 95%.
    for (const Json& p : mapa(X, "payouts")) {
        const double pct = 100.0 * como_double(campo(p, "taxa"), "taxa");
        itens.push_back(texto_valor(campo(p, "contrato")) + " " + texto_valor(campo(p, "duracao")) + " " +
                        texto_fixo(pct, 0) + "% (" + (verdadeiro(campo(p, "real")) ? "Deriv" : "tabela/estimado") +
                        ")");
    }
    L.push_back("  payout usado: " + juntar(itens, ", "));
    L.push_back(
        "  (lucro estimado como no app: WIN = stake × payout arredondado para cima; o oficial da Deriv pode "
        "variar centavos)");
    const Json& parou = campo(X, "parou");
    // A falsy value means no limit stopped the run; the time and the reason are read only
    // otherwise.
    if (verdadeiro(parou)) {
        L.push_back("PAROU em " + data(campo(parou, "epoch")) + ": " + texto_valor(campo(parou, "motivo")) +
                    "  (rode com --sem-limites para ver o período todo)");
    }
    L.push_back(REGUA_HIFEN);
}

// A box of several markets: the triggers that came in the same second.
void empates(const Json& X, std::vector<std::string>& L) {
    const Json& empates = campo(X, "empates");
    // With no ties the section is one line and the examples are not read.
    if (!diferente_de_zero(empates, "empates")) {
        L.push_back("Empates de gatilho entre mercados: nenhum.");
        return;
    }
    L.push_back("⚠ ATENÇÃO: " + fi(empates) +
                " EMPATE(S) DE GATILHO — o gatilho saiu no MESMO segundo em 2 ou mais mercados.");
    L.push_back("  Nesses casos entrou o 1º mercado na ordem da caixinha (como o bot ao vivo faz).");
    L.push_back("  Se a ordem dos mercados mudar, esses resultados podem mudar. Exemplos:");
    const Json& exemplos = lista(X, "exemplos_empate");
    // At most five examples are listed, though the count in the heading covers all the ties.
    for (size_t i = 0; i < exemplos.size() && i < 5; ++i) {
        const Json& ex = exemplos[i];
        L.push_back("    " + data(campo(ex, "epoch")) + "  " + juntar(lista(ex, "mercados"), " + ") + " → entrou " +
                    texto_valor(campo(ex, "entrou")));
    }
}

// Per market, the gaps of the base, the entries left without a result, and
// the time the run took.
void rodape(const Json& r, const Json& M, const Json& X, std::vector<std::string>& L) {
    std::vector<std::string> itens;
    for (const auto& [sym, par] : mapa(X, "por_mercado").items()) {
        // Each market holds a pair written by doc_extra, entries first and wins second: [40, 22]
        // prints as 40/22 after the symbol.
        if (!par.is_array()) throw Falha("'por_mercado' de " + sym + " não é uma lista", TipoErro::tipo);
        itens.push_back(sym + " " + fi(par.at(0)) + "/" + fi(par.at(1)));
    }
    L.push_back("Por mercado (entradas / WIN): " + juntar(itens, " · "));
    L.push_back("Buracos na base (ticks ausentes = desalinhamento): " + texto_valor(campo(X, "desalinhamentos")) +
                " · barreira zerada por isso: " + texto_valor(campo(X, "barreira_zerada")) +
                " · loss virtual descartado: " + texto_valor(campo(X, "virtuais_descartadas")));

    const Json& sem_resultado = campo(M, "sem_resultado");
    if (diferente_de_zero(sem_resultado, "sem_resultado")) {
        L.push_back("  ⚠ " + texto_valor(sem_resultado) +
                    " entrada(s) MASTER sem o tick do resultado na base — contadas como LOSS (pior caso).");
    }
    const Json& aberta = campo(X, "aberta_no_fim");
    // Only a truthy record has its phase and market read; otherwise the line is left out.
    if (verdadeiro(aberta)) {
        L.push_back("Entrada ainda aberta no fim do período (" + texto_valor(campo(aberta, "fase")) + ", " +
                    texto_valor(campo(aberta, "mercado")) + ") — não contada.");
    }
    L.push_back("(calculado em " + real(campo(r, "segundos")) + "s)");
}

}  // namespace

std::string relatorio(const Json& r) {
    // All four are fetched before any line is built, so a document lacking one of these objects
    // fails here, ahead of the header's own keys.
    const Json& V = mapa(r, "virtual");
    const Json& M = mapa(r, "master");
    const Json& E = mapa(r, "estado");
    const Json& X = mapa(r, "extra");
    std::vector<std::string> L;
    cabecalho(r, L);
    // Both read by the header already.
    const Json& barreira = campo(r, "barreira");
    const bool varios = lista(r, "mercados").size() > 1;
    entradas(V, M, E, X, barreira, L);
    lucro(M, E, X, L);
    // A single market cannot tie with another, so the section is skipped and "empates" is not even
    // read.
    if (varios) empates(X, L);
    rodape(r, M, X, L);
    return juntar(L, "\n");
}

}  // namespace davu
