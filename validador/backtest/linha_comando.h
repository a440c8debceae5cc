#pragma once
// The validator command line: its arguments, their parser and the run.
#include <optional>
#include <string>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/entradas.h"

namespace davu {

struct ArgsBacktest {
    std::string arquivo;
    std::optional<std::string> caixa, bot, mercados;
    std::optional<int64_t> barreira;
    std::optional<std::string> modo;
    std::optional<double> stake, fator, lucro;
    std::optional<std::string> ini, fim, taxas;
    bool sem_limites = false;
    std::optional<std::string> csv, json;
};

// What the parser decided: run, show help (status 0), or a usage error (status 2).
struct LeituraArgs {
    enum class Tipo { rodar, ajuda, erro } tipo = Tipo::rodar;
    ArgsBacktest args;
    std::string texto;  // the help text, or the usage line and the error
};

// Parses argv[1..]; the last value of a repeated option counts; long options
// may be abbreviated when unambiguous and take "--opcao valor" or "--opcao=valor".
LeituraArgs analisar_argumentos(const std::vector<std::string>& argv, const std::string& prog = "backtest");

// The box, bot and payout table of a run, with the options applied.
struct Preparo {
    Json bot, caixa, taxas;
};

// The default box of a run named by --bot (a fresh copy each call).
Json caixa_padrao();

// Reads the export, chooses box and bot and applies the overrides. Fails
// with PedidoSaida (no box/bot) or Falha (file, JSON, --taxas).
Preparo preparar(const ArgsBacktest& a);

// The entries file: byte-order mark, header and one line per entry record.
std::string texto_csv(const Json& entradas);
// The same file written from the entries of a run, a piece at a time.
void gravar_csv(const std::string& caminho, const RegistroEntradas& entradas);

// The whole run after parsing; returns the exit status and writes its
// failures' messages to the error output.
int rodar_backtest(const ArgsBacktest& a);

}  // namespace davu
