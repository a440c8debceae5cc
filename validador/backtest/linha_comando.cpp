/*
 * Turns command-line words into backtest settings, runs the simulation with them and writes the
 * results. analisar_argumentos reads the words against the OPCOES table, which also produces the
 * usage and help texts, and fills an ArgsBacktest. rodar_backtest hands that to preparar, which
 * loads the export, picks a caixa and a bot and lays the options over the caixa's own settings.
 * Then it calls simular, prints the report and writes the CSV and JSON files asked for. Parsing
 * errors come back as text in LeituraArgs, while later failures travel as exceptions that
 * rodar_backtest turns into exit code 1.
 */
#include "validador/backtest/linha_comando.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/exportacao.h"
#include "validador/backtest/pagamento.h"
#include "validador/backtest/periodo.h"
#include "validador/backtest/relatorio.h"
#include "validador/backtest/simulacao.h"
#include "validador/compactar_base.h"

namespace davu {

namespace {

constexpr std::string_view DESCRICAO = "VALIDADOR ORVELA Davu — backtest de bot do CUSTOM";
constexpr std::string_view AJUDA_TAXAS = "payout por contrato, ex.: '{\"EVEN\":0.95,\"OVER 4\":0.62,\"*\":0.9}'";
constexpr std::string_view CABECALHO_CSV =
    "gatilho_utc;epoch;mercado;linha;contrato;fase;stake;resultado;lucro_op;lucro_acum;epoch_resultado";

// Decides both how an option is shown in the usage text and how gravar_valor reads its value;
// chave is a bare switch that refuses one.
enum class Tipo { texto, inteiro, real, escolha, chave };

// Compared byte for byte, accents and case included. Both AJUST... spellings are accepted here,
// and preparar reduces them to one.
const std::vector<std::string_view> MODOS = {"FIXO", "MARTINGALE", "AJUSTÁVEL AO LUCRO", "AJUSTAVEL"};

// One row of the option table. Adding a row is not enough to add an option: gravar_valor and the
// switch branch of analisar_argumentos decide which ArgsBacktest field receives it.
struct Opcao {
    // Also the key that gravar_valor compares to choose the destination field.
    std::string_view nome;  // without "--"
    Tipo tipo;
    // Left empty for a choice, which shows its list of values instead, and for a switch, which
    // takes none.
    std::string_view metavar;
    // When empty, the help shows the option's form alone.
    std::string_view ajuda;
};

// In the order of the help.
const std::vector<Opcao> OPCOES = {
    {"caixa", Tipo::texto, "CAIXA", ""},       {"bot", Tipo::texto, "BOT", ""},
    {"mercados", Tipo::texto, "MERCADOS", ""}, {"barreira", Tipo::inteiro, "BARREIRA", ""},
    {"modo", Tipo::escolha, "", ""},           {"stake", Tipo::real, "STAKE", ""},
    {"fator", Tipo::real, "FATOR", ""},        {"lucro", Tipo::real, "LUCRO", ""},
    {"ini", Tipo::texto, "INI", ""},           {"fim", Tipo::texto, "FIM", ""},
    {"taxas", Tipo::texto, "TAXAS", AJUDA_TAXAS}, {"sem-limites", Tipo::chave, "", ""},
    {"csv", Tipo::texto, "CSV", ""},           {"json", Tipo::texto, "JSON", ""},
};

std::string escolhas() {
    std::string s = "{";
    for (size_t i = 0; i < MODOS.size(); ++i) {
        if (i) s += ",";
        s += MODOS[i];
    }
    return s + "}";
}

// The option as usage and help show it: "--stake STAKE", "--sem-limites", or "--modo" followed by
// the list in braces.
std::string forma(const Opcao& o) {
    std::string s = "--" + std::string(o.nome);
    if (o.tipo == Tipo::escolha) return s + " " + escolhas();
    if (o.tipo != Tipo::chave) s += " " + std::string(o.metavar);
    return s;
}

std::string uso(const std::string& prog) {
    std::string s = "uso: " + prog + " [-h]";
    for (const Opcao& o : OPCOES) s += " [" + forma(o) + "]";
    return s + " arquivo\n";
}

std::string ajuda(const std::string& prog) {
    std::string s = uso(prog);
    s += "\n" + std::string(DESCRICAO) + "\n\n";
    s += "argumentos posicionais:\n  arquivo\n\n";
    s += "opções:\n  -h, --help            mostra esta ajuda e sai\n";
    for (const Opcao& o : OPCOES) {
        std::string linha = "  " + forma(o);
        if (!o.ajuda.empty()) {
            // Help texts start at column 24, or on the next line after a long form.
            if (linha.size() <= 22) {
                // "  --taxas TAXAS" has 15 characters and gets 9 blanks. The limit of 22 leaves at
                // least two blanks and keeps this unsigned subtraction from wrapping.
                linha += std::string(24 - linha.size(), ' ');
            } else {
                linha += "\n" + std::string(24, ' ');
            }
            linha += o.ajuda;
        }
        s += linha + "\n";
    }
    return s;
}

// The parser's test for a value that looks like a negative number (-5, -.5, -1.25).
bool parece_negativo(std::string_view s) {
    // Only plain decimals pass: "-5." and "-1e5" do not, so they count as options and can be given
    // as values only in the joined form, as in --lucro=-1e5.
    if (s.size() < 2 || s[0] != '-') return false;
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    ++i;
    const size_t inicio = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // At least one digit must follow the point, so "-." is refused.
    return i == s.size() && i > inicio;
}

// A lone "-" is an ordinary word, while "--" counts as an option here and the parser handles it as
// the separator.
bool parece_opcao(std::string_view s) { return s.size() > 1 && s[0] == '-' && !parece_negativo(s); }

// Decimal integer only: blanks around it, an optional sign, digits (no base prefix).
std::optional<int64_t> ler_inteiro(std::string_view bruto) {
    const std::u32string t = aparar(decodificar_utf8(bruto));
    size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) negativo = t[i++] == U'-';
    if (i == t.size()) return std::nullopt;
    uint64_t v = 0;
    // The magnitude is built unsigned because the negative side reaches one further: 2^63 against
    // 2^63 - 1.
    const uint64_t limite = negativo ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < t.size(); ++i) {
        const int d = valor_digito(t[i]);
        if (d < 0) return std::nullopt;
        // Tests v * 10 + d <= limite before computing it, so nothing wraps. For a positive number
        // at v = 922337203685477580, a 7 still fits and gives the largest int64_t, while an 8 is
        // refused.
        if (v > (limite - static_cast<uint64_t>(d)) / 10) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(d);
    }
    // 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    if (negativo) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    return static_cast<int64_t>(v);
}

