// The system's JSON writers: numbers in the shortest round-trip form with the
// ".0" and exponent rules, NaN/Infinity as bare words, and exact escaping.
#include <charconv>
#include <cmath>
#include <cstring>

#include "comum/json.h"
#include "comum/json_gramatica.h"
#include "comum/utf8.h"

namespace davu {
namespace {

const char* const HEX = "0123456789abcdef";

// Writes exactly four hex digits, so v must fit in 16 bits: the masks drop anything higher. Code
// points past 0xFFFF arrive here as two surrogate halves.
void u_escape(std::string& d, unsigned v) {
    d += "\\u";
    d.push_back(HEX[(v >> 12) & 15]);
    d.push_back(HEX[(v >> 8) & 15]);
    d.push_back(HEX[(v >> 4) & 15]);
    d.push_back(HEX[v & 15]);
}

// Gives false with d untouched when c has no two-character form, which lets the caller fall back
// to u_escape.
bool escape_curto(std::string& d, unsigned char c) {
    switch (c) {
        case '"': d += "\\\""; return true;
        case '\\': d += "\\\\"; return true;
        case '\b': d += "\\b"; return true;
        case '\f': d += "\\f"; return true;
        case '\n': d += "\\n"; return true;
        case '\r': d += "\\r"; return true;
        case '\t': d += "\\t"; return true;
        default: return false;
    }
}

// Copies plain bytes in runs and stops only at a byte that needs an escape. Under Escape::ascii
// that includes 0x7F and above; under utf8_valido a multibyte character is copied raw unless it is
// a lone surrogate.
void escrever_conteudo(std::string& d, std::string_view s, Escape escape) {
    const size_t n = s.size();
    size_t corrido = 0;  // start of the pending run copied as is
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A lone surrogate starts ED A0..ED BF.
        const bool especial =
            c == '"' || c == '\\' || c < 0x20 || (escape == Escape::ascii && c >= 0x7F) ||
            (escape == Escape::utf8_valido && c == 0xED && i + 1 < n && static_cast<unsigned char>(s[i + 1]) >= 0xA0);
        if (!especial) {
            ++i;
            continue;
        }
        // The pending run must go out before the escape to keep the order of the input; it is
        // empty when two escapes are adjacent.
        d.append(s.data() + corrido, i - corrido);
        if (c < 0x80) {
            if (!escape_curto(d, c)) u_escape(d, c);
            ++i;
        } else {
            auto p = utf8::passo(s, i, true);
            char32_t cp = p.c;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                u_escape(d, 0xD800 + (cp >> 10));
                u_escape(d, 0xDC00 + (cp & 0x3FF));
            } else {
                u_escape(d, cp);
            }
            i = p.fim;
        }
        corrido = i;
    }
    d.append(s.data() + corrido, n - corrido);
}

void escrever_texto(std::string& d, std::string_view s, Escape escape) {
    d.push_back('"');
    escrever_conteudo(d, s, escape);
    d.push_back('"');
}

// Values above the int64_t maximum exist only as unsigned, so the stored kind picks the type to
// read. Both 64-bit extremes take 20 characters, which fit in buf.
void escrever_inteiro(std::string& d, const Json& v) {
    char buf[24];
    auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                                    : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
    d.append(buf, r.ptr);
}

struct Escritor {
    std::string& d;
    Escape escape;
    bool indentado;
    // Read only when indentado is true; it is a view, so the caller's text must outlive the
    // writing.
    std::string_view fim_linha;

    void nova_linha(int nivel) {
        d += fim_linha;
        d.append(static_cast<size_t>(nivel), ' ');
    }

