// Period dates: accepted forms, epoch digits, the end flag and refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/periodo.h"

using davu::Json;

namespace {

constexpr int64_t JAN1 = 1767225600;  // 2026-01-01 00:00:00 UTC
// Seconds in a day, which is what the end flag adds to a date written without a time.
constexpr int64_t DIA = 86400;

// The refusal quotes the input as it was given, with its outer blanks, so the expected text is
// built from the raw value.
std::string mensagem(const std::string& dado) {
    return "data inválida: " + dado + " (use AAAA-MM-DD ou AAAA-MM-DD HH:MM, UTC)";
}

}  // namespace

// With the end flag on, a bare date means the start of the next day, so that an exclusive end
// still covers the whole day named. A date with a time is exact and ignores the flag. For example,
// 1:2:3 on January 31 is 30 whole days after JAN1 plus 3600 + 120 + 3 = 3723 seconds.
TEST(Periodo, FormasAceitas) {
    struct Caso {
        Json txt;
        int64_t inicio, fim;  // with the end flag off and on
    };
    const std::vector<Caso> casos = {
        {"2026-01-01", JAN1, JAN1 + DIA},
        {"2026-1-1", JAN1, JAN1 + DIA},
        {"  2026-01-01\t", JAN1, JAN1 + DIA},
        {"2026-01-31 12:00", JAN1 + 30 * DIA + 43200, JAN1 + 30 * DIA + 43200},
        {"2026-01-31 23:59:59", JAN1 + 31 * DIA - 1, JAN1 + 31 * DIA - 1},
        {"2026-01-31  1:2:3", JAN1 + 30 * DIA + 3723, JAN1 + 30 * DIA + 3723},
        {"2026-01-31\t07:05", JAN1 + 30 * DIA + 25500, JAN1 + 30 * DIA + 25500},
        {"2024-02-29", 1709164800, 1709164800 + DIA},
        {"2026-12-31", 1798675200, 1798675200 + DIA},
        {"1969-12-31 23:59:59", -1, -1},
        {"1900-02-28", -2203977600, -2203977600 + DIA},
        {"0001-01-01", -62135596800, -62135596800 + DIA},
        {"9999-12-31", 253402214400, 253402214400 + DIA},
        // Epoch digits: taken as they stand, whatever the flag.
        {"1767225600", JAN1, JAN1},
        {" 0001767225600 ", JAN1, JAN1},
        {"0", 0, 0},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        // Beyond 64 bits the epoch is still after every tick.
        {"9223372036854775808", INT64_MAX, INT64_MAX},
        {"99999999999999999999", INT64_MAX, INT64_MAX},
        {Json(1767225600), JAN1, JAN1},
    };
    for (const Caso& c : casos) {
        const std::string nome = davu::escrever_json(c.txt);
        EXPECT_EQ(davu::data_ep(c.txt, false), std::optional<int64_t>(c.inicio)) << nome;
        EXPECT_EQ(davu::data_ep(c.txt, true), std::optional<int64_t>(c.fim)) << nome;
    }
    // Null means no bound and must stay distinct from the text "0", which gives the real epoch 0.
    EXPECT_EQ(davu::data_ep(Json(nullptr), false), std::nullopt);
    EXPECT_EQ(davu::data_ep(Json(nullptr), true), std::nullopt);
}

// Covers dates that do not exist, times out of range, zone suffixes, wrong field widths and signed
// or fractional epochs. Second 60 is refused too, so leap seconds cannot be written. JSON numbers
// are quoted in their text form.
TEST(Periodo, RecusasComAMensagemExata) {
    struct Caso {
        Json txt;
        std::string citado;
    };
    const std::vector<Caso> casos = {
        {"", ""},
        {"  ", "  "},
        {"2026-02-30", "2026-02-30"},
        {"2025-02-29", "2025-02-29"},
        {"2026-13-01", "2026-13-01"},
        {"2026-00-10", "2026-00-10"},
        {"2026-01-00", "2026-01-00"},
        {"0000-01-01", "0000-01-01"},
        {"31/01/2026", "31/01/2026"},
        {"2026-01-31T12:00", "2026-01-31T12:00"},
        {"2026-01-3112:00", "2026-01-3112:00"},
        {"2026-01-31 24:00", "2026-01-31 24:00"},
        {"2026-01-31 12:60", "2026-01-31 12:60"},
        {"2026-01-31 23:59:60", "2026-01-31 23:59:60"},
        {"2026-01-31 12", "2026-01-31 12"},
        {"2026-01-31 12:00:00Z", "2026-01-31 12:00:00Z"},
        {"2026-01-31 12:00+03:00", "2026-01-31 12:00+03:00"},
        {"26-01-31", "26-01-31"},
        {"02026-01-31", "02026-01-31"},
        {"2026-001-31", "2026-001-31"},
        {"-5", "-5"},
        {"+5", "+5"},
        {"12.5", "12.5"},
        {" ontem ", " ontem "},
        {Json(-5), "-5"},
        {Json(1.5), "1.5"},
    };
    for (const Caso& c : casos) {
        // A refusal must not depend on the end flag, so each input is tried as both a start and an
        // end.
        for (bool fim : {false, true}) {
            try {
                davu::data_ep(c.txt, fim);
                // Reached only when data_ep returns normally. An exception of a type other than
                // PedidoSaida leaves the loop and fails the test.
                ADD_FAILURE() << "aceitou " << c.citado;
            } catch (const davu::PedidoSaida& e) {
                EXPECT_EQ(std::string(e.what()), mensagem(c.citado));
            }
        }
    }
}
