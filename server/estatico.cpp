// Static files of the program folder: files, index pages, folder listings,
// the trailing-slash redirect and the standard error pages.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include "server/campos.h"
#include "server/configuracao.h"
#include "server/handler.h"

namespace davu {

namespace fs = std::filesystem;

namespace {

// Content types by extension (compared in lower case).
const std::map<std::string, std::string, std::less<>>& tipos() {
    static const std::map<std::string, std::string, std::less<>> t = {
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".xml", "text/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".bmp", "image/bmp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/x-wav"},
        {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".gz", "application/gzip"},
    };
    return t;
}

std::string tipo_do_arquivo(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto it = tipos().find(ext);
    return it == tipos().end() ? "application/octet-stream" : it->second;
}

bool mesmo(const fs::path& a, const std::string& b) {
    std::error_code ec;
    return !b.empty() && fs::equivalent(a, b, ec) && !ec;
}

// True when `p`, or a folder above it up to the root, is the data folder or
// the saved-analyses folder: those are never served.
bool reservado(const fs::path& raiz, const std::vector<std::string>& segs) {
    const auto& c = config();
    fs::path p = raiz;
    if (mesmo(p, c.dados) || mesmo(p, c.salvas)) return true;
    for (const auto& s : segs) {
        p /= s;
        std::error_code ec;
        if (!fs::exists(p, ec)) return false;
        if (mesmo(p, c.dados) || mesmo(p, c.salvas)) return true;
    }
    return false;
}

// Where `caminho` really is, its links followed, must be inside the served
// folder: a link in it may point anywhere on the disk.
bool dentro_da_raiz(const fs::path& raiz, const fs::path& caminho) {
    std::error_code ec;
    const fs::path r = fs::canonical(raiz, ec);
    if (ec) return false;
    const fs::path c = fs::weakly_canonical(caminho, ec);
    if (ec) return false;
    return std::mismatch(r.begin(), r.end(), c.begin(), c.end()).first == r.end();
}

int64_t epoch_de(fs::file_time_type t) {
    const auto s = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(s.time_since_epoch()).count();
}

}  // namespace

void Handler::_estatico(bool com_corpo) {
    const std::string& alvo = pedido_.alvo;
    if (alvo.empty() || alvo.front() != '/') {
        send_error(404, "File not found");
        return;
    }
    std::string_view bruto = caminho_do_alvo(alvo);
    std::string_view fragmento;
    if (const size_t h = bruto.find('#'); h != std::string_view::npos) {
        fragmento = bruto.substr(h + 1);
        bruto = bruto.substr(0, h);
    }
    std::string_view sem_fim = bruto;
    while (!sem_fim.empty() && (sem_fim.back() == ' ' || sem_fim.back() == '\t')) sem_fim.remove_suffix(1);
    const bool barra_final = !sem_fim.empty() && sem_fim.back() == '/';

    const std::string decodificado = decodificar_percent(bruto, false);
    if (decodificado.find('\0') != std::string::npos) {
        send_error(404, "File not found");
        return;
    }
    // Lexical normalisation: "." and empty segments vanish, ".." climbs but
    // never above the root.
    std::vector<std::string> segs;
    size_t i = 0;
    while (i <= decodificado.size()) {
        size_t j = decodificado.find('/', i);
        if (j == std::string::npos) j = decodificado.size();
        std::string s = decodificado.substr(i, j - i);
        i = j + 1;
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!segs.empty()) segs.pop_back();
            continue;
        }
#ifdef _WIN32
        if (s.find_first_of("\\:") != std::string::npos) continue;
#endif
        segs.push_back(std::move(s));
    }
    const fs::path raiz(config().pasta);
    fs::path caminho = raiz;
    for (const auto& s : segs) caminho /= s;
    if (reservado(raiz, segs) || !dentro_da_raiz(raiz, caminho)) {
        send_error(404, "File not found");
        return;
    }

    std::error_code ec;
    if (fs::is_directory(caminho, ec)) {
        if (bruto.empty() || bruto.back() != '/') {
            std::string destino = std::string(bruto) + "/";
            const std::string_view consulta = consulta_do_alvo(alvo);
            if (!consulta.empty()) destino += "?" + std::string(consulta);
            if (!fragmento.empty()) destino += "#" + std::string(fragmento);
            // "//host/" would send the browser to another site.
            if (destino.size() > 1 && (destino[1] == '/' || destino[1] == '\\')) {
                send_error(404, "File not found");
                return;
            }
            send_response(301);
            send_header("Location", destino);
            send_header("Content-Length", "0");
            end_headers();
            return;
        }
        bool achou = false;
        for (const char* indice : {"index.html", "index.htm"}) {
            if (fs::is_regular_file(caminho / indice, ec)) {
                caminho /= indice;
                achou = true;
                break;
            }
        }
        if (achou && !dentro_da_raiz(raiz, caminho)) {
            send_error(404, "File not found");
            return;
        }
        if (!achou) {
            _listagem(caminho.string(), com_corpo);
            return;
        }
    } else if (barra_final) {
        send_error(404, "File not found");
        return;
    }

    // Only regular files: a pipe or device would hold the thread.
    if (!fs::is_regular_file(caminho, ec)) {
        send_error(404, "File not found");
        return;
    }
    std::ifstream arq(caminho, std::ios::binary);
    if (!arq) {
        send_error(404, "File not found");
        return;
    }
    const auto tamanho = fs::file_size(caminho, ec);
    if (ec) {
        send_error(404, "File not found");
        return;
    }
    const auto mtime = fs::last_write_time(caminho, ec);
    send_response(200);
    send_header("Content-Type", tipo_do_arquivo(caminho));
    send_header("Content-Length", std::to_string(tamanho));
    if (!ec) send_header("Last-Modified", data_http(epoch_de(mtime)));
    end_headers();
    if (!com_corpo) return;
    std::vector<char> bloco(256 * 1024);
    uintmax_t falta = tamanho;
    while (falta > 0 && arq) {
        arq.read(bloco.data(), static_cast<std::streamsize>(std::min<uintmax_t>(bloco.size(), falta)));
        const auto n = static_cast<size_t>(arq.gcount());
        if (n == 0) break;
        escrever(std::string_view(bloco.data(), n));
        falta -= n;
    }
}

