/*
 * Gives tests a folder of their own, moves whole files in and out of it as byte strings, and
 * builds NPY arrays without numpy. The two typed writers turn a vector into raw bytes and a shape,
 * then share one function that adds the header and saves the file. Nothing here reports a failed
 * read or write, so a test notices it through its own checks.
 */
#pragma once
// Small fixtures for the tick-base tests: temporary folders, raw file bytes
// and NPY files written by hand.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dvt_teste {

namespace fs = std::filesystem;

// Owns the folder from construction to destruction. Keep one object per folder: a copy would hold
// the same path, and the first one destroyed would delete it for both.
struct PastaTemp {
    fs::path p;
    explicit PastaTemp(const std::string& nome) {
        // The process id separates test programs running at once, and the counter separates
        // folders of one name within a program.
        static int seq = 0;
        p = fs::temp_directory_path() /
            ("davu_dvt_" + nome + "_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
        // A leftover folder of an earlier process with the same id would otherwise mix its files
        // into this test.
        fs::remove_all(p);
        fs::create_directories(p);
    }
    ~PastaTemp() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(p, ec);
    }
    std::string operator/(const std::string& nome) const { return (p / nome).string(); }
};

inline std::string ler_bytes(const std::string& caminho) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void gravar_bytes(const std::string& caminho, const std::string& b) {
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// NPY version 1.0 with the header padded to a multiple of 64 bytes, as numpy writes it.
inline void gravar_npy_cru(const std::string& caminho, const std::string& descr,
                           const std::string& forma, const std::string& dados) {
    std::string cab = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + forma + ", }";
    // 10 is the magic (6), the version (2) and the length field (2); 1 is the final newline. For
    // "<i8" and shape "(3,)" the text has 57 characters, so total is 68, 60 blanks follow and the
    // data starts at byte 128.
    const size_t total = 10 + cab.size() + 1;
    cab.append((64 - total % 64) % 64, ' ');
    cab += '\n';
    std::string b = "\x93NUMPY";
    b += '\x01';
    // Added as a single char because a zero inside a string literal would end it.
    b += '\x00';
    // The length goes low byte first in two bytes, so the header must stay under 65536.
    b += static_cast<char>(cab.size() & 0xFF);
    b += static_cast<char>(cab.size() >> 8);
    gravar_bytes(caminho, b + cab + dados);
}

inline void gravar_npy(const std::string& caminho, const std::vector<int64_t>& v) {
    std::string d(v.size() * 8, '\0');
    // An empty vector may have a null data pointer, which memcpy must not get. The bytes are
    // copied in the machine's own order, so "<i8" holds on a little-endian one.
    if (!v.empty()) std::memcpy(d.data(), v.data(), d.size());
    gravar_npy_cru(caminho, "<i8", "(" + std::to_string(v.size()) + ",)", d);
}

inline void gravar_npy_f64(const std::string& caminho, const std::vector<double>& v) {
    std::string d(v.size() * 8, '\0');
    if (!v.empty()) std::memcpy(d.data(), v.data(), d.size());
    gravar_npy_cru(caminho, "<f8", "(" + std::to_string(v.size()) + ",)", d);
}

// Needs i + 3 inside the string. Going through unsigned char keeps a byte such as 0xFF from
// spreading its sign over the upper bits.
inline uint32_t u32le(const std::string& b, size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24;
}

}  // namespace dvt_teste
