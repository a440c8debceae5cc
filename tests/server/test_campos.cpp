// Query fields, percent-coding and whole numbers as the API reads them.
#include <gtest/gtest.h>

#include <limits>

#include "comum/erros.h"
#include "server/campos.h"

namespace davu {
namespace {

TEST(Campos, Consulta) {
    struct Caso {
        std::string consulta, nome;
        std::optional<std::string> valor;
    };
    const std::vector<Caso> casos = {
        {"a=1&b=2", "b", "2"},
        {"a=1&a=2", "a", "1"},
        {"a=&a=2", "a", "2"},         // an empty value is absent
        {"a&a=3", "a", "3"},          // so is a field without "="
        {"a=", "a", std::nullopt},
        {"", "a", std::nullopt},
        {"x=a+b%20c", "x", "a b c"},
        {"x=%C3%A7%zz%4", "x", "ç%zz%4"},
        {"x=%FF", "x", "\xEF\xBF\xBD"},  // invalid UTF-8 replaced
        {"r%69d=7", "rid", "7"},
        {"x=1=2", "x", "1=2"},
    };
    for (const auto& c : casos) EXPECT_EQ(campo_consulta(c.consulta, c.nome), c.valor) << c.consulta;
    EXPECT_EQ(consulta_do_alvo("/a?b=1#f"), "b=1");
    EXPECT_EQ(consulta_do_alvo("/a"), "");
    EXPECT_EQ(caminho_do_alvo("/api/validador?x=1"), "/api/validador");
}

TEST(Campos, SegmentoCodificado) {
    EXPECT_EQ(codificar_percent("CR 1/ção~_.-"), "CR%201%2F%C3%A7%C3%A3o~_.-");
    EXPECT_EQ(codificar_percent("a/b c", "/"), "a/b%20c");
}

TEST(Campos, Inteiros) {
    const std::vector<std::pair<std::string, int64_t>> bons = {
        {"0", 0},        {"  42 ", 42},      {"+7", 7},   {"-12", -12},
        {"1_000", 1000}, {"\t-0\n", 0},      {"٣", 3},    {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [t, v] : bons) EXPECT_EQ(ler_inteiro(t), v) << t;
    for (const std::string ruim : {"", " ", "+", "1.5", "1e3", "abc", "_1", "1_", "1__0", "--1", "1 2", "0x10"})
        EXPECT_THROW(ler_inteiro(ruim), Falha) << ruim;
}

}  // namespace
}  // namespace davu
