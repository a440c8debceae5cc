#pragma once
// The occurrences of an analysis in the form the store keeps them: the
// entries of its occurrences as the run recorded them (40 bytes each, the
// first entry of each occurrence marked) with the run's tables, the texts
// written only when a route asks for them. `Agrupador` groups a run's entries
// into that form while the run records them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "comum/json.h"
#include "validador/backtest/entradas.h"

namespace davu {

// One analysis's occurrence list {"ini", "sym", "loss", "win", "maxStake", "ent"}.
class Ocorrencias {
public:
    // A list made as a document.
    explicit Ocorrencias(Json lista);
    // Entries grouped by a run, the first of each occurrence marked.
    Ocorrencias(TextosEntradas textos, ListaEntradas entradas);

    size_t size() const;
    // The list as one line of JSON, as escrever_json writes the document.
    std::string texto() const;
    Json json() const;
    // Occurrence i as a document.
    Json operator[](size_t i) const;
    // The memory held by the entries, in bytes.
    size_t bytes() const;

    friend bool operator==(const Ocorrencias& a, const Json& b) { return a.json() == b; }

private:
    // Occurrence [a, f) of the entries.
    Json ocorrencia(size_t a, size_t f) const;
    void acrescentar_ocorrencia(std::string& d, size_t a, size_t f) const;
    size_t fim_de(size_t a) const;

    std::optional<Json> doc_;
    TextosEntradas textos_;
    ListaEntradas ent_;
};

// Groups the entries into occurrences as they arrive, in one pass: each
// MASTER sequence with the unbroken run of loss-virtual entries just before
// it, up to and including its WIN MASTER entry (or its last LOSS MASTER entry
// when anything else, or the end, follows). Keeps the figures of the analysis
// and the last entries; the occurrences' entries are kept only while the run
// has at most `limite` entries.
class Agrupador : public DestinoEntradas {
public:
    static constexpr size_t ULTIMAS = 300;

    explicit Agrupador(size_t limite = SIZE_MAX) : limite_(limite) {}

    void iniciar(const TextosEntradas& textos) override { textos_ = textos; }
    void receber(const Entrada& e) override;
    // Closes the open occurrence; once the run is over.
    void terminar();

    size_t n_entradas() const { return n_entradas_; }
    size_t n_ocorr() const { return n_ocorr_; }
    // Occurrences by their number of LOSS MASTER entries, ascending.
    const std::map<int64_t, int64_t>& dist() const { return dist_; }
    // The entries of the first occurrence with the most losses ([] when none).
    Json pior() const;
    // The last ULTIMAS entries, as records.
    Json ultimas() const;
    // Whether the occurrences were kept (the run had at most `limite` entries).
    bool guardadas() const { return guardando_; }
    // The occurrences for the store (when kept); the grouper is spent.
    Ocorrencias ocorrencias() &&;

private:
    void abrir(const Entrada& e);
    void fechar();
    void parar_de_guardar();

    size_t limite_;
    TextosEntradas textos_;
    // The occurrences closed so far, then the entries of the one being read
    // (its loss-virtual run, and its MASTER entries once it is open).
    ListaEntradas ent_;
    size_t base_ = 0;  // where the one being read begins
    bool aberta_ = false;
    int64_t perdas_ = 0;  // its LOSS MASTER entries
    bool guardando_ = true;

    size_t n_entradas_ = 0, n_ocorr_ = 0;
    std::map<int64_t, int64_t> dist_;
    int64_t pior_perdas_ = -1;
    size_t pior_a_ = 0, pior_f_ = 0;  // in ent_, while guardando_
    ListaEntradas pior_;               // a copy, once not guardando_
    std::array<Entrada, ULTIMAS> ultimas_{};
};

}  // namespace davu
