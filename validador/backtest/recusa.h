#pragma once
// A compiled value or the app's refusal of it: what the rule compiler gives
// for a row, a pattern or a timer. A refusal is an answer (the back-test lists
// the row and skips it), not a failure: it goes back as a value, and is
// thrown (as ErroMensagem) only where a caller asks for that.
#include <string>
#include <utility>
#include <variant>

#include "comum/erros.h"

namespace davu {

// The app's Portuguese message for a value it does not take.
struct Recusa {
    std::string mensagem;
};

template <class T>
class OuRecusa {
public:
    OuRecusa(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
    OuRecusa(Recusa r) : v_(std::in_place_index<1>, std::move(r)) {}

    bool recusado() const { return v_.index() == 1; }
    // The refusal's message; only when recusado().
    const std::string& recusa() const { return std::get<1>(v_).mensagem; }
    // The value; only when !recusado().
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }

    // The value, or the refusal thrown as ErroMensagem.
    T ou_lancar() && {
        if (recusado()) throw ErroMensagem(recusa());
        return std::move(std::get<0>(v_));
    }

private:
    std::variant<T, Recusa> v_;
};

}  // namespace davu
