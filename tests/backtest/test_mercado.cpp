// Market tick series: period cut, readings, digits, directions, float prices, shift.
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "validador/backtest/mercado.h"

using namespace davu;
using V64 = std::vector<int64_t>;

namespace {

// The arguments are taken by value and moved on, so callers can pass brace lists. Passing
// std::nullopt as dec builds a series with a null decimal count.
SerieTicks serie(V64 e, V64 p, std::optional<int64_t> dec = 2) { return SerieTicks{std::move(e), std::move(p), dec}; }

// An empty period is a valid market whose arrays are all empty, yet asking it for float prices
// throws instead of returning an empty vector.
void so_basicos(const Mercado& m) {
    EXPECT_EQ(m.T, 0);
    EXPECT_TRUE(m.e.empty());
    EXPECT_TRUE(m.pi.empty());
    EXPECT_TRUE(m.d.empty() && m.seg_ini.empty() && m.seg_fim.empty());
    EXPECT_TRUE(m.dir.empty() && m.buracos.empty());
    EXPECT_THROW(m.p(), Falha);
}

// The readings, digits and directions of r are those of a.
void mesmas_leituras(const Mercado& r, const Mercado& a) {
    // Epochs and integer prices are left out on purpose: callers also pass markets loaded without
    // them, and compare those arrays themselves where they exist.
    EXPECT_EQ(r.d, a.d);
    EXPECT_EQ(r.dir, a.dir);
    EXPECT_EQ(r.seg_ini, a.seg_ini);
    EXPECT_EQ(r.seg_fim, a.seg_fim);
    EXPECT_EQ(r.seg_e0, a.seg_e0);
    EXPECT_EQ(r.seg_ult, a.seg_ult);
    EXPECT_EQ(r.buracos, a.buracos);
}

V64 historicos(const Mercado& m) {
    V64 h;
    for (int64_t t = 0; t < m.T; ++t) h.push_back(m.hlen(t));
    return h;
}

}  // namespace