// A floating-point number with "." as the point (exponent, inf and nan allowed).
std::optional<double> ler_real(std::string_view bruto) {
    std::string t = aparar(bruto);
    bool negativo = false;
    std::string_view s = t;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativo = s[0] == '-';
        s.remove_prefix(1);
    }
    // The sign is taken off by hand because from_chars accepts no "+". It does accept "-", so
    // without this test "+-5" would be read as a number.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    for (char c : s) {
        // from_chars would otherwise accept the "nan(...)" form.
        if (c == '(' || c == ',') return std::nullopt;
    }
    double v = 0.0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // On this error from_chars leaves v untouched and does not say which way the value went out of
    // range, so the text itself has to tell.
    if (ec == std::errc::result_out_of_range) {
        // Python-style: overflow gives infinity, underflow zero.
        bool grande = false;
        for (char c : s) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') grande = true;
        }
        const size_t e = s.find_first_of("eE");
        // A nonzero digit before the exponent and no minus after the "e" mean overflow: "1e999"
        // gives infinity, "1e-999" gives zero.
        grande = grande && !(e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-');
        v = grande ? std::numeric_limits<double>::infinity() : 0.0;
        p = s.data() + s.size();
        ec = std::errc();
    }
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return negativo ? -v : v;
}

// The usage line comes first, then the program name and the message, ready to print as a whole.
LeituraArgs erro_uso(const std::string& prog, const std::string& msg) {
    LeituraArgs l;
    l.tipo = LeituraArgs::Tipo::erro;
    l.texto = uso(prog) + prog + ": erro: " + msg + "\n";
    return l;
}

