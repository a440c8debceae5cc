#include "validador/backtest/padrao.h"

#include <algorithm>
#include <string>

#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"

namespace davu {

namespace {

const std::string MSG_BLOCO_EX = "  (ex.: (D1>4,D2=0))";

bool eh_operador(char32_t c) { return c == U'<' || c == U'>' || c == U'='; }

struct Teste {
    int64_t n;
    char op;
    int64_t digito;
};

// One block item "D" digit{1,2} [<>=] digit, at `k` of `s`; advances `k`.
bool ler_item(const std::u32string& s, size_t& k, Teste& t) {
    if (k >= s.size() || s[k] != U'D') return false;
    ++k;
    int64_t n = 0;
    size_t nd = 0;
    while (k < s.size() && nd < 2 && valor_digito(s[k]) >= 0) {
        n = n * 10 + valor_digito(s[k]);
        ++k;
        ++nd;
    }
    if (nd == 0 || k >= s.size() || !eh_operador(s[k])) return false;
    t.op = static_cast<char>(s[k]);
    ++k;
    if (k >= s.size() || valor_digito(s[k]) < 0) return false;
    t.digito = valor_digito(s[k]);
    ++k;
    t.n = n;
    return true;
}

// "(" item ("," item)* ")" as a whole; the items and their texts on success.
bool ler_bloco(const std::u32string& s, std::vector<Teste>& testes, std::vector<std::u32string>& textos) {
    if (s.size() < 2 || s.front() != U'(') return false;
    size_t k = 1;
    for (;;) {
        const size_t ini = k;
        Teste t{};
        if (!ler_item(s, k, t)) return false;
        testes.push_back(t);
        textos.push_back(s.substr(ini, k - ini));
        if (k < s.size() && s[k] == U',') {
            ++k;
            continue;
        }
        return k + 1 == s.size() && s[k] == U')';
    }
}

bool eh_codigo(char32_t c) {
    return c == U'O' || c == U'E' || c == U'U' || c == U'D' || c == U'N' || (c >= U'0' && c <= U'9');
}

}  // namespace

PadraoCompilado parse_padrao(const Json& src) {
    const std::string bruto = falso(src) ? std::string() : texto_valor(src);
    std::u32string sem_espaco;
    for (char32_t c : decodificar_utf8(bruto))
        if (!eh_espaco(c)) sem_espaco.push_back(c);
    const std::u32string s = decodificar_utf8(maiusculas(codificar_utf8(sem_espaco)));
    if (s.empty()) throw ErroMensagem("Padrão vazio");

    std::vector<std::u32string> partes(1);
    for (char32_t c : s) {
        if (c == U';') partes.emplace_back();
        else partes.back().push_back(c);
    }

    PadraoCompilado out;
    out.alts = Json::array();
    for (const std::u32string& parte : partes) {
        if (parte.empty()) throw ErroMensagem("\";\" sem padrão ao lado");
        if (parte.front() == U'(') {
            std::vector<Teste> testes;
            std::vector<std::u32string> textos;
            if (!ler_bloco(parte, testes, textos)) {
                throw ErroMensagem("Bloco inválido: " + codificar_utf8(parte) + MSG_BLOCO_EX);
            }
            Json corpo = Json::array();
            int64_t maior = 0;
            for (size_t j = 0; j < testes.size(); ++j) {
                const Teste& t = testes[j];
                if (t.n < 1 || t.n > 50) throw ErroMensagem(codificar_utf8(textos[j]) + ": use de D1 a D50");
                corpo.push_back(Json::array({t.n, std::string(1, t.op), t.digito}));
                maior = std::max(maior, t.n);
            }
            out.need = std::max(out.need, maior);
            out.alts.push_back(Json::array({"pos", std::move(corpo)}));
        } else {
            if (!std::all_of(parte.begin(), parte.end(), eh_codigo)) {
                throw ErroMensagem("Código inválido em \"" + codificar_utf8(parte) + "\" (use O E U D N e 0-9)");
            }
            if (parte.size() > 30) throw ErroMensagem("Padrão com mais de 30 códigos");
            const int64_t L = static_cast<int64_t>(parte.size());
            const bool direcao = parte.find_first_of(U"UDN") != std::u32string::npos;
            out.need = std::max(out.need, direcao ? L + 1 : L);
            out.alts.push_back(Json::array({"seq", codificar_utf8(parte)}));
        }
    }
    return out;
}

MascaraGatilhos _codigo(const Mercado& M, char ch) {
    const size_t T = static_cast<size_t>(M.T);
    MascaraGatilhos a(T);
    const int8_t* d = M.d.data();
    const int8_t* dir = M.dir.data();
    switch (ch) {
        case 'O': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>((d[t] & 1) == 1); break;
        case 'E': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>((d[t] & 1) == 0); break;
        case 'U': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(dir[t] == 1); break;
        case 'D': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(dir[t] == -1); break;
        case 'N': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(dir[t] == 0); break;
        default: {
            if (ch < '0' || ch > '9') throw Falha(std::string("código de padrão inválido: ") + ch, TipoErro::valor);
            const int8_t v = static_cast<int8_t>(ch - '0');
            for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(d[t] == v);
        }
    }
    return a;
}

namespace {

// m[t] &= a[t-k], false where t-k falls before the first tick.
void e_deslocado(MascaraGatilhos& m, const MascaraGatilhos& a, size_t k) {
    const size_t T = m.size();
    if (k >= T) {
        std::fill(m.begin(), m.end(), 0);
        return;
    }
    std::fill(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(k), 0);
    for (size_t t = k; t < T; ++t) m[t] &= a[t - k];
}

void e_historia(MascaraGatilhos& m, const std::vector<int64_t>& hlen, int64_t n) {
    const size_t T = m.size();
    for (size_t t = 0; t < T; ++t) m[t] &= static_cast<uint8_t>(hlen[t] >= n);
}

MascaraGatilhos _cond_padrao(const Mercado& M, const Json& alts);

}  // namespace

MascaraGatilhos cond_padrao(const Mercado& M, const Json& alts) {
    try {
        return _cond_padrao(M, alts);
    } catch (const nlohmann::json::exception& e) {
        // A pattern that parse_padrao did not make.
        throw Falha(std::string("padrão compilado inválido: ") + e.what(), TipoErro::valor);
    }
}

namespace {

MascaraGatilhos _cond_padrao(const Mercado& M, const Json& alts) {
    const size_t T = static_cast<size_t>(M.T);
    if (M.hlen.size() != T || M.dir.size() != T || M.d.size() != T) {
        throw Falha("série sem os dados dos gatilhos", TipoErro::valor);
    }
    MascaraGatilhos res(T, 0);
    for (const Json& alt : alts) {
        const std::string& tipo = alt.at(0).get_ref<const std::string&>();
        const Json& corpo = alt.at(1);
        MascaraGatilhos m(T, 1);
        if (tipo == "seq") {
            const std::string& cod = corpo.get_ref<const std::string&>();
            const size_t L = cod.size();
            MascaraGatilhos a[128];
            for (size_t j = 0; j < L; ++j) {
                const unsigned char c = static_cast<unsigned char>(cod[j]);
                if (c >= 128) throw Falha("código de padrão inválido: " + cod, TipoErro::valor);
                if (a[c].empty() && T > 0) a[c] = _codigo(M, static_cast<char>(c));
                e_deslocado(m, a[c], L - 1 - j);
            }
            e_historia(m, M.hlen, static_cast<int64_t>(L));
        } else {
            int64_t maior = 0;
            for (const Json& teste : corpo) {
                const int64_t n = teste.at(0).get<int64_t>();
                const std::string& op = teste.at(1).get_ref<const std::string&>();
                const int64_t dig = teste.at(2).get<int64_t>();
                if (n < 1) throw Falha("distância de bloco inválida", TipoErro::valor);
                maior = std::max(maior, n);
                const size_t k = static_cast<size_t>(n - 1);
                // dd = d shifted n-1 ticks back, the fill 0.
                const std::vector<int8_t> dd = _desl(M.d, static_cast<int64_t>(k), int8_t{0});
                if (op == ">") {
                    for (size_t t = 0; t < T; ++t) m[t] &= static_cast<uint8_t>(dd[t] > dig);
                } else if (op == "<") {
                    for (size_t t = 0; t < T; ++t) m[t] &= static_cast<uint8_t>(dd[t] < dig);
                } else {
                    for (size_t t = 0; t < T; ++t) m[t] &= static_cast<uint8_t>(dd[t] == dig);
                }
            }
            e_historia(m, M.hlen, maior);
        }
        for (size_t t = 0; t < T; ++t) res[t] |= m[t];
    }
    return res;
}

}  // namespace

}  // namespace davu