    // Recurses into members, so stack use grows with nesting. nivel is the depth of v itself: its
    // items go at nivel + 1 and its closing bracket returns to nivel.
    void valor(const Json& v, int nivel) {
        switch (v.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded: d += "null"; break;
            case Json::value_t::boolean: d += v.get<bool>() ? "true" : "false"; break;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned: escrever_inteiro(d, v); break;
            case Json::value_t::number_float: acrescentar_float_json(d, v.get<double>()); break;
            case Json::value_t::string: escrever_texto(d, v.get_ref<const std::string&>(), escape); break;
            case Json::value_t::array: {
                const auto& a = v.get_ref<const Json::array_t&>();
                // Handled apart so that the indented form writes [] without a line break between
                // the brackets.
                if (a.empty()) {
                    d += "[]";
                    break;
                }
                d.push_back('[');
                bool primeiro = true;
                for (const auto& e : a) {
                    // In the indented form a line break follows the comma, so the space is left
                    // out and no line ends in a blank.
                    if (!primeiro) d += indentado ? "," : ", ";
                    primeiro = false;
                    if (indentado) nova_linha(nivel + 1);
                    valor(e, nivel + 1);
                }
                if (indentado) nova_linha(nivel);
                d.push_back(']');
                break;
            }
            case Json::value_t::object: {
                const auto& o = v.get_ref<const Json::object_t&>();
                if (o.empty()) {
                    d += "{}";
                    break;
                }
                d.push_back('{');
                bool primeiro = true;
                for (const auto& [k, e] : o) {
                    if (!primeiro) d += indentado ? "," : ", ";
                    primeiro = false;
                    if (indentado) nova_linha(nivel + 1);
                    escrever_texto(d, k, escape);
                    d += ": ";
                    valor(e, nivel + 1);
                }
                if (indentado) nova_linha(nivel);
                d.push_back('}');
                break;
            }
            case Json::value_t::binary: {
                // Not produced by the system; written as a list of byte values.
                Json lista = Json::array();
                for (auto b : v.get_binary()) lista.push_back(static_cast<int64_t>(b));
                // Going back through the array case at the same nivel gives the list the usual
                // separators and indentation.
                valor(lista, nivel);
                break;
            }
        }
    }
};

}  // namespace

void acrescentar_float_json(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
    }
    // Minus zero compares equal to zero, so only signbit can keep its sign.
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits and exponent from to_chars, laid out by hand.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    size_t p = 0;
    if (t[0] == '-') {
        out.push_back('-');
        p = 1;
    }
    const size_t e_pos = t.find('e');
    char dig[24];
    int nd = 0;
    // Keeps the significant digits without the point: 1.25e+01 leaves 125 and nd = 3. A double
    // needs at most 17 of them, so dig has room.
    for (size_t k = p; k < e_pos; ++k)
        if (t[k] != '.') dig[nd++] = t[k];
    int exp10 = 0;
    // from_chars takes a minus sign but no plus, so a plus is stepped over.
    std::from_chars(t.data() + e_pos + (t[e_pos + 1] == '+' ? 2 : 1), t.data() + t.size(), exp10);
    const std::string_view d(dig, static_cast<size_t>(nd));
    // Very small and very large values keep an exponent of at least two digits: 1e16 gives 1e+16
    // and 1.5e-7 gives 1.5e-07.
    if (exp10 < -4 || exp10 >= 16) {
        out.push_back(dig[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(d.substr(1));
        }
        out.push_back('e');
        out.push_back(exp10 < 0 ? '-' : '+');
        const int a = exp10 < 0 ? -exp10 : exp10;
        if (a < 10) out.push_back('0');
        char e[8];
        out.append(e, std::to_chars(e, e + sizeof e, a).ptr);
    } else if (exp10 < 0) {
        // Example: 0.00012 has digits 12 and exponent -4, so three zeros go between the point and
        // the digits.
        out += "0.";
        out.append(static_cast<size_t>(-exp10 - 1), '0');
        out.append(d);
    } else if (exp10 + 1 >= nd) {
        // Example: 1200 has digits 12 and exponent 3, so two zeros are added. The final .0 makes
        // the reader take it back as a double, not an integer.
        out.append(d);
        out.append(static_cast<size_t>(exp10 + 1 - nd), '0');
        out += ".0";
    } else {
        // The point falls inside the digits: 12.5 has digits 125 and exponent 1, so two go before
        // it.
        out.append(d.substr(0, static_cast<size_t>(exp10 + 1)));
        out.push_back('.');
        out.append(d.substr(static_cast<size_t>(exp10 + 1)));
    }
}

std::string json_float(double v) {
    std::string out;
    acrescentar_float_json(out, v);
    return out;
}

void acrescentar_json(std::string& destino, const Json& v, Escape escape) {
    Escritor{destino, escape, false, {}}.valor(v, 0);
}

void acrescentar_texto_json(std::string& destino, std::string_view texto, Escape escape) {
    escrever_texto(destino, texto, escape);
}

std::string escrever_json(const Json& doc, Escape escape) {
    std::string d;
    acrescentar_json(d, doc, escape);
    return d;
}

// Starts at level 0, so no line break comes before the first bracket or after the last.
std::string escrever_json_indentado(const Json& doc, std::string_view fim_linha, Escape escape) {
    std::string d;
    Escritor{d, escape, true, fim_linha}.valor(doc, 0);
    return d;
}

}  // namespace davu

namespace davu::json_interno {

// Keeps nothing between calls. A cut inside a character could part ED from the byte that marks a
// surrogate, and it would then be copied raw.
void escrever_conteudo_texto(std::string& d, std::string_view texto) { escrever_conteudo(d, texto, Escape::utf8_valido); }

}  // namespace davu::json_interno