// Converts v by the option's type and stores it in a. On false, erro holds the message and a is
// unchanged. A repeated option overwrites the earlier value, so the last one wins.
bool gravar_valor(ArgsBacktest& a, const Opcao& o, const std::string& v, std::string& erro) {
    const std::string n(o.nome);
    if (o.tipo == Tipo::inteiro) {
        auto x = ler_inteiro(v);
        if (!x) {
            erro = "argumento --" + n + ": valor inteiro inválido: '" + v + "'";
            return false;
        }
        // barreira is the only integer option in the table, so the name is not checked; a second
        // one would land here too.
        a.barreira = *x;
        return true;
    }
    if (o.tipo == Tipo::real) {
        auto x = ler_real(v);
        if (!x) {
            erro = "argumento --" + n + ": valor real inválido: '" + v + "'";
            return false;
        }
        (n == "stake" ? a.stake : n == "fator" ? a.fator : a.lucro) = *x;
        return true;
    }
    if (o.tipo == Tipo::escolha) {
        bool ok = false;
        for (auto m : MODOS) ok = ok || v == m;
        if (!ok) {
            std::string lista;
            for (size_t i = 0; i < MODOS.size(); ++i) lista += (i ? ", '" : "'") + std::string(MODOS[i]) + "'";
            erro = "argumento --modo: escolha inválida: '" + v + "' (escolha entre " + lista + ")";
            return false;
        }
        a.modo = v;
        return true;
    }
    // The last case of the chain is a default: any text option not named here would be stored in
    // json.
    std::optional<std::string>* destino = n == "caixa"      ? &a.caixa
                                          : n == "bot"      ? &a.bot
                                          : n == "mercados" ? &a.mercados
                                          : n == "ini"      ? &a.ini
                                          : n == "fim"      ? &a.fim
                                          : n == "taxas"    ? &a.taxas
                                          : n == "csv"      ? &a.csv
                                                            : &a.json;
    *destino = v;
    return true;
}

// Console text is UTF-8: what has no UTF-8 form becomes "?".
void escrever(std::FILE* f, std::string_view s) {
    const std::string t = texto_para_saida(s);
    if (!t.empty()) std::fwrite(t.data(), 1, t.size(), f);
}

// Flushes after each line so that progress shows while the simulation is still running, even when
// stdout is a pipe.
void imprimir(std::string_view linha) {
    escrever(stdout, linha);
    escrever(stdout, "\n");
    std::fflush(stdout);
}

// Integer and floating epochs keep their own type on the way to dt_utc; anything else, a numeric
// string included, is an error.
std::string data_de(const Json& ep) {
    if (ep.is_number_float()) return dt_utc(ep.get<double>());
    if (ep.is_number_integer()) return dt_utc(ep.get<int64_t>());
    throw Falha("epoch inválido na entrada: " + texto_valor(ep), TipoErro::tipo);
}

// Gives nullptr both for a missing key and for a d that is no object. The pointer refers into d
// and is good only while d lives unchanged.
const Json* obter(const Json& d, std::string_view chave) {
    if (!d.is_object()) return nullptr;
    auto it = d.find(chave);
    return it == d.end() ? nullptr : &*it;
}

}  // namespace

// Walks argv once, left to right. Help or the first error ends the walk at once, so "-h" works
// without the file, whose presence is checked only after the loop.
LeituraArgs analisar_argumentos(const std::vector<std::string>& argv, const std::string& prog) {
    LeituraArgs l;
    ArgsBacktest& a = l.args;
    std::vector<std::string> posicionais;
    bool so_posicionais = false;

    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // Negative numbers are not options, so a stray "-5" is collected as a positional word.
        if (so_posicionais || !parece_opcao(arg)) {
            posicionais.push_back(arg);
            continue;
        }
        if (arg == "--") {
            so_posicionais = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            l.tipo = LeituraArgs::Tipo::ajuda;
            l.texto = ajuda(prog);
            return l;
        }
        if (arg.rfind("--", 0) != 0) return erro_uso(prog, "argumento não reconhecido: " + arg);

        std::string nome = arg.substr(2);
        std::optional<std::string> valor;
        // Splits at the first "=", so a value may contain others. "--csv=" gives an empty value,
        // which is not the same as no value.
        if (auto eq = nome.find('='); eq != std::string::npos) {
            valor = nome.substr(eq + 1);
            nome.resize(eq);
        }
        // Exact name first, then an unambiguous prefix.
        const Opcao* op = nullptr;
        std::vector<const Opcao*> candidatas;
        for (const Opcao& o : OPCOES) {
            // The exact match is kept apart from the prefixes so that a full name wins even if it
            // also begins a longer one.
            if (o.nome == nome) op = &o;
            if (!nome.empty() && o.nome.substr(0, nome.size()) == nome) candidatas.push_back(&o);
        }
        // help is not in OPCOES but takes part in abbreviation: "--he" asks for help, while
        // "--help=x" is refused as unrecognised.
        bool ajuda_prefixo = !nome.empty() && std::string_view("help").substr(0, nome.size()) == nome;
        if (!op && candidatas.size() == 1 && !ajuda_prefixo) op = candidatas[0];
        if (!op && candidatas.empty() && ajuda_prefixo && !valor) {
            l.tipo = LeituraArgs::Tipo::ajuda;
            l.texto = ajuda(prog);
            return l;
        }
        if (!op) {
            // "--m" fits both mercados and modo and is ambiguous; "--mo" is enough for modo.
            if (candidatas.size() + (ajuda_prefixo ? 1 : 0) > 1) {
                std::string lista;
                for (const Opcao* c : candidatas) lista += (lista.empty() ? "--" : ", --") + std::string(c->nome);
                if (ajuda_prefixo) lista += ", --help";
                return erro_uso(prog, "opção ambígua: " + arg + " poderia ser " + lista);
            }
            return erro_uso(prog, "argumento não reconhecido: " + arg);
        }

        if (op->tipo == Tipo::chave) {
            if (valor) return erro_uso(prog, "argumento --" + std::string(op->nome) + ": não aceita valor");
            // sem-limites is the only switch in the table, so the field is set without looking at
            // the name.
            a.sem_limites = true;
            continue;
        }
        if (!valor) {
            // The next word is refused if it looks like an option, so "--csv --json x" reports the
            // missing value instead of writing to a file named "--json".
            if (i + 1 >= argv.size() || parece_opcao(argv[i + 1])) {
                return erro_uso(prog, "argumento --" + std::string(op->nome) + ": esperava um valor");
            }
            // Advancing i consumes the value, which would otherwise be read again as a positional
            // word.
            valor = argv[++i];
        }
        std::string erro;
        if (!gravar_valor(a, *op, *valor, erro)) return erro_uso(prog, erro);
    }

    if (posicionais.empty()) return erro_uso(prog, "falta o argumento obrigatório: arquivo");
    if (posicionais.size() > 1) {
        std::string resto;
        for (size_t i = 1; i < posicionais.size(); ++i) resto += (i > 1 ? " " : "") + posicionais[i];
        return erro_uso(prog, "argumentos não reconhecidos: " + resto);
    }
    a.arquivo = posicionais[0];
    return l;
}

