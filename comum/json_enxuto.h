#pragma once
// A JSON document kept as its checked text. Building the document costs many
// times the text's size in memory; this form holds the text and, beyond it,
// a bounded part of its size whatever its shape: strings are decoded and
// written in pieces, and repeated keys are found by hashing the keys in
// passes over the text within a budget, keeping only what the writer needs
// of each key that repeats (one record per repeated key of an object).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/memoria.h"

namespace davu {

class JsonEnxuto {
public:
    // Told of the memory this form holds beyond the text: before it takes
    // more (n > 0; it may throw, which ends the construction) and after it
    // gives some back (n < 0). It must outlive the object.
    using Memoria = std::function<void(int64_t n)>;

    // Checks `texto` with the rules and messages of ler_json (Falha "ErroJson").
    // Texts of 4 GiB and more are refused ("ErroValor").
    explicit JsonEnxuto(std::string texto, Memoria memoria = {});
    explicit JsonEnxuto(TextoReservado texto, Memoria memoria = {});
    ~JsonEnxuto();
    JsonEnxuto(const JsonEnxuto&) = delete;
    JsonEnxuto& operator=(const JsonEnxuto&) = delete;

    // The top-level value is an object.
    bool objeto() const;

    // Writes escrever_json(ler_json(texto)): the one-line form, each repeated
    // key at its first position with its last value, in pieces of about
    // `bloco` bytes.
    void escrever(const std::function<void(std::string_view)>& saida, size_t bloco = size_t(1) << 20) const;
    std::string escrever() const;

    size_t tamanho() const { return texto_.size(); }

    // What the form of a text of `tamanho` bytes holds beyond it while it is
    // built, but for one record of each repeated key: a caller can take it
    // from a quota beforehand.
    static size_t memoria_prevista(size_t tamanho);

    // Used by the writer. A key repeated in an object: its hash, the object,
    // and where its first and last members' keys open.
    struct Repetida {
        uint64_t hash;
        uint32_t objeto, primeira, ultima;
    };
    // The object that opens at `objeto` has a repeated key.
    bool tem_repetidas(size_t objeto) const;
    // The repeated key of the member whose key opens at `posicao` (and ends
    // before `fim`) in that object, if it is one.
    const Repetida* repetida(size_t objeto, size_t posicao, size_t fim) const;

private:
    void indexar();
    void contar(int64_t n);

    std::string dono_;
    TextoReservado reservado_;
    std::string_view texto_;
    Memoria memoria_;
    int64_t contado_ = 0;  // what memoria_ holds for this object
    std::vector<Repetida> repetidas_;  // by hash
    std::vector<uint32_t> objetos_;    // objects with a repeated key, sorted
};

}  // namespace davu
