// Text forms of values and numbers. std::to_chars gives exact, locale-free
// digits; the layouts (repr forms, thousands, money) are the system's own.
#include "comum/texto.h"

#include <unicode/uchar.h>

#include <charconv>
#include <optional>
#include <cmath>

#include "comum/erros.h"
#include "comum/utf8.h"

namespace davu {
namespace {

const char* const HEX = "0123456789abcdef";

// Type names for the error messages of fi and fm. Numbers would come out as "object", but both
// callers handle every number before asking for a name.
const char* nome_tipo(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::string: return "str";
        case Json::value_t::array: return "list";
        case Json::value_t::object: return "dict";
        default: return "object";
    }
}

// Printable as the repr form keeps it: not a control, format, surrogate,
// private-use or unassigned character, nor a separator other than the space.
bool imprimivel(char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        // The plain space is in this category too, but repr_texto writes ASCII without asking
        // here. U+00A0 does get here and ends up escaped as \xa0.
        case U_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

// Writes the lowest `digitos` hex digits, highest first: 0x1B with prefix 'x' and 2 digits gives
// \x1b.
void hex_escape(std::string& d, char prefixo, char32_t c, int digitos) {
    d.push_back('\\');
    d.push_back(prefixo);
    for (int k = digitos - 1; k >= 0; --k) d.push_back(HEX[(c >> (4 * k)) & 15]);
}

void repr_texto(std::string& d, std::string_view s) {
    const bool tem_simples = s.find('\'') != std::string_view::npos;
    const bool tem_duplas = s.find('"') != std::string_view::npos;
    // Double quotes enclose the text only when it has single quotes and no double ones, so it's
    // becomes "it's". With both kinds present, single quotes enclose it and the inner single ones
    // are escaped.
    const char aspa = (tem_simples && !tem_duplas) ? '"' : '\'';
    d.push_back(aspa);
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            if (b == static_cast<unsigned char>(aspa) || b == '\\') {
                d.push_back('\\');
                d.push_back(static_cast<char>(b));
            } else if (b == '\t') d += "\\t";
            else if (b == '\n') d += "\\n";
            else if (b == '\r') d += "\\r";
            else if (b < 0x20 || b == 0x7F) hex_escape(d, 'x', b, 2);
            else d.push_back(static_cast<char>(b));
            continue;
        }
        auto p = utf8::passo(s, i, true);
        if (imprimivel(p.c)) d.append(s.data() + i, p.fim - i);
        else if (p.c <= 0xFF) hex_escape(d, 'x', p.c, 2);
        else if (p.c <= 0xFFFF) hex_escape(d, 'u', p.c, 4);
        else hex_escape(d, 'U', p.c, 8);
        i = p.fim;
    }
    d.push_back(aspa);
}

// Works in mutual recursion with texto_valor: lists and objects are laid out here, while null,
// booleans and numbers go back to texto_valor. Strings are quoted here but bare when texto_valor
// gets them directly, so ["a", null] reads ['a', None] while "a" alone reads a.
void repr(std::string& d, const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: repr_texto(d, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            d.push_back('[');
            bool primeiro = true;
            for (const auto& e : v) {
                if (!primeiro) d += ", ";
                primeiro = false;
                repr(d, e);
            }
            d.push_back(']');
            break;
        }
        case Json::value_t::object: {
            d.push_back('{');
            bool primeiro = true;
            for (const auto& [k, e] : v.items()) {
                if (!primeiro) d += ", ";
                primeiro = false;
                repr_texto(d, k);
                d += ": ";
                repr(d, e);
            }
            d.push_back('}');
            break;
        }
        default: d += texto_valor(v);
    }
}

std::string agrupar(std::string_view digitos, char sep) {
    std::string r;
    const size_t n = digitos.size();
    r.reserve(n + n / 3);
    for (size_t k = 0; k < n; ++k) {
        // A separator goes before a digit when the digits left, this one included, are a multiple
        // of three: 1234567 has n = 7, so at k = 1 and k = 4, giving 1.234.567.
        if (k > 0 && (n - k) % 3 == 0) r.push_back(sep);
        r.push_back(digitos[k]);
    }
    return r;
}

// Exact integer digits of a finite double's integer part (cut toward zero).
std::string digitos_inteiros(double v) {
    // The largest double has 309 integer digits, so 400 bytes hold any finite value with its sign.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, std::trunc(v), std::chars_format::fixed, 0);
    std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    // Values between -1 and 0 truncate to negative zero: -0.5 would otherwise show as -0.
    if (t == "-0") t = "0";
    return std::string(t);
}

std::string com_sinal_milhares(std::string_view t, char sep) {
    // The sign stays out of the grouping: counted as a digit, it would turn -123 into -.123.
    if (!t.empty() && t[0] == '-') return "-" + agrupar(t.substr(1), sep);
    return agrupar(t, sep);
}

}  // namespace

std::string texto_repr(std::string_view s) {
    std::string d;
    repr_texto(d, s);
    return d;
}

std::string texto_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return json_float(v);
}

std::string texto_valor(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::null:
        case Json::value_t::discarded: return "None";
        case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(v.get<int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
        case Json::value_t::number_float: return texto_float(v.get<double>());
        default: {
            std::string d;
            repr(d, v);
            return d;
        }
    }
}

bool falso(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return true;
        case Json::value_t::boolean: return !v.get<bool>();
        case Json::value_t::number_integer: return v.get<int64_t>() == 0;
        case Json::value_t::number_unsigned: return v.get<uint64_t>() == 0;
        // Negative zero compares equal to 0.0 and counts as false; NaN does not.
        case Json::value_t::number_float: return v.get<double>() == 0.0;
        case Json::value_t::string: return v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return v.empty();
        case Json::value_t::binary: return v.get_binary().empty();
    }
    return false;
}