// Settings used when only a bot is named; preparar then applies the options over them as it does
// over a stored caixa.
Json caixa_padrao() {
    Json c = Json::object();
    c["nome"] = nullptr;
    c["mercados"] = Json::array({"R_100"});
    c["barreira"] = 0;
    c["gestao"] = Json{{"modo", "FIXO"}, {"stake", 0.35}, {"fator", 2.0}, {"lucro", 0.5}};
    c["limites"] = Json::object();
    return c;
}

// Builds everything simular needs from the file and the options. Options change only the copy in
// p, and those not given leave the caixa's value as it was.
Preparo preparar(const ArgsBacktest& a) {
    const Exportacao ex = carregar_arquivo(a.arquivo);
    Preparo p;
    // --caixa wins when both are given, and the bot then comes from its botId. An empty text
    // counts as not given.
    if (a.caixa && !a.caixa->empty()) {
        p.caixa = achar(ex.caixas, "nome", Json(*a.caixa));
        const Json* bot_id = obter(p.caixa, "botId");
        p.bot = achar(ex.bots, "id", bot_id ? *bot_id : Json(nullptr));
    } else if (a.bot && !a.bot->empty()) {
        p.bot = achar(ex.bots, "name", Json(*a.bot));
        p.caixa = caixa_padrao();
    } else {
        throw PedidoSaida("informe --caixa ou --bot");
    }
    if (!p.caixa.is_object()) throw Falha("a caixinha escolhida não é um objeto", TipoErro::tipo);

    if (a.mercados && !a.mercados->empty()) {
        Json lista = Json::array();
        size_t ini = 0;
        const std::string& m = *a.mercados;
        // "R_50, ,R_100" gives two markets: pieces are trimmed and blank ones dropped. The list
        // replaces the caixa's whole list, even when only commas were given and it ends up empty.
        while (ini <= m.size()) {
            size_t fim = m.find(',', ini);
            if (fim == std::string::npos) fim = m.size();
            std::string peca = aparar(std::string_view(m).substr(ini, fim - ini));
            if (!peca.empty()) lista.push_back(std::move(peca));
            ini = fim + 1;
        }
        p.caixa["mercados"] = std::move(lista);
    }
    if (a.barreira) p.caixa["barreira"] = *a.barreira;

    if (!p.caixa.contains("gestao")) p.caixa["gestao"] = Json::object();
    const bool muda_gestao = a.modo || a.stake || a.fator || a.lucro;
    // A "gestao" that is not an object cannot take the options: they replace it.
    if (muda_gestao && !p.caixa["gestao"].is_object()) p.caixa["gestao"] = Json::object();
    // Taken after the replacement above, so g refers to the final value. It is written to only
    // when an option was given, and by then it is an object.
    Json& g = p.caixa["gestao"];
    // Both accepted spellings become the accented full form. The test stops before the accented
    // letter, where their bytes differ.
    if (a.modo) g["modo"] = a.modo->rfind("AJUST", 0) == 0 ? std::string("AJUSTÁVEL AO LUCRO") : *a.modo;
    if (a.stake) g["stake"] = *a.stake;
    if (a.fator) g["fator"] = *a.fator;
    if (a.lucro) g["lucro"] = *a.lucro;

    // null is an empty table; any other value that is no table would only fail
    // inside the run, after output began: refuse it here, before anything is printed.
    p.taxas = Json::object();
    if (a.taxas && !a.taxas->empty()) {
        p.taxas = ler_json(*a.taxas);
        if (!p.taxas.is_object() && !p.taxas.is_null())
            throw Falha("--taxas precisa ser um objeto JSON, ex.: {\"EVEN\":0.95,\"OVER 4\":0.62}", TipoErro::valor);
    }
    return p;
}

