/*
 * Estimates a rule line's payout rate, writes epochs as UTC text, and throws the failure up2 needs
 * for money it cannot round. Rates come from a table keyed by winning outcomes in ten or, for ONLY
 * UP and ONLY DOWN, from a formula on the duration. No function keeps state between calls.
 */
#include "validador/backtest/pagamento.h"

#include <cmath>
#include <limits>

#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/tabelas.h"

namespace davu {

void up2_sem_centavos(double v) {
    throw Falha("valor sem centavos inteiros: " + texto_float(v), TipoErro::valor);
}

namespace {

// The digit text as a number when it is made of decimal digits only, else 5.
// Long digit runs saturate: only the clamp to 1..9 reads the value.
int64_t digito_ou_5(std::string_view digit) {
    if (digit.empty()) return 5;
    const std::u32string cps = decodificar_utf8(digit);
    if (cps.empty()) return 5;
    int64_t v = 0;
    for (char32_t c : cps) {
        const int x = valor_digito(c);
        if (x < 0) return 5;
        if (v < 1000) v = v * 10 + x;
    }
    return v;
}

double payout_de(int64_t acertos) {
    return PAYOUT_DAVU.at(acertos);
}

}  // namespace

double taxa_padrao(std::string_view L, std::string_view digit, int64_t N) {
    if (L == "ODD" || L == "EVEN" || L == "CALL" || L == "PUT") return payout_de(5);
    if (L == "MATCH") return payout_de(1);
    if (L == "DIFERE") return payout_de(9);
    if (L == "OVER" || L == "UNDER") {
        const int64_t d = digito_ou_5(digit);
        // OVER 6 wins on 7, 8 and 9, so k = 3; UNDER 6 wins on 0 to 5, so k = 6. OVER 9 and UNDER
        // 0 give 0, which the clamp raises to 1.
        const int64_t k = (L == "OVER") ? 9 - d : d;
        return payout_de(std::max<int64_t>(1, std::min<int64_t>(9, k)));
    }
    if (L == "ONLY UP" || L == "ONLY DOWN") {
        // The chance of N straight moves at one half each: N = 2 gives 0.25, and 0.92 / 0.25 - 1 =
        // 2.68.
        const double p = std::pow(0.5, static_cast<double>(N));
        const double k = N == 2 ? 0.92 : (N == 3 ? 0.85 : 0.83);
        return arredondar(k / p - 1.0, 2);
    }
    return TAXA_PADRAO;
}

double taxa_padrao(const Regra& R) { return taxa_padrao(R.label, R.digit, R.N); }

std::string dt_utc(int64_t ep) {
    // The calendar of the date text: years 1 to 9999.
    constexpr int64_t MIN_EP = -62135596800;  // 0001-01-01 00:00:00
    constexpr int64_t MAX_EP = 253402300799;  // 9999-12-31 23:59:59
    if (ep < MIN_EP || ep > MAX_EP) {
        throw Falha("data fora do intervalo: " + texto_valor(Json(ep)), TipoErro::valor);
    }
    return formatar_utc(ep, "%d/%m/%Y %H:%M:%S");
}

std::string dt_utc(double ep) {
    // These bounds lie just inside the int64_t range, because casting a double beyond it is
    // undefined; the calendar limits are checked by the integer overload.
    if (!std::isfinite(ep) || ep <= -9.3e18 || ep >= 9.3e18) {
        throw Falha("data inválida: " + texto_float(ep), TipoErro::valor);
    }
    return dt_utc(static_cast<int64_t>(std::trunc(ep)));
}

}  // namespace davu
