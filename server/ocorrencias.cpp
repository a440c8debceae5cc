/*
 * Groups a run's entries into occurrences in one pass and turns the stored result into JSON.
 * Closed occurrences and the one being read share one flat list, split at base_: what lies before
 * it is final, what lies after it may still be dropped. Entries come in through receber, and
 * terminar must follow the last one before the list is moved out. The list side finds each
 * occurrence again by the mark on its first entry, so counting and indexing walk the entries.
 */
#include "server/ocorrencias.h"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "comum/texto.h"

namespace davu {

namespace {

// No error check is needed: an int64_t takes at most 20 characters, sign included, and the buffer
// has 24.
void acrescentar_inteiro(std::string& d, int64_t v) {
    char b[24];
    d.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// What an occurrence shows of its MASTER entries: the first one, how many
// lost, whether the last one won, the largest stake (rounded to cents).
struct Resumo {
    Entrada primeira;
    int64_t perdas = 0;
    bool win = false;
    double maior_stake = 0.0;
};

// Entries that are not MASTER are skipped, so the loss-virtual run at the head of [a, f) changes
// no figure. `win` is overwritten at each MASTER entry and so ends as the last one's.
Resumo resumo(const ListaEntradas& ent, size_t a, size_t f) {
    Resumo r;
    bool achou = false;
    for (size_t k = a; k < f; ++k) {
        const Entrada e = ent[k];
        if (!e.master()) continue;
        const double s = arredondar(e.stake, 2);
        if (!achou || s > r.maior_stake) r.maior_stake = s;
        if (!achou) r.primeira = e;
        achou = true;
        if (e.fase == FaseEntrada::loss_master) ++r.perdas;
        r.win = e.win();
    }
    return r;
}

}  // namespace

// ---- the list ----

Ocorrencias::Ocorrencias(Json lista) : doc_(std::move(lista)) {}

Ocorrencias::Ocorrencias(TextosEntradas textos, ListaEntradas entradas)
    : textos_(std::move(textos)), ent_(std::move(entradas)) {}

// `a` must be the start of an occurrence. With marks on entries 0 and 3 of 5, fim_de(0) gives 3
// and fim_de(3) gives 5.
size_t Ocorrencias::fim_de(size_t a) const {
    size_t f = a + 1;
    while (f < ent_.size() && !ent_.marcada(f)) ++f;
    return f;
}

size_t Ocorrencias::size() const {
    if (doc_) return doc_->size();
    size_t n = 0;
    for (size_t k = 0; k < ent_.size(); ++k) n += ent_.marcada(k);
    return n;
}

// Writes straight to text what ocorrencia() builds as a document: a change to the keys, their
// order or the rounding in one must be made in the other.
void Ocorrencias::acrescentar_ocorrencia(std::string& d, size_t a, size_t f) const {
    const Resumo r = resumo(ent_, a, f);
    d += "{\"ini\": ";
    acrescentar_inteiro(d, r.primeira.epoch);
    d += ", \"sym\": ";
    d += textos_.simbolo_json(r.primeira);
    d += ", \"loss\": ";
    acrescentar_inteiro(d, r.perdas);
    d += r.win ? ", \"win\": true" : ", \"win\": false";
    d += ", \"maxStake\": ";
    acrescentar_float_json(d, r.maior_stake);
    d += ", \"ent\": [";
    for (size_t k = a; k < f; ++k) {
        if (k > a) d += ", ";
        textos_.acrescentar_json(d, ent_[k]);
    }
    d += "]}";
}

std::string Ocorrencias::texto() const {
    if (doc_) return escrever_json(*doc_);
    std::string d = "[";
    for (size_t a = 0; a < ent_.size();) {
        const size_t f = fim_de(a);
        if (a > 0) d += ", ";
        acrescentar_ocorrencia(d, a, f);
        a = f;
    }
    d.push_back(']');
    return d;
}

Json Ocorrencias::ocorrencia(size_t a, size_t f) const {
    const Resumo r = resumo(ent_, a, f);
    Json oc = Json::object();
    oc["ini"] = r.primeira.epoch;
    oc["sym"] = textos_.simbolo(r.primeira);
    oc["loss"] = r.perdas;
    oc["win"] = r.win;
    oc["maxStake"] = r.maior_stake;
    Json lista = Json::array();
    for (size_t k = a; k < f; ++k) lista.push_back(textos_.json(ent_[k]));
    oc["ent"] = std::move(lista);
    return oc;
}

Json Ocorrencias::json() const {
    if (doc_) return *doc_;
    Json ocs = Json::array();
    for (size_t a = 0; a < ent_.size();) {
        const size_t f = fim_de(a);
        ocs.push_back(ocorrencia(a, f));
        a = f;
    }
    return ocs;
}

Json Ocorrencias::operator[](size_t i) const {
    if (doc_) return doc_->at(i);
    for (size_t a = 0; a < ent_.size();) {
        const size_t f = fim_de(a);
        // `i` counts down once per occurrence passed: for i = 2 the third one is built, and only
        // that one.
        if (i-- == 0) return ocorrencia(a, f);
        a = f;
    }
    throw std::out_of_range("ocorrência fora da lista");
}

size_t Ocorrencias::bytes() const { return ent_.bytes(); }

// ---- grouping ----

void Agrupador::receber(const Entrada& e) {
    // A ring: entry number 300 overwrites slot 0, so the slots hold the last ULTIMAS entries
    // whatever the length of the run.
    ultimas_[n_entradas_ % ULTIMAS] = e;
    ++n_entradas_;
    if (aberta_) {
        if (e.master()) {
            ent_.acrescentar(e);
            if (e.fase == FaseEntrada::loss_master) ++perdas_;
            else fechar();
        } else {
            // An entry that is not MASTER ends the open occurrence without being part of it, then
            // starts afresh: a loss-virtual one becomes the head of the next run.
            fechar();
            abrir(e);
        }
    } else {
        abrir(e);
    }
    if (guardando_ && n_entradas_ > limite_) parar_de_guardar();
}

// An entry outside an open occurrence: a MASTER entry opens one (a WIN MASTER
// closes it at once), a loss-virtual entry joins the run before it, any other
// entry breaks that run.
void Agrupador::abrir(const Entrada& e) {
    if (e.master()) {
        ent_.acrescentar(e);
        aberta_ = true;
        perdas_ = e.fase == FaseEntrada::loss_master ? 1 : 0;
        if (e.win()) fechar();
    } else if (e.fase == FaseEntrada::loss_virtual) {
        ent_.acrescentar(e);
    } else {
        // Drops only the pending loss-virtual run; the occurrences closed before base_ stay.
        ent_.truncar(base_);
    }
}

// Counts the occurrence in the figures, then either keeps its entries or lets them go.
// pior_perdas_ starts at -1, so the first occurrence becomes the worst even with 0 losses.
void Agrupador::fechar() {
    aberta_ = false;
    ++n_ocorr_;
    ++dist_[perdas_];
    const size_t a = base_, f = ent_.size();
    const bool pior = perdas_ > pior_perdas_;  // the earliest of the worst
    if (pior) pior_perdas_ = perdas_;
    if (guardando_) {
        ent_.marcar(a);
        if (pior) {
            pior_a_ = a;
            pior_f_ = f;
        }
        base_ = f;
        return;
    }
    if (pior) {
        pior_.limpar();
        // The copy has to come before the truncation below, which removes these entries from ent_.
        for (size_t k = a; k < f; ++k) pior_.acrescentar(ent_[k]);
    }
    ent_.truncar(base_);
}

// Passes from keeping every occurrence to keeping the worst alone. The worst is copied out while
// its indexes into ent_ still hold; then only the entries of the occurrence being read move to a
// new list, where they begin at 0.
void Agrupador::parar_de_guardar() {
    guardando_ = false;
    if (pior_perdas_ >= 0)
        for (size_t k = pior_a_; k < pior_f_; ++k) pior_.acrescentar(ent_[k]);
    ListaEntradas lendo;
    for (size_t k = base_; k < ent_.size(); ++k) lendo.acrescentar(ent_[k]);
    ent_ = std::move(lendo);
    base_ = 0;
}

void Agrupador::terminar() {
    if (aberta_) fechar();
    // Loss-virtual entries left at the end with no MASTER after them belong to no occurrence;
    // kept, they would be read as the tail of the last one.
    ent_.truncar(base_);
    ent_.ajustar();
    pior_.ajustar();
}

Json Agrupador::pior() const {
    Json r = Json::array();
    if (pior_perdas_ < 0) return r;
    if (guardando_)
        for (size_t k = pior_a_; k < pior_f_; ++k) r.push_back(textos_.json(ent_[k]));
    else
        for (size_t k = 0; k < pior_.size(); ++k) r.push_back(textos_.json(pior_[k]));
    return r;
}

// Oldest first: after 305 entries, j runs from 5 to 304, reading slots 5 to 299 and then 0 to 4.
Json Agrupador::ultimas() const {
    Json r = Json::array();
    for (size_t j = n_entradas_ > ULTIMAS ? n_entradas_ - ULTIMAS : 0; j < n_entradas_; ++j)
        r.push_back(textos_.json(ultimas_[j % ULTIMAS]));
    return r;
}

// Call after terminar(), and only when guardadas(): otherwise the list comes out empty. pior() and
// ultimas() write with the texts moved away here, so they are read before.
Ocorrencias Agrupador::ocorrencias() && { return Ocorrencias(std::move(textos_), std::move(ent_)); }

}  // namespace davu