void Handler::_listagem(const std::string& pasta, bool com_corpo) {
    struct Item {
        std::string nome, chave;
        bool pasta, ligacao;
    };
    std::vector<Item> itens;
    std::error_code ec;
    fs::directory_iterator it(pasta, ec), fim;
    if (ec) {
        send_error(404, "No permission to list directory");
        return;
    }
    for (; it != fim; it.increment(ec)) {
        if (ec) break;
        Item item;
        item.nome = it->path().filename().string();
        item.chave = item.nome;
        for (char& c : item.chave)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::error_code e2;
        item.pasta = it->is_directory(e2);
        item.ligacao = it->is_symlink(e2);
        itens.push_back(std::move(item));
    }
    std::sort(itens.begin(), itens.end(), [](const Item& a, const Item& b) { return a.chave < b.chave; });
    const std::string titulo =
        "Directory listing for " + escapar_html(decodificar_percent(caminho_do_alvo(pedido_.alvo), false), true);
    std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + titulo +
                       "</title>\n</head>\n<body>\n<h1>" + titulo + "</h1>\n<hr>\n<ul>\n";
    for (const auto& item : itens) {
        std::string ligacao = item.nome, mostrado = item.nome;
        if (item.pasta) {
            ligacao += "/";
            mostrado += "/";
        }
        if (item.ligacao) mostrado += "@";
        html += "<li><a href=\"" + codificar_percent(ligacao, "/") + "\">" + escapar_html(mostrado, true) + "</a></li>\n";
    }
    html += "</ul>\n<hr>\n</body>\n</html>\n";
    send_response(200);
    send_header("Content-Type", "text/html; charset=utf-8");
    send_header("Content-Length", std::to_string(html.size()));
    end_headers();
    if (com_corpo) escrever(html);
}

}  // namespace davu