std::string texto_fixo(double v, int casas) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (casas < 0) casas = 0;
    // Room for the 309 integer digits of the largest double, a sign, the point and the decimals,
    // so to_chars cannot run out of space.
    std::string buf(static_cast<size_t>(340 + casas), '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, casas);
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    return buf;
}

namespace {

// arredondar for 0..15 decimals and |v| * 10^casas below 2^53, in integers:
// v is m * 2^e exactly, so v * 10^casas rounds to the whole k (half to even)
// exactly, and k / 10^casas (both exact doubles) is the nearest double to the
// decimal k * 10^-casas, the value the text would read back as.
std::optional<double> arredondar_inteiro(double v, int casas) {
    static constexpr double POT[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // nullopt sends the caller to the text route. Zero goes there as well, which keeps the sign of
    // -0.0.
    if (casas < 0 || casas > 15 || v == 0.0) return std::nullopt;
    const double escala = POT[casas];
    if (!(std::fabs(v) < 9007199254740992.0 / escala)) return std::nullopt;
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);  // |v| = f * 2^e, 0.5 <= f < 1
    // A double has at most 53 significant bits, so scaling f by 2^53 gives a whole number with
    // nothing lost. The product p below then stays under 2^53 * 10^15 < 2^103 and fits in 128
    // bits.
    const auto m = static_cast<uint64_t>(std::ldexp(f, 53));
    e -= 53;  // |v| = m * 2^e
    using u128 = unsigned __int128;
    const u128 p = static_cast<u128>(m) * static_cast<uint64_t>(escala);
    uint64_t k;
    if (e >= 0) {
        k = static_cast<uint64_t>(p << e);  // |v| * 10^casas < 2^53: no bits lost
    } else if (e <= -128) {
        // With p < 2^103, dividing by 2^128 or more leaves far less than one half, so the result
        // is 0. It needs its own branch because shifting a 128-bit value by 128 or more is
        // undefined.
        k = 0;
    } else {
        const int sh = -e;
        // q is the whole part, r the remainder and meio one half in the same scale. For 0.125 at 2
        // decimals, m = 2^52 and sh = 55: p = 100 * 2^52 gives q = 12 and r = 2^54, exactly meio.
        // On that tie the even 12 stays, so the result is 0.12; an odd q would go up.
        const u128 q = p >> sh, r = p - (q << sh), meio = u128(1) << (sh - 1);
        k = static_cast<uint64_t>(q) + ((r > meio || (r == meio && (q & 1))) ? 1 : 0);
    }
    const double a = static_cast<double>(k) / escala;
    // The sign returns even when k is 0, so -0.004 at 2 decimals gives -0.0, as the text route
    // would.
    return std::signbit(v) ? -a : a;
}

}  // namespace

double arredondar(double v, int casas) {
    if (!std::isfinite(v)) return v;
    // Beyond this many decimals every double is already exact.
    if (casas > 323) return v;
    if (const auto r = arredondar_inteiro(v, casas)) return *r;
    // The route for zeros, negative or more than 15 decimals, and products too large for the
    // integer route: to_chars rounds the exact binary value and from_chars reads back the nearest
    // double. texto_fixo treats negative `casas` as 0.
    const std::string t = texto_fixo(v, casas);
    double r = 0;
    std::from_chars(t.data(), t.data() + t.size(), r);
    return r;
}

std::string com_milhares(int64_t n, char sep) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    return com_sinal_milhares(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), sep);
}

std::string fi(int64_t n) { return com_milhares(n, '.'); }

std::string fi(const Json& n) {
    switch (n.type()) {
        case Json::value_t::number_integer: return fi(n.get<int64_t>());
        // Grouped from its own digits, since an unsigned value may exceed what the int64_t
        // overload can take.
        case Json::value_t::number_unsigned: return agrupar(std::to_string(n.get<uint64_t>()), '.');
        case Json::value_t::boolean: return n.get<bool>() ? "1" : "0";
        case Json::value_t::number_float: {
            const double v = n.get<double>();
            if (std::isnan(v)) throw Falha("cannot convert float NaN to integer", TipoErro::valor);
            if (std::isinf(v)) throw Falha("cannot convert float infinity to integer", TipoErro::valor);
            return com_sinal_milhares(digitos_inteiros(v), '.');
        }
        default:
            throw Falha(std::string("int() argument must be a real number, not '") + nome_tipo(n) + "'",
                        TipoErro::tipo);
    }
}

std::string fm(double v) {
    // The absolute value keeps the sign out of the grouping, and the system's separators replace
    // the point: -1234.5 gives t = 1234.50, then the sign, 1.234, a comma and 50, so -1.234,50.
    const std::string t = texto_fixo(std::fabs(v), 2);
    std::string r = v < 0 ? "-" : "";
    const size_t ponto = t.find('.');
    if (ponto == std::string::npos) return r + t;  // nan, inf
    r += agrupar(std::string_view(t).substr(0, ponto), '.');
    r.push_back(',');
    r.append(t, ponto + 1);
    return r;
}

std::string fm(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer: return fm(static_cast<double>(v.get<int64_t>()));
        case Json::value_t::number_unsigned: return fm(static_cast<double>(v.get<uint64_t>()));
        case Json::value_t::number_float: return fm(v.get<double>());
        case Json::value_t::boolean: return fm(v.get<bool>() ? 1.0 : 0.0);
        default:
            throw Falha(std::string("bad operand type for abs(): '") + nome_tipo(v) + "'", TipoErro::tipo);
    }
}

}  // namespace davu
