/*
 * Checks the money and date helpers of the backtest: rounding up to whole cents, the default
 * payout rate of a contract, and epoch seconds written as UTC text. Rounding is tested on
 * hand-picked values, then bit for bit against a std::ceil formula on random ones, and must throw
 * Falha when the scaled value is not finite. Rates are looked up both through a Regra built by the
 * linha helper and through plain label, digit and duration. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/pagamento.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/tabelas.h"

namespace davu {
namespace {

TEST(Pagamento, Up2ArredondaParaCimaComTolerancia) {
    const struct {
        double v, esperado;
    } casos[] = {
        {0.35, 0.35},  {0.351, 0.36}, {1.005, 1.01},       {1.2345, 1.24},         {0.1 + 0.2, 0.3},
        {0.35000000001, 0.35},        {0.350000011, 0.36}, {0.35 * 0.89, 0.32},    {0.0, 0.0},
        {-0.351, -0.35},              {2.0, 2.0},          {1e15, 1e15},
    };
    for (const auto& c : casos) EXPECT_EQ(up2(c.v), c.esperado) << c.v;
    const double z = up2(-0.001);
    EXPECT_EQ(z, 0.0);
    // -0.1 cents has a ceiling of -0.0, which compares equal to 0.0; only the sign bit tells them
    // apart.
    EXPECT_FALSE(std::signbit(z));
}

// The ceiling in integers against the library's, bit for bit, over money-like
// values, whole cents and the doubles next to them, and large magnitudes.
TEST(Pagamento, Up2ComoOTetoDaBiblioteca) {
    auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> din(-5000.0, 5000.0);
    // 4.503599627370496e13 times 100 is 2^52, from where doubles have no fractional part left to
    // round.
    std::vector<double> vs = {4.5e13, 4.503599627370496e13, 4.503599627370497e13, 1e300, -1e300, 5e-324, -0.0};
    for (int k = 0; k < 100000; ++k) {
        const double c = static_cast<double>(static_cast<int64_t>(g() % 2000000) - 1000000) / 100.0;
        // The 0.00000001 added to c is a millionth of a cent, right on the edge of the tolerance.
        for (const double v : {din(g), c, std::nextafter(c, 1e300), std::nextafter(c, -1e300), c + 0.00000001,
                               std::ldexp(static_cast<double>(g() >> 11), static_cast<int>(g() % 100) - 60)})
            vs.push_back(v);
    }
    for (const double v : vs) ASSERT_EQ(bits(up2(v)), bits(std::ceil(v * 100.0 - 0.000001) / 100.0 + 0.0)) << v;
}

TEST(Pagamento, Up2RecusaValorNaoFinito) {
    EXPECT_THROW(up2(std::numeric_limits<double>::quiet_NaN()), Falha);
    EXPECT_THROW(up2(std::numeric_limits<double>::infinity()), Falha);
    EXPECT_THROW(up2(1.7e308), Falha);  // the product by 100 overflows
}

Regra linha(const char* label, Json digit, int64_t dur) {
    Json r = {{"contract_label", label}, {"duration", dur}, {"conditions", Json::array({{{"kind", "UNIVERSAL"}}})}};
    if (!digit.is_null()) r["digit"] = digit;
    return Regra(0, r);
}

// OVER d reads the table at 9 - d and UNDER d at d, so OVER 4 uses entry 5 and UNDER 1 uses entry
// 1. Without a digit, OVER uses entry 4, as digit 5 would.
TEST(Pagamento, TaxaPadraoPorContrato) {
    EXPECT_EQ(taxa_padrao(linha("OVER", "4", 1)), PAYOUT_DAVU.at(5));
    EXPECT_EQ(taxa_padrao(linha("OVER", "0", 1)), PAYOUT_DAVU.at(9));
    EXPECT_EQ(taxa_padrao(linha("OVER", nullptr, 1)), PAYOUT_DAVU.at(4));
    EXPECT_EQ(taxa_padrao(linha("UNDER", "1", 1)), PAYOUT_DAVU.at(1));
    EXPECT_EQ(taxa_padrao(linha("UNDER", "9", 1)), PAYOUT_DAVU.at(9));
    EXPECT_EQ(taxa_padrao(linha("CALL", "x", 1)), PAYOUT_DAVU.at(5));
    EXPECT_EQ(taxa_padrao(linha("EVEN", "7", 1)), 0.89);
    EXPECT_EQ(taxa_padrao(linha("MATCH", "3", 1)), 7.34);
    EXPECT_EQ(taxa_padrao(linha("DIFERE", "3", 1)), 0.09);
    EXPECT_EQ(taxa_padrao(linha("ONLY UP", nullptr, 2)), 2.68);
    EXPECT_EQ(taxa_padrao(linha("ONLY DOWN", nullptr, 3)), 5.8);
    EXPECT_EQ(taxa_padrao(linha("ONLY UP", nullptr, 4)), 12.28);
    EXPECT_EQ(taxa_padrao(linha("ONLY DOWN", nullptr, 5)), 25.56);
    // Outside what the compiler admits, through the field form.
    EXPECT_EQ(taxa_padrao("ONLY UP", "5", 1), 0.66);
    EXPECT_EQ(taxa_padrao("OVER", "", 1), PAYOUT_DAVU.at(4));
    EXPECT_EQ(taxa_padrao("UNDER", "77", 1), PAYOUT_DAVU.at(9));
    EXPECT_EQ(taxa_padrao("OVER", "\xd9\xa3", 1), PAYOUT_DAVU.at(6));  // Arabic-Indic 3
    EXPECT_EQ(taxa_padrao("HIGHER", "5", 5), TAXA_PADRAO);
    EXPECT_EQ(taxa_padrao("call", "5", 5), TAXA_PADRAO);
}

TEST(Pagamento, DtUtc) {
    EXPECT_EQ(dt_utc(int64_t{0}), "01/01/1970 00:00:00");
    EXPECT_EQ(dt_utc(int64_t{59}), "01/01/1970 00:00:59");
    // The fraction is dropped, not rounded, so 59.9 stays in second 59.
    EXPECT_EQ(dt_utc(59.9), "01/01/1970 00:00:59");
    EXPECT_EQ(dt_utc(int64_t{1700000000}), "14/11/2023 22:13:20");
    EXPECT_EQ(dt_utc(int64_t{-1}), "31/12/1969 23:59:59");
    EXPECT_THROW(dt_utc(std::numeric_limits<double>::quiet_NaN()), Falha);
}

}  // namespace
}  // namespace davu