// The step for R_10 is 2. From 102 to 103 is too short and from 105 to 105 is a repeat, so
// readings start at ticks 2 and 4. buracos holds the first epoch of each reading after the first,
// here 103 and 105.
TEST(MercadoLeituras, RepeatedEpochAndShortStepBreakAnRReading) {
    Mercado m("R_10", V64{100, 102, 103, 105, 105, 107}, V64{1000, 1001, 1003, 1003, 999, 1000}, 2);
    EXPECT_EQ(m.T, 6);
    EXPECT_EQ(m.seg_ini, (V64{0, 2, 4}));
    EXPECT_EQ(m.seg_fim, (V64{1, 3, 5}));
    EXPECT_EQ(historicos(m), (V64{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(m.buracos, (V64{103, 105}));
    // The first tick of a reading has no direction, even where the price moved: tick 2 rises from
    // 1001 to 1003 across the break and is still NULO.
    EXPECT_EQ(m.dir, (std::vector<int8_t>{NULO, 1, NULO, 0, NULO, 1}));
    EXPECT_EQ(m.d, (std::vector<int8_t>{0, 1, 3, 3, 9, 0}));
}

TEST(MercadoLeituras, OneSecondStepForNonRSymbols) {
    Mercado m("1HZ10V", V64{10, 11, 12, 14, 15}, V64{1, 2, 3, 4, 5}, 0);
    EXPECT_EQ(m.seg_ini, (V64{0, 3}));
    EXPECT_EQ(m.buracos, (V64{14}));
    // The same one-second epochs that form a reading above are all breaks for an R_ symbol, so
    // each tick is a reading of its own.
    Mercado r("R_50", V64{10, 11, 12}, V64{1, 2, 3}, 0);
    EXPECT_EQ(r.seg_ini, (V64{0, 1, 2}));
}

TEST(MercadoLeituras, SingleTick) {
    Mercado m("R_10", V64{50}, V64{12345}, 3);
    EXPECT_EQ(m.seg_ini, V64{0});
    EXPECT_EQ(m.seg_fim, V64{0});
    EXPECT_EQ(historicos(m), V64{1});
    EXPECT_EQ(m.dir, std::vector<int8_t>{NULO});
    // The first reading opens the series and does not follow a gap, so it adds nothing to buracos.
    EXPECT_TRUE(m.buracos.empty());
}

TEST(MercadoLeituras, HistoryLengthCapsAt600AndRestartsAfterAGap) {
    V64 e, p;
    for (int64_t i = 0; i < 1000; ++i) e.push_back(2 * i);
    e.push_back(5000);
    e.push_back(5002);
    p.assign(e.size(), 7);
    Mercado m("R_100", e, p, 0);
    // The length counts the tick itself: 1 at tick 0, 600 at tick 599, and still 600 at tick 999.
    // The jump from epoch 1998 to 5000 then starts again at 1.
    for (int64_t i = 0; i < 1000; ++i) EXPECT_EQ(m.hlen(i), std::min<int64_t>(i + 1, 600)) << i;
    EXPECT_EQ(m.hlen(1000), 1);
    EXPECT_EQ(m.hlen(1001), 2);
    EXPECT_EQ(m.seg_ini, (V64{0, 1000}));
}

TEST(MercadoDigitos, DirectionOnIntegerPricesAndDigitWithTrailingZeros) {
    Mercado m("R_10", V64{0, 2, 4, 6}, V64{500, 510, 510, 490}, 2);
    EXPECT_EQ(m.dir, (std::vector<int8_t>{NULO, 1, 0, -1}));
    // With two decimals these prices are 5.00, 5.10, 5.10 and 4.90. The digit is the last one of
    // the integer price, so trailing zeros count and each tick has digit 0.
    EXPECT_EQ(m.d, (std::vector<int8_t>{0, 0, 0, 0}));
    // Floor remainder: a negative integer price still gives 0..9.
    Mercado n("R_10", V64{0, 2}, V64{-3, -10}, 0);
    // The % operator would give -3 for the first price; the floor remainder gives 7, because -3 =
    // -1 * 10 + 7.
    EXPECT_EQ(n.d, (std::vector<int8_t>{7, 0}));
}

TEST(MercadoPeriodo, BoundsAreInclusiveExclusiveAndZeroIsARealEpoch) {
    const SerieTicks s = serie({10, 12, 14, 16, 18}, {1, 2, 3, 4, 5});
    struct Caso {
        std::optional<int64_t> ini, fim;
        V64 esperado;
    };
    const std::vector<Caso> casos = {
        {std::nullopt, std::nullopt, {10, 12, 14, 16, 18}},
        {12, 16, {12, 14}},          // tick at ini in, tick at fim out
        {11, 17, {12, 14, 16}},
        {0, std::nullopt, {10, 12, 14, 16, 18}},
        {std::nullopt, 0, {}},       // fim = 0 is present: nothing before epoch 0
        {std::nullopt, 18, {10, 12, 14, 16}},
        {19, std::nullopt, {}},
        {14, 14, {}},
        {16, 12, {}},                // inverted
        {-100, 1000, {10, 12, 14, 16, 18}},
    };
    // A missing bound is printed as -1 in the failure message; it is still passed to the market as
    // absent, which differs from a bound of 0.
    for (const Caso& c : casos) {
        Mercado m("R_25", s, c.ini, c.fim);
        EXPECT_EQ(m.e, c.esperado) << (c.ini ? *c.ini : -1) << " " << (c.fim ? *c.fim : -1);
        EXPECT_EQ(m.T, static_cast<int64_t>(c.esperado.size()));
        EXPECT_EQ(m.pi.size(), c.esperado.size());
        // The fixture pairs epoch 10 with price 1, 12 with 2 and so on. A cut starting at 12 must
        // therefore start at price (12 - 10) / 2 + 1 = 2, which shows that prices are cut at the
        // same index as epochs.
        if (m.T == 0) so_basicos(m);
        else EXPECT_EQ(m.pi.front(), (m.e.front() - 10) / 2 + 1);
    }
}

TEST(MercadoPeriodo, NullDecimalCountFailsEvenForAnEmptyPeriod) {
    EXPECT_THROW(Mercado("R_10", serie({1, 3}, {1, 2}, std::nullopt)), Falha);
    // The period 100 to 200 holds no tick, so no price would ever need the decimals, and the null
    // count must still throw. With a real count the same cut gives a valid empty market that keeps
    // its dec.
    EXPECT_THROW(Mercado("R_10", serie({1, 3}, {1, 2}, std::nullopt), 100, 200), Falha);
    Mercado m("R_10", serie({1, 3}, {1, 2}, 4), 100, 200);
    EXPECT_EQ(m.dec, 4);
    so_basicos(m);
}

TEST(MercadoPrecos, FloatPriceIsTheNearestDoubleOfTheDecimalText) {
    struct Caso {
        int64_t pi, dec;
        const char* texto;
    };
    // The expected value is parsed from the decimal text and compared for exact equality.
    // Multiplying by 0.01 instead of dividing by 100 may miss the nearest double by one unit.
    // 10^22 is the largest power of ten that a double holds exactly, hence the case 1e-22.
    const std::vector<Caso> casos = {{750, 2, "7.50"},        {123456789, 3, "123456.789"}, {1, 1, "0.1"},
                                     {3, 1, "0.3"},           {-12345, 2, "-123.45"},       {7, 0, "7"},
                                     {987654321012, 6, "987654.321012"}, {1, 22, "1e-22"}};
    for (const Caso& c : casos) {
        Mercado m("R_10", V64{0}, V64{c.pi}, c.dec);
        double esperado = 0;
        std::from_chars(c.texto, c.texto + std::char_traits<char>::length(c.texto), esperado);
        EXPECT_EQ(m.p()[0], esperado) << c.texto;
    }
    // 10^308 is still a double; 10^309 is not, so there is no price scale at all.
    EXPECT_EQ(Mercado("R_10", V64{0}, V64{5}, 308).p()[0], 5e-308);
    EXPECT_THROW(Mercado("R_10", V64{0}, V64{5}, 309).p(), Falha);
    EXPECT_THROW(Mercado("R_10", V64{0}, V64{5}, 400).p(), Falha);
    Mercado m("R_10", V64{0, 2}, V64{1, 2}, 1);
    // p() returns a reference to a vector kept by the market, so this pointer is good only while m
    // lives and its prices are kept.
    const std::vector<double>* a = &m.p();
    EXPECT_EQ(a, &m.p());  // cached, not recomputed
    EXPECT_EQ(m.p(), (std::vector<double>{0.1, 0.2}));
}

TEST(MercadoLiberar, DropsOnlyTheTriggerArrays) {
    Mercado m("R_10", V64{0, 2, 9}, V64{11, 12, 13}, 1);
    // The float prices have not been asked for yet, so the last check of this test shows that they
    // can still be computed after the release: 13 with one decimal gives 1.3.
    m.liberar();
    EXPECT_TRUE(m.liberado());
    EXPECT_TRUE(m.dir.empty());
    EXPECT_EQ(m.d.size(), 3u);
    EXPECT_EQ(m.seg_fim, (V64{1, 2}));
    EXPECT_EQ(m.buracos, V64{9});
    EXPECT_EQ(m.p()[2], 1.3);
}

TEST(MercadoDesl, ShiftsIntoThePastWithFill) {
    const V64 a{1, 2, 3, 4};
    EXPECT_EQ(_desl(a, 1), (V64{0, 1, 2, 3}));
    EXPECT_EQ(_desl(a, 0), a);
    EXPECT_EQ(_desl(a, 3, int64_t{-1}), (V64{-1, -1, -1, 1}));
    // A shift equal to the length, or beyond it, leaves only the fill; nothing is read from before
    // the start of the array.
    EXPECT_EQ(_desl(a, 4, int64_t{9}), (V64{9, 9, 9, 9}));
    EXPECT_EQ(_desl(a, 10, int64_t{9}), (V64{9, 9, 9, 9}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> f = _desl(std::vector<double>{1, 2, 3, 4}, 1, nan);
    // NaN is unequal to itself, so the filled element is checked with isnan and only the rest is
    // compared as a vector.
    EXPECT_TRUE(std::isnan(f[0]));
    EXPECT_EQ(std::vector<double>(f.begin() + 1, f.end()), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(_desl(std::vector<uint8_t>{}, 2).empty());
}

TEST(MercadoArquivo, ReadsTheMarketFileOfTheBaseFolderAndCutsIt) {
    // The process id in the folder name keeps test processes running at the same time from
    // deleting each other's files.
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / ("davu_mercado_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    gravar_dvt((pasta / "R_10.dvt").string(), "R_10", {100, 102, 103, 105, 105, 107}, {1000, 1001, 1003, 1003, 999, 1000}, 2);
    gravar_dvt((pasta / "R_25.dvt").string(), "R_25", {1, 3}, {5, 6}, std::nullopt);

    const Mercado m("R_10", pasta, std::nullopt, std::nullopt);
    EXPECT_EQ(m.sym, "R_10");
    EXPECT_EQ(m.e, (V64{100, 102, 103, 105, 105, 107}));
    EXPECT_EQ(m.seg_ini, (V64{0, 2, 4}));
    EXPECT_EQ(m.buracos, (V64{103, 105}));
    EXPECT_EQ(m.p()[1], 10.01);
    const Mercado c("R_10", pasta, 102, 105);
    // The end is exclusive, so both ticks at 105 fall out. The two left are one second apart and
    // form two readings, whose indices count from the start of the cut and not from the start of
    // the file.
    EXPECT_EQ(c.e, (V64{102, 103}));
    EXPECT_EQ(c.seg_ini, (V64{0, 1}));
    const Mercado z("R_10", pasta, 0, std::nullopt);
    // A start of 0 is a real bound that lies before the first tick, so nothing is cut.
    EXPECT_EQ(z.T, 6);

    EXPECT_THROW(Mercado("R_25", pasta, std::nullopt, std::nullopt), Falha);  // null decimal count
    EXPECT_THROW(Mercado("R_50", pasta, std::nullopt, std::nullopt), Falha);  // no file
    std::filesystem::remove_all(pasta);
}

TEST(MercadoArquivo, SymbolCannotLeaveTheBaseFolder) {
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / ("davu_mercado_s" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta / "sub");
    // The file sits one level above the base folder used in the loop, so "../fora" would reach an
    // existing file. It must fail because of the name and not because nothing is there.
    gravar_dvt((pasta / "fora.dvt").string(), "fora", {1, 3}, {5, 6}, 0);
    // The explicit length 6 keeps the zero byte inside the last name; without it the string would
    // end there and become plain "R_10".
    for (const std::string& sym : std::vector<std::string>{"../fora", "..", "", "sub/../../fora", "sub\\x", "C:x", std::string("R_10\0x", 6)})
        EXPECT_THROW(Mercado(sym, pasta / "sub", std::nullopt, std::nullopt), Falha) << sym;
    // With the parent as base folder the same file loads under its plain name, so the file itself
    // is readable.
    EXPECT_EQ(Mercado("fora", pasta, std::nullopt, std::nullopt).T, 2);
    std::filesystem::remove_all(pasta);
}

TEST(MercadoPeriodo, MovedSeriesIsCutLikeACopiedOne) {
    for (const auto& [ini, fim] : std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>>{
             {std::nullopt, std::nullopt}, {12, 16}, {0, 13}, {16, 12}, {19, std::nullopt}}) {
        const SerieTicks s = serie({10, 12, 14, 16, 18}, {1, 2, 3, 4, 5});
        const Mercado a("R_25", s, ini, fim);
        // SerieTicks(s) makes a temporary copy, which the market may take over and cut in place,
        // while s above is passed as a constant and has to be copied.
        const Mercado b("R_25", SerieTicks(s), ini, fim);
        EXPECT_EQ(a.e, b.e);
        EXPECT_EQ(a.pi, b.pi);
        EXPECT_EQ(a.seg_ini, b.seg_ini);
        EXPECT_EQ(a.T, b.T);
    }
    EXPECT_THROW(Mercado("R_10", serie({1, 3}, {1, 2}, std::nullopt)), Falha);
}

// One Mercado reloaded market after market (as a run does) holds exactly what a
// fresh one would, whatever the previous market left in its arrays.
TEST(MercadoArquivo, ReloadingIntoTheSameMarketLeavesNothingOfThePreviousOne) {
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / ("davu_mercado_r" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    V64 e, p;
    // The epoch goes from 1398 at tick 699 to 1410 at tick 700, which gives the series a single
    // gap. The last epoch is 3008.
    for (int64_t i = 0; i < 1500; ++i) {
        e.push_back(i < 700 ? 2 * i : 2 * i + 10);
        p.push_back(1000 + (i * 7919) % 23);
    }
    gravar_dvt((pasta / "R_10.dvt").string(), "R_10", e, p, 2);
    gravar_dvt((pasta / "1HZ10V.dvt").string(), "1HZ10V", {5, 6, 7, 9}, {31, 30, 30, 44}, 1);
    gravar_dvt((pasta / "R_25.dvt").string(), "R_25", {1, 3}, {5, 6}, std::nullopt);

    struct Caso {
        std::string sym;
        std::optional<int64_t> ini, fim;
    };
    // The order alternates long and short markets so that leftovers would show. The cut from 1000
    // to 2000 keeps 495 ticks, 200 before the gap and 295 after it; the cut from 5000 lies past
    // the end and leaves an empty market between two filled ones.
    const std::vector<Caso> casos = {{"R_10", std::nullopt, std::nullopt}, {"1HZ10V", std::nullopt, std::nullopt},
                                     {"R_10", 1000, 2000},                 {"R_10", 5000, std::nullopt},
                                     {"1HZ10V", 6, std::nullopt},          {"R_10", std::nullopt, std::nullopt}};
    for (const bool com_epocas : {true, false}) {
        // The market and the reader are declared outside the case loop, so both carry their state
        // from one load to the next.
        Mercado r;
        LeitorDvt leitor;
        for (const Caso& c : casos) {
            SCOPED_TRACE(c.sym + " " + std::to_string(c.ini.value_or(-1)) + " " + std::to_string(c.fim.value_or(-1)) +
                         (com_epocas ? " com épocas" : " sem épocas"));
            r.carregar(c.sym, pasta, c.ini, c.fim, leitor, com_epocas);
            // The reference is a new market built with epochs in both rounds, so the readings
            // derived without keeping epochs are compared with those of a full load.
            const Mercado f(c.sym, pasta, c.ini, c.fim);
            EXPECT_EQ(r.sym, f.sym);
            EXPECT_EQ(r.T, f.T);
            EXPECT_EQ(r.dec, f.dec);
            if (com_epocas) EXPECT_EQ(r.e, f.e);
            else EXPECT_TRUE(r.e.empty());
            // Leaving out the epochs does not leave out the prices: the integer prices must be
            // there in both rounds.
            EXPECT_EQ(r.pi, f.pi);
            mesmas_leituras(r, f);
            // The previous market's float prices were computed: they must not survive.
            if (f.T > 0) EXPECT_EQ(r.p(), f.p());
            else EXPECT_THROW(r.p(), Falha);
        }
        EXPECT_THROW(r.carregar("R_25", pasta, std::nullopt, std::nullopt, leitor, com_epocas), Falha);  // null decimals
        EXPECT_THROW(r.carregar("../R_10", pasta, std::nullopt, std::nullopt, leitor, com_epocas), Falha);
        // A failed load must not spoil the object: after two throws the same market and reader
        // load a good file again.
        r.carregar("1HZ10V", pasta, std::nullopt, std::nullopt, leitor, com_epocas);
        EXPECT_EQ(r.pi, (V64{31, 30, 30, 44}));
        EXPECT_EQ(r.dir, (std::vector<int8_t>{NULO, -1, 0, NULO}));
        // seg_e0 and seg_ult hold the first and last epoch of each reading. They are filled even
        // when the epochs themselves are not kept: 5 to 7 is the first reading, and 9 stands alone
        // as the second.
        EXPECT_EQ(r.seg_e0, (V64{5, 9}));
        EXPECT_EQ(r.seg_ult, (V64{7, 9}));
    }
    std::filesystem::remove_all(pasta);
}

// Loaded without the epochs and the prices, a market derives its readings, the
// period cut, digits and directions from the files' differences: they are those
// of the whole arrays, for differences of every width, negative and huge
// prices, repeated and backward epochs, and any cut.
TEST(MercadoArquivo, DigitsAndReadingsFromTheDifferencesAreThoseOfTheArrays) {
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / ("davu_mercado_d" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    struct Forma {
        int64_t p0, salto;   // first price, largest price step
        int64_t buraco;      // largest epoch gap
        int64_t n;
    };
    const std::vector<Forma> formas = {
        {1000000, 10, 30, 5000},                 // 8-bit differences
        {-73, 127, 30, 3001},                    // negative prices, 8-bit
        {5, 30000, 3000, 4097},                  // 16-bit prices and epochs
        {-40000000, 32767, 100000, 2048},        // 16-bit, through zero, 32-bit epochs
        {123456789, 2000000, 3, 1777},           // 32-bit prices: the arrays
        {(int64_t{1} << 62) - 20, 9, 5, 900},    // prices near the top: the arrays
        {std::numeric_limits<int64_t>::max() - 100, 60, 2, 300},  // prices that wrap around
        {7, 0, 0, 1},                            // one tick
    };
    std::mt19937_64 rng(77);
    int n_caso = 0;
    for (const Forma& f : formas) {
        // The two symbols have steps of 2 and 1 seconds, so the same kinds of epoch differences
        // break the readings in different places.
        for (const std::string sym : {"R_50", "1HZ25V"}) {
            V64 e, p;
            int64_t ep = 1700000000, pr = f.p0;
            const int64_t st = passo(sym);
            for (int64_t i = 0; i < f.n; ++i) {
                if (i > 0) {
                    const uint64_t r = rng() % 1000;
                    // Out of 1000 draws, 5 repeat the epoch, 3 go back by 3 seconds and 7 jump by
                    // 0 up to f.buraco; all others take the normal step. A random jump may equal
                    // the step by chance, and then the reading simply goes on.
                    ep += r < 5 ? 0 : r < 8 ? -3 : r < 15 ? static_cast<int64_t>(rng() % static_cast<uint64_t>(f.buraco + 1)) : st;
                    // Only 11 of the 1000 values of r are multiples of 97, so the full price step
                    // is rare and most changes are at most 12. Wide differences therefore stand
                    // among narrow ones.
                    const int64_t salto = r % 97 == 0 ? f.salto : std::min<int64_t>(f.salto, 12);
                    // The modulo 2 * salto + 1 less salto gives a step from -salto to salto, so 12
                    // gives -12 to 12. The sum is done in unsigned numbers because the series near
                    // the largest int64_t is meant to wrap around, and signed overflow would be
                    // undefined.
                    pr = static_cast<int64_t>(static_cast<uint64_t>(pr) +
                                              static_cast<uint64_t>(static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * salto + 1)) - salto));
                }
                e.push_back(ep);
                p.push_back(pr);
            }
            gravar_dvt(texto_caminho(pasta / (sym + ".dvt")), sym, e, p, 3);
            // The inner bounds are epochs of actual ticks, so the inclusive start and the
            // exclusive end are both put to the test. In the last pair the end is the first epoch:
            // the period is inverted for a long series, and for the one-tick series it is empty
            // because the end is exclusive.
            const std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> cortes = {
                {std::nullopt, std::nullopt}, {e[e.size() / 3], std::nullopt}, {std::nullopt, e[e.size() / 2]},
                {e[e.size() / 4], e[3 * e.size() / 4]}, {e.back() + 1, std::nullopt}, {ep - 1, e.front()}};
            Mercado r;
            LeitorDvt leitor;
            for (const auto& [ini, fim] : cortes) {
                for (const bool com_precos : {false, true}) {
                    // The counter runs on through all shapes, symbols and cuts, so the number
                    // printed with a failure identifies one combination.
                    SCOPED_TRACE("caso " + std::to_string(n_caso++) + (com_precos ? " com preços" : " sem preços"));
                    // The epochs are never kept here. The same market and reader also serve each
                    // cut with and without prices, so arrays from the load before must not show
                    // through.
                    r.carregar(sym, pasta, ini, fim, leitor, false, com_precos);
                    const Mercado a(sym, pasta, ini, fim);
                    // This check stops the test on failure, because the comparisons that follow
                    // make sense only for markets of equal length.
                    ASSERT_EQ(r.T, a.T);
                    mesmas_leituras(r, a);
                    if (com_precos) {
                        EXPECT_EQ(r.pi, a.pi);
                        if (a.T > 0) {
                            EXPECT_EQ(r.p(), a.p());
                        }
                    } else if (a.T > 0 && r.pi.empty()) {
                        // Even when prices are not asked for, some shapes are read through the
                        // whole arrays and may leave pi filled. Only a market that really has
                        // ticks but no integer prices is required to refuse p().
                        EXPECT_THROW(r.p(), Falha);
                    }
                }
            }
        }
    }
    std::filesystem::remove_all(pasta);
}