namespace {

// The file starts with the UTF-8 byte order mark, which lets spreadsheet programs recognise the
// encoding.
std::string inicio_csv() {
    std::string s = "\xEF\xBB\xBF";
    s += CABECALHO_CSV;
    s += FIM_LINHA;
    return s;
}

}  // namespace

// The CSV from entries held as JSON arrays; a null list gives the header alone. Each row is the
// date derived from the first field, then all the fields, that first one included, so 10 fields
// fill the header's 11 columns.
std::string texto_csv(const Json& entradas) {
    std::string s = inicio_csv();
    if (entradas.is_null()) return s;
    for (const Json& e : entradas) {
        if (!e.is_array() || e.empty()) throw Falha("entrada sem campos", TipoErro::tipo);
        s += data_de(e[0]);
        for (const Json& campo : e) {
            s += ';';
            s += texto_valor(campo);
        }
        s += FIM_LINHA;
    }
    return texto_para_saida(s);
}

// Writes the rows in pieces of about 1 MiB, so the whole text is never held in memory at once.
void gravar_csv(const std::string& caminho, const RegistroEntradas& entradas) {
    ArquivoNovo arq(caminho);
    std::string pedaco = inicio_csv();
    const ListaEntradas& lista = entradas.lista();
    for (size_t i = 0; i < lista.size(); ++i) {
        entradas.textos().acrescentar_csv(pedaco, lista[i]);
        pedaco += FIM_LINHA;
        // Whole lines at a time: what the output form replaces lies inside one.
        if (pedaco.size() >= (size_t(1) << 20)) {
            arq.escrever(texto_para_saida(pedaco));
            pedaco.clear();
        }
    }
    // The remainder below the threshold; with no entries it is the header alone.
    arq.escrever(texto_para_saida(pedaco));
    arq.fechar();
}

// Returns the exit code: 0 when everything was written, 1 after any std::exception. The report is
// printed before the files are written, so a failed write does not lose it.
int rodar_backtest(const ArgsBacktest& a) {
    try {
        const Preparo p = preparar(a);
        const Json* nome = obter(p.bot, "name");
        imprimir("Lendo a base e calculando gatilhos de " + texto_valor(nome ? *nome : Json(nullptr)) + " ...");

        const auto ini = data_ep(a.ini ? Json(*a.ini) : Json(nullptr), false);
        const auto fim = data_ep(a.fim ? Json(*a.fim) : Json(nullptr), true);
        // An output named by an empty path is still asked for: writing it fails.
        const bool com_csv = a.csv.has_value();
        const bool com_json = a.json.has_value();

        RegistroEntradas entradas;
        // Entries are registered only when a CSV was asked for. simular receives a pointer to
        // entradas, which must outlive the call and is read afterwards by gravar_csv.
        Json r = simular(caminho_utf8(BASE()), p.bot, p.caixa, ini, fim, p.taxas,
                         {.limites = !a.sem_limites,
                          .registrar = com_csv,
                          .destino = &entradas,
                          .log = [](const std::string& linha) { imprimir(linha); }});
        imprimir(relatorio(r));

        if (com_csv) {
            gravar_csv(*a.csv, entradas);
            imprimir("entradas gravadas em " + *a.csv);
        }
        if (com_json) {
            // The JSON file carries the results without the list of entries.
            r.erase("entradas");
            gravar_arquivo(*a.json, escrever_json_indentado(r));
        }
        return 0;
    } catch (const std::exception& e) {
        // Pushes out pending output first, so the error appears after the lines that preceded it
        // when both streams share a destination.
        std::fflush(stdout);
        std::string msg = e.what();
        // An exception without text would print a blank line, so its type is shown instead.
        if (msg.empty()) msg = tipo_do_erro(e);
        escrever(stderr, msg + "\n");
        std::fflush(stderr);
        return 1;
    }
}

}  // namespace davu
