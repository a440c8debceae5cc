#pragma once
// One market's ticks for the period of a back-test, with the per-tick arrays
// the trigger conditions and the settlement read. Built once by whole-array
// passes; the conditions only read it.
#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "validador/compactar_base.h"
#include "validador/backtest/tabelas.h"

namespace davu {

// Direction of a tick that has no previous tick in its reading.
inline constexpr int8_t NULO = 9;

// One 0/1 byte per tick: where a rule line fires.
using MascaraGatilhos = std::vector<uint8_t>;

// The reading that holds tick t, given the first tick of each reading
// (seg_ini[0] == 0 <= t).
inline int64_t leitura_de(const std::vector<int64_t>& seg_ini, int64_t t) {
    return (std::upper_bound(seg_ini.begin(), seg_ini.end(), t) - seg_ini.begin()) - 1;
}

class Mercado {
public:
    // An empty market, to be filled by carregar.
    Mercado() = default;
    // Ticks of `sym` in [ini, fim) from "<base>/<sym>.dvt"; an absent bound is
    // the start / end of the base (0 is a real epoch).
    Mercado(std::string sym, const std::filesystem::path& base, std::optional<int64_t> ini = std::nullopt,
            std::optional<int64_t> fim = std::nullopt);
    // From ticks already in memory, cut to [ini, fim). A null decimal count fails.
    Mercado(std::string sym, const SerieTicks& serie, std::optional<int64_t> ini = std::nullopt,
            std::optional<int64_t> fim = std::nullopt);
    // The same, cutting the reader's arrays in place: the ticks are never held twice.
    Mercado(std::string sym, SerieTicks&& serie, std::optional<int64_t> ini = std::nullopt,
            std::optional<int64_t> fim = std::nullopt);
    // Whole arrays, no cut (tests and fixtures).
    Mercado(std::string sym, std::vector<int64_t> epochs, std::vector<int64_t> precos, int64_t decimais);

    // Replaces this market by the ticks of `sym` in [ini, fim) from the base, as
    // the constructor does, into the arrays already held (and `leitor`'s
    // buffers): a run that loads its markets one after another into one Mercado
    // faults their memory in once. Without `com_epocas`, e is left empty once
    // the readings are known, and the prices are decoded into its memory.
    // Without `com_precos`, pi is left empty (the digits and directions come
    // from the price differences) unless the differences are too wide for that.
    void carregar(std::string sym, const std::filesystem::path& base, std::optional<int64_t> ini,
                  std::optional<int64_t> fim, LeitorDvt& leitor, bool com_epocas = true, bool com_precos = true);
    // Room for n ticks in the arrays carregar fills (no memory is touched), so
    // that markets loaded one after another never move them.
    void reservar(size_t n, bool com_epocas = true, bool com_precos = true);

    std::string sym;
    std::vector<int64_t> e;   // epoch seconds, non-decreasing (empty when loaded without them)
    std::vector<int64_t> pi;  // price times 10^dec
    int64_t dec = 0;
    int64_t T = 0;

    // Derived arrays; empty when T == 0.
    std::vector<int8_t> d;         // last digit, 0..9
    std::vector<int64_t> seg_ini;  // first tick of each reading
    std::vector<int64_t> seg_fim;  // last tick of each reading
    std::vector<int64_t> seg_e0, seg_ult;  // epochs of the first and last tick of each reading
    std::vector<int8_t> dir;       // 1 / -1 / 0 against the previous tick, NULO at a reading's start (released)
    std::vector<int64_t> buracos;  // epoch of the first tick of every reading but the first

    // min(position of tick t in its reading + 1, HIST_MAX): the history a
    // tick has. Read off the readings (0 <= t < T).
    int64_t hlen(int64_t t) const {
        return std::min<int64_t>(t - seg_ini[static_cast<size_t>(leitura_de(seg_ini, t))] + 1, HIST_MAX);
    }

    // Prices as doubles (pi / 10^dec, one rounding each), computed on first use
    // and cached. Fails on an empty series.
    const std::vector<double>& p() const;

    // Drops dir (it becomes empty); only the trigger masks read it.
    void liberar();
    bool liberado() const { return liberado_; }

private:
    void montar(const std::vector<int64_t>& ep, const std::vector<int64_t>& pr,
                std::optional<int64_t> decimais, std::optional<int64_t> ini, std::optional<int64_t> fim);
    void montar(SerieTicks&& serie, std::optional<int64_t> ini, std::optional<int64_t> fim);
    void derivar();
    void derivar_leituras();
    void derivar_precos();
    // seg_fim from seg_ini and T.
    void fins_das_leituras();
    // The readings of the ticks in [ini, fim) from the file's epoch
    // differences, and T; returns the first tick kept.
    size_t derivar_leituras(const DiferencasDvt& de, std::optional<int64_t> ini, std::optional<int64_t> fim);
    // d and dir of the T ticks from tick lo of the file's price differences.
    void derivar_precos(const DiferencasDvt& dp, size_t lo);

    mutable std::vector<double> _p;
    mutable bool p_feito_ = false;
    bool liberado_ = false;
};

// Whether the digits and directions of a series can come from its price
// differences alone: differences of 8 or 16 bits whose running sums never
// wrap around.
bool digitos_das_diferencas_exatos(const DiferencasDvt& dp);

// `a` moved k ticks into the past: out[t] = a[t-k], the first k entries `fill`.
// Ignores readings (callers guard with hlen). k >= 0.
template <class V>
std::vector<V> _desl(const std::vector<V>& a, int64_t k, V fill = V{}) {
    if (k <= 0) return a;
    std::vector<V> out(a.size(), fill);
    const size_t n = a.size();
    const size_t kk = static_cast<size_t>(k);
    if (kk < n) std::copy(a.begin(), a.end() - static_cast<std::ptrdiff_t>(kk), out.begin() + static_cast<std::ptrdiff_t>(kk));
    return out;
}

}  // namespace davu
