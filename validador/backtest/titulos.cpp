/*
 * Builds a one-line title from one compiled condition record. titulo_condicao branches on "kind":
 * UNIVERSAL, PADRÃO, TIMER and PORCENTAGEM return early, and any other kind is titled as an
 * indicator, from its name, periods, condition text and, for RSI comparisons, the limit. A key
 * read through obrigatorio throws when absent, while valor turns an absent key into null.
 */
#include "validador/backtest/titulos.h"

#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/timer.h"

namespace davu {

namespace {

Json valor(const Json& c, const char* k) { return c.contains(k) ? c[k] : Json(nullptr); }

// Text form of a key that a compiled record always holds.
std::string obrigatorio(const Json& c, const char* k) {
    if (!c.contains(k)) throw Falha(std::string("chave ausente: ") + k, TipoErro::chave);
    return texto_valor(c[k]);
}

std::string simbolo(const Json& op) {
    if (op.is_string()) {
        const std::string& s = op.get_ref<const std::string&>();
        if (s == "EXATAMENTE") return "=";
        if (s == "MAIOR OU IGUAL") return ">=";
        if (s == "MENOR OU IGUAL") return "<=";
    }
    // An absent, non-text or unlisted operator shows as "?" and does not fail the title.
    return "?";
}

// Removes a leading `ind`, at most one "A" and one or more blanks, when all are there.
std::string sem_codigo(const std::string& cond, const std::string& ind) {
    if (!cond.starts_with(ind)) return cond;
    const std::u32string resto = decodificar_utf8(std::string_view(cond).substr(ind.size()));
    auto brancos = [&](size_t k) {
        size_t j = k;
        while (j < resto.size() && eh_espaco(resto[j])) ++j;
        return j;
    };
    // With `ind` "MACD", "MACD ACIMA" has its blank at index 0, so fim = 1 and "ACIMA" is left.
    // "MACDA ACIMA" needs the second try: the "A" is skipped, fim = 2, and "ACIMA" is left again.
    size_t fim = brancos(0);
    if (fim == 0 && !resto.empty() && resto[0] == U'A') {
        fim = brancos(1);
        // brancos(1) gives back 1 when no blank follows the "A". In "MACDACIMA" that "A" starts a
        // word, so the text is kept whole.
        if (fim == 1) fim = 0;
    }
    if (fim == 0) return cond;
    return codificar_utf8(std::u32string_view(resto).substr(fim));
}

}  // namespace

std::string titulo_condicao(const Json& c) {
    const std::string kind = obrigatorio(c, "kind");
    if (kind == "UNIVERSAL") return "UNIVERSAL";
    if (kind == "PADRÃO") {
        const Json p = valor(c, "pattern");
        return "PADRÃO " + maiusculas(falso(p) ? std::string() : texto_valor(p));
    }
    if (kind == "TIMER") return "TIMER " + texto_timer(valor(c, "timer"));
    if (kind == "PORCENTAGEM") {
        return texto_valor(valor(c, "percent_item")) + " " + simbolo(valor(c, "percent_operator")) + " " +
               texto_valor(valor(c, "percent_count")) + "/" + texto_valor(valor(c, "percent_window"));
    }
    const Json ind = valor(c, "indicator");
    const std::string ind_txt = texto_valor(ind);
    std::string per;
    if (ind.is_string() && ind.get_ref<const std::string&>() == "MACD") {
        per = "(" + obrigatorio(c, "indicator_fast") + "," + obrigatorio(c, "indicator_slow") + "," +
              obrigatorio(c, "indicator_signal") + ")";
    } else {
        per = "(" + obrigatorio(c, "indicator_period") + ")";
    }
    const Json cj = valor(c, "indicator_condition");
    const std::string cond = sem_codigo(falso(cj) ? std::string() : texto_valor(cj), ind_txt);
    std::string lim;
    // Period 14, condition "RSI MAIOR QUE" and limit 70 give "RSI(14) MAIOR QUE 70"; a condition
    // with neither word gets no limit.
    if (ind_txt.find("RSI") != std::string::npos &&
        (cond.find("MAIOR") != std::string::npos || cond.find("MENOR") != std::string::npos)) {
        lim = " " + texto_valor(valor(c, "indicator_threshold"));
    }
    return ind_txt + per + " " + cond + lim;
}

}  // namespace davu
