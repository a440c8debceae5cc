#pragma once
// The entry records of a run. The replay hands each settled entry to a
// destination as an `Entrada`: numbers, and codes into the run's own tables
// (`TextosEntradas`: the symbols, the rule lines' names and contracts, the
// barrier), from which the ten fields of the record are written only when a
// writer asks for them. `ListaEntradas` keeps entries in order, 40 bytes each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/json.h"

namespace davu {

enum class FaseEntrada : uint8_t { win_virtual, loss_virtual, win_master, loss_master };

// One settled entry. The money values are as the replay computed them; the
// record shows them rounded to cents.
struct Entrada {
    int64_t epoch = 0;            // the trigger epoch
    int64_t epoch_resultado = 0;  // the epoch of the result tick
    double stake = 0.0;           // 0.0 for a virtual entry
    double lucro_op = 0.0;        // 0.0 for a virtual entry
    double lucro = 0.0;           // the profit of the real entries after this one
    int64_t n = 0;                // the number in the phase text (none for "win virtual")
    uint32_t regra = 0;           // the rule line's position in the run
    uint32_t mercado = 0;         // the symbol's position in the run's table
    FaseEntrada fase = FaseEntrada::win_virtual;
    bool sem_tick = false;  // a real entry without a result tick
    bool hunter = false;    // opened by a hunter re-entry

    bool win() const { return fase == FaseEntrada::win_virtual || fase == FaseEntrada::win_master; }
    bool master() const { return fase == FaseEntrada::win_master || fase == FaseEntrada::loss_master; }
};

// The run's tables that turn an Entrada into its record.
class TextosEntradas {
public:
    TextosEntradas() = default;
    // `regras`: (name, contract text) by position; `simbolos` by slot.
    TextosEntradas(std::vector<std::string> simbolos, std::vector<std::pair<std::string, std::string>> regras,
                   int64_t barreira);

    const std::string& simbolo(const Entrada& e) const { return simbolos_[e.mercado]; }
    const std::string& nome(const Entrada& e) const { return regras_[e.regra].first; }
    const std::string& contrato(const Entrada& e) const { return regras_[e.regra].second; }
    // "win virtual", "loss virtual 2/5", "WIN MASTER 3ª", "LOSS MASTER 2",
    // then " (sem tick)" and " · HUNTER" when they apply.
    void acrescentar_fase(std::string& destino, const Entrada& e) const;
    std::string fase(const Entrada& e) const;
    // "WIN", "LOSS (sem tick na base)" or "LOSS".
    static std::string_view resultado(const Entrada& e);

    // The record: [epoch, symbol, name, contract, phase, stake, result,
    // profit, cumulative profit, result epoch], money rounded to cents.
    Json json(const Entrada& e) const;
    // The same as escrever_json(json(e)) appended to `destino`.
    void acrescentar_json(std::string& destino, const Entrada& e) const;
    // A symbol as escrever_json writes it.
    const std::string& simbolo_json(const Entrada& e) const { return simbolos_json_[e.mercado]; }
    // One line of the entries export, without its line end: the trigger's UTC
    // time, then the record's fields in their text form, joined by ";".
    void acrescentar_csv(std::string& destino, const Entrada& e) const;

private:
    std::vector<std::string> simbolos_;
    std::vector<std::pair<std::string, std::string>> regras_;
    int64_t barreira_ = 0;
    std::vector<std::string> simbolos_json_, regras_json_;  // ", "-joined name and contract
};

// Where the replay records its entries. `iniciar` comes once, before the first entry.
class DestinoEntradas {
public:
    virtual ~DestinoEntradas() = default;
    virtual void iniciar(const TextosEntradas& textos) = 0;
    virtual void receber(const Entrada& e) = 0;
};

// Entries in order, 40 bytes each, in blocks (the list never moves what it
// holds). Each entry can carry a mark.
class ListaEntradas {
public:
    ListaEntradas() = default;
    ListaEntradas(ListaEntradas&&) noexcept = default;
    ListaEntradas& operator=(ListaEntradas&&) noexcept = default;

    void acrescentar(const Entrada& e);
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    Entrada operator[](size_t i) const;
    void marcar(size_t i);
    bool marcada(size_t i) const;
    // Keeps the first n entries.
    void truncar(size_t n);
    void limpar() { truncar(0); }
    // Gives back the room beyond the last entry.
    void ajustar();
    // The memory held, in bytes.
    size_t bytes() const;

private:
    // The result epoch as its distance from the trigger; the phase number, the
    // rule line, the symbol slot, the phase and the flags in one word.
    struct Compacta {
        int64_t epoch;
        double stake, lucro_op, lucro;
        uint32_t d_res;
        uint32_t info;
    };
    static constexpr size_t BLOCO = 8192;
    std::vector<std::unique_ptr<Compacta[]>> blocos_;
    size_t n_ = 0;
    size_t cap_ultimo_ = 0;  // room of the last block
    // The rare values that their fields cannot hold, by entry, ascending.
    std::vector<std::pair<size_t, int64_t>> resultados_, numeros_;
};

// A destination that keeps every entry (the entries export, the document's "entradas").
class RegistroEntradas : public DestinoEntradas {
public:
    void iniciar(const TextosEntradas& textos) override { textos_ = textos; }
    void receber(const Entrada& e) override { lista_.acrescentar(e); }
    const TextosEntradas& textos() const { return textos_; }
    const ListaEntradas& lista() const { return lista_; }
    // The records as a list of ten-value lists.
    Json json() const;

private:
    TextosEntradas textos_;
    ListaEntradas lista_;
};

}  // namespace davu
