/*
 * Packs settled entries into compact slots and expands them again into JSON or CSV text. An
 * Entrada carries only codes, so the writers look its names up in the tables held by
 * TextosEntradas, and an entry has meaning only with the tables of its own run. In the list,
 * acrescentar and operator[] are inverses that share one bit layout, and values too wide for a
 * slot go to two side tables keyed by entry index. Appending, truncating and fitting must keep the
 * entry count, the room of the last block and those side tables in step.
 */
#include "validador/backtest/entradas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "comum/erros.h"
#include "comum/texto.h"
#include "validador/backtest/pagamento.h"

namespace davu {

namespace {

void acrescentar_inteiro(std::string& d, int64_t v) {
    // 24 bytes hold the longest int64_t, which is 20 characters with its sign. to_chars writes no
    // terminator, so the append ends at the pointer it returns.
    char b[24];
    d.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// A money value of the record: rounded to cents, in the JSON writer's form.
void acrescentar_dinheiro_json(std::string& d, double v) { acrescentar_float_json(d, arredondar(v, 2)); }

// The same in the text form of a value ("nan", "inf" where JSON has its words).
void acrescentar_dinheiro_texto(std::string& d, double v) {
    const double r = arredondar(v, 2);
    if (std::isfinite(r)) acrescentar_float_json(d, r);
    else d += texto_float(r);
}

}  // namespace

// ---- the run's tables ----

TextosEntradas::TextosEntradas(std::vector<std::string> simbolos,
                               std::vector<std::pair<std::string, std::string>> regras, int64_t barreira)
    : simbolos_(std::move(simbolos)), regras_(std::move(regras)), barreira_(barreira) {
    // The escaped JSON form is made once here, at the same positions as the plain tables, so
    // acrescentar_json only copies it for each entry.
    for (const std::string& s : simbolos_) {
        std::string j;
        acrescentar_texto_json(j, s);
        simbolos_json_.push_back(std::move(j));
    }
    for (const auto& [nome, contrato] : regras_) {
        std::string j;
        acrescentar_texto_json(j, nome);
        j += ", ";
        acrescentar_texto_json(j, contrato);
        regras_json_.push_back(std::move(j));
    }
}

void TextosEntradas::acrescentar_fase(std::string& d, const Entrada& e) const {
    switch (e.fase) {
        case FaseEntrada::win_virtual: d += "win virtual"; break;
        case FaseEntrada::loss_virtual:
            d += "loss virtual ";
            acrescentar_inteiro(d, e.n);
            d.push_back('/');
            acrescentar_inteiro(d, barreira_);
            break;
        case FaseEntrada::win_master:
            d += "WIN MASTER ";
            acrescentar_inteiro(d, e.n);
            d += "ª";
            break;
        case FaseEntrada::loss_master:
            d += "LOSS MASTER ";
            acrescentar_inteiro(d, e.n);
            break;
    }
    if (e.sem_tick) d += " (sem tick)";
    if (e.hunter) d += " · HUNTER";
}

std::string TextosEntradas::fase(const Entrada& e) const {
    std::string s;
    acrescentar_fase(s, e);
    return s;
}

std::string_view TextosEntradas::resultado(const Entrada& e) {
    if (e.win()) return "WIN";
    return e.sem_tick ? "LOSS (sem tick na base)" : "LOSS";
}

Json TextosEntradas::json(const Entrada& e) const {
    Json r = Json::array();
    auto& a = r.get_ref<Json::array_t&>();
    a.reserve(10);
    a.emplace_back(e.epoch);
    a.emplace_back(simbolo(e));
    a.emplace_back(nome(e));
    a.emplace_back(contrato(e));
    a.emplace_back(fase(e));
    a.emplace_back(arredondar(e.stake, 2));
    a.emplace_back(std::string(resultado(e)));
    a.emplace_back(arredondar(e.lucro_op, 2));
    a.emplace_back(arredondar(e.lucro, 2));
    a.emplace_back(e.epoch_resultado);
    return r;
}

void TextosEntradas::acrescentar_json(std::string& d, const Entrada& e) const {
    d.push_back('[');
    acrescentar_inteiro(d, e.epoch);
    d += ", ";
    d += simbolos_json_[e.mercado];
    d += ", ";
    d += regras_json_[e.regra];
    d += ", ";
    // The phase goes through a temporary because it has to be escaped as one string. The result
    // text further down is one of three fixed strings with nothing to escape, so it is quoted
    // directly.
    std::string f;
    acrescentar_fase(f, e);
    acrescentar_texto_json(d, f);
    d += ", ";
    acrescentar_dinheiro_json(d, e.stake);
    d += ", \"";
    d += resultado(e);
    d += "\", ";
    acrescentar_dinheiro_json(d, e.lucro_op);
    d += ", ";
    acrescentar_dinheiro_json(d, e.lucro);
    d += ", ";
    acrescentar_inteiro(d, e.epoch_resultado);
    d.push_back(']');
}

void TextosEntradas::acrescentar_csv(std::string& d, const Entrada& e) const {
    d += dt_utc(e.epoch);
    d.push_back(';');
    acrescentar_inteiro(d, e.epoch);
    d.push_back(';');
    d += simbolo(e);
    d.push_back(';');
    d += nome(e);
    d.push_back(';');
    d += contrato(e);
    d.push_back(';');
    acrescentar_fase(d, e);
    d.push_back(';');
    acrescentar_dinheiro_texto(d, e.stake);
    d.push_back(';');
    d += resultado(e);
    d.push_back(';');
    acrescentar_dinheiro_texto(d, e.lucro_op);
    d.push_back(';');
    acrescentar_dinheiro_texto(d, e.lucro);
    d.push_back(';');
    acrescentar_inteiro(d, e.epoch_resultado);
}

// ---- the list ----

namespace {

// The highest value of d_res and of the number field is a marker meaning that the real value is in
// a side table. A slot itself therefore holds distances up to 4294967294 and numbers up to 254.
constexpr uint32_t RES_FORA = std::numeric_limits<uint32_t>::max();
constexpr uint32_t N_FORA = 255;
constexpr uint32_t REGRA_BITS = 15, MERCADO_BITS = 4;
// Layout of info from the low bit: rule 0-14, symbol 15-18, phase 19-20, no-tick flag 21, hunter
// flag 22, mark 23, number 24-31. All 32 bits are taken, so widening one field means narrowing
// another or growing Compacta.
constexpr uint32_t P_MERCADO = REGRA_BITS, P_FASE = P_MERCADO + MERCADO_BITS, P_SEM_TICK = P_FASE + 2,
                   P_HUNTER = P_SEM_TICK + 1, P_MARCA = P_HUNTER + 1, P_N = 24;

template <class V>
int64_t fora(const V& v, size_t i) {
    // Needs v in ascending index order and a pair present for i. acrescentar writes that pair
    // whenever it stores the marker, so the search result can be read without an end test.
    const auto it = std::lower_bound(v.begin(), v.end(), i, [](const auto& p, size_t x) { return p.first < x; });
    return it->second;
}

}  // namespace

void ListaEntradas::acrescentar(const Entrada& e) {
    static_assert(sizeof(Compacta) == 40);
    // Rule codes up to 32767 and symbol codes up to 15 fit; a larger one would spill into the
    // neighbouring fields of info. The throw comes before the list changes.
    if (e.regra >= (1u << REGRA_BITS) || e.mercado >= (1u << MERCADO_BITS))
        throw Falha("entrada fora da tabela da rodada", TipoErro::valor);
    // Entry 10000 goes to slot 1808 of block 1, since 10000 = 8192 + 1808.
    const size_t b = n_ / BLOCO, o = n_ % BLOCO;
    if (b == blocos_.size()) {
        blocos_.emplace_back(new Compacta[BLOCO]);
        cap_ultimo_ = BLOCO;
    } else if (o >= cap_ultimo_) {  // the last block was fitted to its entries
        // ajustar can leave the last block with exactly as many slots as entries, so it grows back
        // to full size before the write. Blocks before the last are full-sized, which is what lets
        // a plain division find an entry.
        std::unique_ptr<Compacta[]> novo(new Compacta[BLOCO]);
        std::copy(blocos_[b].get(), blocos_[b].get() + o, novo.get());
        blocos_[b] = std::move(novo);
        cap_ultimo_ = BLOCO;
    }
    Compacta& c = blocos_[b][o];
    c.epoch = e.epoch;
    c.stake = e.stake;
    c.lucro_op = e.lucro_op;
    c.lucro = e.lucro;
    // Unsigned on purpose: trigger 1000 and result 1002 give 2, while a result earlier than its
    // trigger wraps to a huge distance, fails the test below and is kept whole in resultados_.
    const uint64_t d = static_cast<uint64_t>(e.epoch_resultado) - static_cast<uint64_t>(e.epoch);
    if (d < RES_FORA) {
        c.d_res = static_cast<uint32_t>(d);
    } else {
        c.d_res = RES_FORA;
        resultados_.emplace_back(n_, e.epoch_resultado);
    }
    uint32_t n = N_FORA;
    if (e.n >= 0 && e.n < N_FORA) n = static_cast<uint32_t>(e.n);
    else numeros_.emplace_back(n_, e.n);
    // The mark bit is written as 0, so a slot reused after truncar starts unmarked.
    c.info = e.regra | (e.mercado << P_MERCADO) | (static_cast<uint32_t>(e.fase) << P_FASE) |
             (uint32_t{e.sem_tick} << P_SEM_TICK) | (uint32_t{e.hunter} << P_HUNTER) | (n << P_N);
    ++n_;
}

// i must be below size(). The entry comes back as a copy without its mark, which only marcada
// reads.
Entrada ListaEntradas::operator[](size_t i) const {
    const Compacta& c = blocos_[i / BLOCO][i % BLOCO];
    Entrada e;
    e.epoch = c.epoch;
    e.stake = c.stake;
    e.lucro_op = c.lucro_op;
    e.lucro = c.lucro;
    e.epoch_resultado = c.d_res == RES_FORA
                            ? fora(resultados_, i)
                            : static_cast<int64_t>(static_cast<uint64_t>(c.epoch) + c.d_res);
    const uint32_t info = c.info;
    e.regra = info & ((1u << REGRA_BITS) - 1);
    e.mercado = (info >> P_MERCADO) & ((1u << MERCADO_BITS) - 1);
    e.fase = static_cast<FaseEntrada>((info >> P_FASE) & 3);
    e.sem_tick = (info >> P_SEM_TICK) & 1;
    e.hunter = (info >> P_HUNTER) & 1;
    const uint32_t n = info >> P_N;
    e.n = n == N_FORA ? fora(numeros_, i) : n;
    return e;
}

void ListaEntradas::marcar(size_t i) { blocos_[i / BLOCO][i % BLOCO].info |= 1u << P_MARCA; }

bool ListaEntradas::marcada(size_t i) const { return (blocos_[i / BLOCO][i % BLOCO].info >> P_MARCA) & 1; }

void ListaEntradas::truncar(size_t n) {
    if (n >= n_) return;
    // Side-table pairs of the dropped entries have to go as well: their indexes will be given out
    // again, and a stale pair would be found by fora in place of the new value.
    n_ = n;
    while (!resultados_.empty() && resultados_.back().first >= n) resultados_.pop_back();
    while (!numeros_.empty() && numeros_.back().first >= n) numeros_.pop_back();
    // The block that the next entry goes to stays.
    const size_t manter = n / BLOCO + 1;
    // Only the last block can be shorter than BLOCO, so when later blocks are dropped the new last
    // one has full room. truncar(0) keeps block 0 for the next entries.
    if (blocos_.size() > manter) {
        blocos_.resize(manter);
        cap_ultimo_ = BLOCO;
    }
}

void ListaEntradas::ajustar() {
    // With 10000 entries, block 0 stays full and block 1 is copied into 1808 slots. When the count
    // is a multiple of BLOCO there is nothing to fit, and an empty block kept by truncar is
    // released.
    const size_t cheios = n_ / BLOCO, resto = n_ % BLOCO;
    blocos_.resize(cheios + (resto ? 1 : 0));
    if (resto && cap_ultimo_ > resto) {
        std::unique_ptr<Compacta[]> justo(new Compacta[resto]);
        std::copy(blocos_.back().get(), blocos_.back().get() + resto, justo.get());
        blocos_.back() = std::move(justo);
        cap_ultimo_ = resto;
    }
    blocos_.shrink_to_fit();
    resultados_.shrink_to_fit();
    numeros_.shrink_to_fit();
}

size_t ListaEntradas::bytes() const {
    size_t b = blocos_.capacity() * sizeof(blocos_[0]) +
               (resultados_.capacity() + numeros_.capacity()) * sizeof(std::pair<size_t, int64_t>);
    // Counts reserved room rather than entries in use: whole blocks up to the last, then the last
    // one's own capacity.
    if (!blocos_.empty()) b += ((blocos_.size() - 1) * BLOCO + cap_ultimo_) * sizeof(Compacta);
    return b;
}

Json RegistroEntradas::json() const {
    Json r = Json::array();
    auto& a = r.get_ref<Json::array_t&>();
    a.reserve(lista_.size());
    for (size_t i = 0; i < lista_.size(); ++i) a.push_back(textos_.json(lista_[i]));
    return r;
}

}  // namespace davu
