// Static files of the program folder: files, index pages, folder listings,
// the trailing-slash redirect and the standard error pages.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "comum/arquivos.h"
#include "server/campos.h"
#include "server/contexto.h"
#include "server/handler.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    std::string ext = texto_caminho(p.extension());
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto it = tipos().find(ext);
    return it == tipos().end() ? "application/octet-stream" : it->second;
}

bool mesmo(const fs::path& a, const std::string& b) {
    std::error_code ec;
    return !b.empty() && fs::equivalent(a, caminho_utf8(b), ec) && !ec;
}

// True when `p`, or a folder above it up to the root, is the data folder or
// the saved-analyses folder: those are never served.
bool reservado(const Configuracao& c, const fs::path& raiz, const std::vector<std::string>& segs) {
    fs::path p = raiz;
    if (mesmo(p, c.dados) || mesmo(p, c.salvas)) return true;
    for (const auto& s : segs) {
        p /= caminho_utf8(s);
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
    // The file clock's epoch depends on the platform, so the time is converted to the system clock
    // before its seconds are taken.
    const auto s = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(s.time_since_epoch()).count();
}

constexpr size_t BLOCO = 256 * 1024;  // read and sent at a time

// The 503 page of a file that could not be opened for want of descriptors.
constexpr std::string_view SEM_DESCRITORES = "No file descriptor free to open it; try again shortly";

// An entry of a folder to list: its name, whether it is a folder (its link
// followed) and whether it is a link.
struct ItemDaPasta {
    std::string nome;
    bool pasta = false, ligacao = false;
};
using ItensDaPasta = std::vector<ItemDaPasta>;

constexpr std::string_view NAO_ACHADO = "File not found";
constexpr std::string_view SEM_PERMISSAO = "No permission to list directory";

// ---- the target's normal form ----

// The path of a target, as sent and as the parts it names.
struct AlvoNormal {
    std::string_view bruto;      // the path as sent, up to any "#"
    std::string_view fragmento;  // what follows the "#"
    std::string_view consulta;
    // Decoded, "." and empty parts gone, ".." climbing but never above the root.
    std::vector<std::string> segs;
    bool termina_em_barra = false;  // the path ends in "/"
    bool barra_final = false;       // the path ends in "/", blanks after it allowed
};

// Nothing when the target names nothing here.
std::optional<AlvoNormal> forma_normal(std::string_view alvo) {
    if (alvo.empty() || alvo.front() != '/') return std::nullopt;
    AlvoNormal a;
    a.bruto = caminho_do_alvo(alvo);
    a.consulta = consulta_do_alvo(alvo);
    if (const size_t h = a.bruto.find('#'); h != std::string_view::npos) {
        a.fragmento = a.bruto.substr(h + 1);
        a.bruto = a.bruto.substr(0, h);
    }
    std::string_view sem_fim = a.bruto;
    while (!sem_fim.empty() && (sem_fim.back() == ' ' || sem_fim.back() == '\t')) sem_fim.remove_suffix(1);
    a.barra_final = !sem_fim.empty() && sem_fim.back() == '/';
    a.termina_em_barra = !a.bruto.empty() && a.bruto.back() == '/';

    const std::string decodificado = decodificar_percent(a.bruto, false);
    if (decodificado.find('\0') != std::string::npos) return std::nullopt;
    size_t i = 0;
    while (i <= decodificado.size()) {
        size_t j = decodificado.find('/', i);
        if (j == std::string::npos) j = decodificado.size();
        std::string s = decodificado.substr(i, j - i);
        i = j + 1;
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!a.segs.empty()) a.segs.pop_back();
            continue;
        }
        // A part holding a separator or a drive of Windows names nothing
        // here, whatever the system.
        if (s.find_first_of("\\:") != std::string::npos) return std::nullopt;
        a.segs.push_back(std::move(s));
    }
    return a;
}

// ---- the walk ----

#ifndef _WIN32
// The checks above, decided while walking the path one part at a time, each
// part opened in the folder opened before it and never through a link: then
// every prefix is itself, the path stays inside the root wherever the root
// really is, and what is served is what the walk saw, whatever is renamed or
// replaced meanwhile. A link on the way leaves the decision to those checks.

struct Identidade {
    dev_t dev;
    ino_t ino;
};

// What fs::equivalent compares: a file or folder that stat reaches.
std::optional<Identidade> identidade(const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    return Identidade{st.st_dev, st.st_ino};
}

std::optional<Identidade> identidade(const std::string& caminho) {
    struct stat st;
    if (caminho.empty() || ::stat(caminho.c_str(), &st) != 0) return std::nullopt;
    return identidade(st);
}

bool mesma_entrada(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// The data and saved-analyses folders as they are now (either may not exist yet).
struct Reservadas {
    explicit Reservadas(const Configuracao& c) : dados(identidade(c.dados)), salvas(identidade(c.salvas)) {}
    std::optional<Identidade> dados;
    std::optional<Identidade> salvas;

    bool contem(const struct stat& st) const {
        const auto id = identidade(st);
        auto igual = [&](const std::optional<Identidade>& r) { return r && r->dev == id->dev && r->ino == id->ino; };
        return id && (igual(dados) || igual(salvas));
    }
};

class Descritor {
public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd) {}
    Descritor(Descritor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Descritor& operator=(Descritor&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    int soltar() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

enum class Passo {
    ok,
    ligacao,   // a link on the way, or the path changed under the walk
    nada,      // not there, reserved, or not to be opened
    esgotado,  // no descriptor (or memory) to open it with: try again later
};

// Why an open just failed: for want of descriptors, or for the path itself.
Passo falha_ao_abrir() {
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? Passo::esgotado : Passo::nada;
}

// Where a walk ended: the folder that holds the last part, the last part's
// name there and what it is; a last part that is a folder is held too (a
// handle that only names it).
struct Caminhada {
    Descritor acima, pasta;
    std::string nome;
    struct stat st {};
};

// From `raiz` (its links followed) down `partes`.
Passo caminhar(const std::string& raiz, const std::vector<std::string>& partes, const Reservadas& reservadas,
               Caminhada& c) {
    c.pasta = Descritor(::open(raiz.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (c.pasta.fd() < 0) return falha_ao_abrir();
    if (::fstat(c.pasta.fd(), &c.st) != 0 || reservadas.contem(c.st)) return Passo::nada;
    for (size_t i = 0; i < partes.size(); ++i) {
        c.acima = std::move(c.pasta);
        c.pasta = Descritor();
        c.nome = partes[i];
        if (i + 1 == partes.size()) {
            // The last part is only looked at: a file is opened from its folder when it is served.
            if (::fstatat(c.acima.fd(), c.nome.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) return Passo::nada;
            if (S_ISLNK(c.st.st_mode)) return Passo::ligacao;
            if (reservadas.contem(c.st)) return Passo::nada;
            if (!S_ISDIR(c.st.st_mode)) return Passo::ok;
        }
        c.pasta = Descritor(::openat(c.acima.fd(), c.nome.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (c.pasta.fd() < 0) return falha_ao_abrir();
        struct stat st;
        if (::fstat(c.pasta.fd(), &st) != 0) return Passo::nada;
        if (S_ISLNK(st.st_mode)) return Passo::ligacao;
        if (i + 1 == partes.size()) return mesma_entrada(st, c.st) ? Passo::ok : Passo::ligacao;
        if (!S_ISDIR(st.st_mode) || reservadas.contem(st)) return Passo::nada;
        c.st = st;
    }
    return Passo::ok;
}

// Opens for reading (a folder: for listing) the entry `nome` of the folder
// `pasta_fd` (-1: `nome` is the root's path), which was seen as `visto`;
// only that very file, never a link, and never waiting (a pipe put there
// meanwhile would hold the thread).
Passo abrir_visto(int pasta_fd, const std::string& nome, const struct stat& visto, Descritor& aberto,
                  struct stat& st) {
    const bool pasta = S_ISDIR(visto.st_mode);
    const int modo = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (pasta ? O_DIRECTORY : 0);
    Descritor d(pasta_fd < 0 ? ::open(nome.c_str(), modo) : ::openat(pasta_fd, nome.c_str(), modo | O_NOFOLLOW));
    if (d.fd() < 0) return errno == ELOOP || errno == ENOTDIR ? Passo::ligacao : falha_ao_abrir();
    if (::fstat(d.fd(), &st) != 0) return Passo::nada;
    if (!mesma_entrada(st, visto)) return Passo::ligacao;
    aberto = std::move(d);
    return Passo::ok;
}

Passo abrir_visto(const std::string& raiz, const Caminhada& c, Descritor& aberto, struct stat& st) {
    return c.acima.fd() < 0 ? abrir_visto(-1, raiz, c.st, aberto, st)
                            : abrir_visto(c.acima.fd(), c.nome, c.st, aberto, st);
}
#endif

// What a target reaches.
struct Destino {
    enum class Tipo {
        incerto,          // a link on the way (or a file replaced meanwhile): the general checks decide
        nada,             // 404
        pasta_sem_barra,  // 301 to the path with "/"
        listagem,         // a folder without an index page (open, but on Windows)
        sem_acesso,       // a folder to list that cannot be read
        arquivo,          // a regular file (open, but on Windows)
        esgotado,         // 503: no descriptor to open it with
    };
    Tipo tipo = Tipo::incerto;
    fs::path caminho;  // of the file (on Windows, of the folder to list too)
#ifndef _WIN32
    Descritor aberto;
    struct stat st {};
#endif
};

#ifndef _WIN32
Destino destino_direto(const Configuracao& cfg, const std::string& raiz, const std::vector<std::string>& segs,
                       bool termina_em_barra, bool barra_final) {
    using Tipo = Destino::Tipo;
    Destino d;
    auto fim = [&](Tipo t) {
        d.tipo = t;
        return std::move(d);
    };
    Caminhada c;
    switch (caminhar(raiz, segs, Reservadas(cfg), c)) {
        case Passo::ligacao: return fim(Tipo::incerto);
        case Passo::nada: return fim(Tipo::nada);
        case Passo::esgotado: return fim(Tipo::esgotado);
        case Passo::ok: break;
    }
    std::string caminho = raiz;
    for (const auto& s : segs) caminho = caminho.back() == '/' ? caminho + s : caminho + "/" + s;
    if (S_ISDIR(c.st.st_mode)) {
        if (!termina_em_barra) return fim(Tipo::pasta_sem_barra);
        for (const char* indice : {"index.html", "index.htm"}) {
            struct stat si;
            if (::fstatat(c.pasta.fd(), indice, &si, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(si.st_mode)) return fim(Tipo::incerto);
            if (!S_ISREG(si.st_mode)) continue;
            switch (abrir_visto(c.pasta.fd(), indice, si, d.aberto, d.st)) {
                case Passo::ligacao: return fim(Tipo::incerto);
                case Passo::nada: return fim(Tipo::nada);
                case Passo::esgotado: return fim(Tipo::esgotado);
                case Passo::ok: break;
            }
            d.caminho = (caminho.back() == '/' ? caminho : caminho + "/") + indice;
            return fim(Tipo::arquivo);
        }
        switch (abrir_visto(raiz, c, d.aberto, d.st)) {
            case Passo::ligacao: return fim(Tipo::incerto);
            case Passo::nada: return fim(Tipo::sem_acesso);
            case Passo::esgotado: return fim(Tipo::esgotado);
            case Passo::ok: return fim(Tipo::listagem);
        }
    }
    if (barra_final) return fim(Tipo::nada);
    // Only regular files: a pipe or device would hold the thread.
    if (!S_ISREG(c.st.st_mode)) return fim(Tipo::nada);
    switch (abrir_visto(raiz, c, d.aberto, d.st)) {
        case Passo::ligacao: return fim(Tipo::incerto);
        case Passo::nada: return fim(Tipo::nada);
        case Passo::esgotado: return fim(Tipo::esgotado);
        case Passo::ok: break;
    }
    d.caminho = std::move(caminho);
    return fim(Tipo::arquivo);
}

// After the general checks (which follow links): `caminho` opened again from
// the root's real place along its real path, with no link on the way and no
// reserved folder in it, and only if it is still a folder (`pasta`) or a
// regular file.
Passo abrir_real(const Configuracao& cfg, const fs::path& raiz, const fs::path& caminho, bool pasta, Descritor& aberto,
                 struct stat& st) {
    std::error_code ec;
    const fs::path r = fs::canonical(raiz, ec);
    if (ec) return Passo::nada;
    const fs::path real = fs::canonical(caminho, ec);
    if (ec) return Passo::nada;
    const auto [fim_r, de_c] = std::mismatch(r.begin(), r.end(), real.begin(), real.end());
    if (fim_r != r.end()) return Passo::nada;
    std::vector<std::string> partes;
    for (auto it = de_c; it != real.end(); ++it)
        if (!it->empty()) partes.push_back(it->string());
    Caminhada c;
    if (const Passo p = caminhar(r.string(), partes, Reservadas(cfg), c); p != Passo::ok) return p;
    if (pasta ? !S_ISDIR(c.st.st_mode) : !S_ISREG(c.st.st_mode)) return Passo::nada;
    return abrir_visto(r.string(), c, aberto, st);
}

// The modification time in whole seconds, as fs::last_write_time gives it.
std::optional<int64_t> modificado(const struct stat& st, const std::string& caminho) {
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_sec < (int64_t(1) << 33)) return st.st_mtim.tv_sec;
    // Where the file clock's range ends, as it reports it.
    std::error_code ec;
    const auto mtime = fs::last_write_time(caminho, ec);
    if (ec) return std::nullopt;
    return epoch_de(mtime);
}

// The entries of an open folder (which it takes), as a folder iterator
// sees them; nothing when it cannot be read.
std::optional<ItensDaPasta> ler_pasta(Descritor pasta) {
    DIR* dir = ::fdopendir(pasta.fd());
    if (!dir) return std::nullopt;
    pasta.soltar();
    ItensDaPasta itens;
    const int fd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;
        const std::string_view nome = e->d_name;
        if (nome == "." || nome == "..") continue;
        ItemDaPasta item;
        item.nome = e->d_name;
        struct stat st;
        item.ligacao = e->d_type == DT_LNK ||
                       (e->d_type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode));
        item.pasta = e->d_type == DT_DIR ||
                     ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && ::fstatat(fd, e->d_name, &st, 0) == 0 &&
                      S_ISDIR(st.st_mode));
        itens.push_back(std::move(item));
    }
    ::closedir(dir);
    return itens;
}
#else
std::optional<ItensDaPasta> ler_pasta(const fs::path& pasta) {
    std::error_code ec;
    fs::directory_iterator it(pasta, ec), fim;
    if (ec) return std::nullopt;
    ItensDaPasta itens;
    for (; it != fim; it.increment(ec)) {
        if (ec) break;
        ItemDaPasta item;
        item.nome = texto_caminho(it->path().filename());
        std::error_code e2;
        item.pasta = it->is_directory(e2);
        item.ligacao = it->is_symlink(e2);
        itens.push_back(std::move(item));
    }
    return itens;
}
#endif

// The general checks, which follow links: nothing reserved on the way and,
// links followed, inside the root; then the folder, its index page or the
// file, opened again along its real path where the system allows.
Destino destino_geral(const Configuracao& cfg, const AlvoNormal& a) {
    using Tipo = Destino::Tipo;
    Destino d;
    auto fim = [&](Tipo t) {
        d.tipo = t;
        return std::move(d);
    };
    const fs::path raiz = caminho_utf8(cfg.pasta);
    fs::path caminho = raiz;
    for (const auto& s : a.segs) caminho /= caminho_utf8(s);
    if (reservado(cfg, raiz, a.segs) || !dentro_da_raiz(raiz, caminho)) return fim(Tipo::nada);

    std::error_code ec;
    if (fs::is_directory(caminho, ec)) {
        if (!a.termina_em_barra) return fim(Tipo::pasta_sem_barra);
        bool achou = false;
        for (const char* indice : {"index.html", "index.htm"}) {
            if (fs::is_regular_file(caminho / indice, ec)) {
                caminho /= indice;
                achou = true;
                break;
            }
        }
        if (achou && !dentro_da_raiz(raiz, caminho)) return fim(Tipo::nada);
        if (!achou) {
#ifndef _WIN32
            switch (abrir_real(cfg, raiz, caminho, true, d.aberto, d.st)) {
                case Passo::ok: return fim(Tipo::listagem);
                case Passo::ligacao: return fim(Tipo::nada);
                case Passo::nada: return fim(Tipo::sem_acesso);
                case Passo::esgotado: return fim(Tipo::esgotado);
            }
            return fim(Tipo::nada);
#else
            d.caminho = caminho;
            return fim(Tipo::listagem);
#endif
        }
    } else if (a.barra_final) {
        return fim(Tipo::nada);
    }

    // Only regular files: a pipe or device would hold the thread.
    if (!fs::is_regular_file(caminho, ec)) return fim(Tipo::nada);
#ifndef _WIN32
    if (const Passo p = abrir_real(cfg, raiz, caminho, false, d.aberto, d.st); p != Passo::ok)
        return fim(p == Passo::esgotado ? Tipo::esgotado : Tipo::nada);
#endif
    d.caminho = std::move(caminho);
    return fim(Tipo::arquivo);
}

// Decided from the path alone when no link is on the way (not on Windows),
// else by the general checks.
Destino caminhar_alvo(const Configuracao& cfg, const AlvoNormal& a) {
#ifndef _WIN32
    if (Destino d = destino_direto(cfg, cfg.pasta, a.segs, a.termina_em_barra, a.barra_final);
        d.tipo != Destino::Tipo::incerto)
        return d;
#endif
    return destino_geral(cfg, a);
}

// ---- the answer ----

// 301 to the same target with "/" after its path.
void redirecionar(Handler& h, const AlvoNormal& a) {
    std::string destino = std::string(a.bruto) + "/";
    if (!a.consulta.empty()) destino += "?" + std::string(a.consulta);
    if (!a.fragmento.empty()) destino += "#" + std::string(a.fragmento);
    // "//host/" would send the browser to another site.
    if (destino.size() > 1 && (destino[1] == '/' || destino[1] == '\\')) {
        h.send_error(404, NAO_ACHADO);
        return;
    }
    h.send_response(301);
    h.send_header("Location", destino);
    h.send_header("Content-Length", "0");
    h.end_headers();
}

// Nothing in `lidos`: the folder could not be read.
void listagem(Handler& h, const std::optional<ItensDaPasta>& lidos, bool com_corpo) {
    if (!lidos) {
        h.send_error(404, SEM_PERMISSAO);
        return;
    }
    struct Item {
        std::string nome, chave;
        bool pasta, ligacao;
    };
    std::vector<Item> itens;
    for (const auto& l : *lidos) {
        Item item{l.nome, l.nome, l.pasta, l.ligacao};
        for (char& c : item.chave)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        itens.push_back(std::move(item));
    }
    std::sort(itens.begin(), itens.end(), [](const Item& a, const Item& b) { return a.chave < b.chave; });
    const std::string titulo =
        "Directory listing for " + escapar_html(decodificar_percent(caminho_do_alvo(h.pedido().alvo), false), true);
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
    h.send_response(200);
    h.send_header("Content-Type", "text/html; charset=utf-8");
    h.send_header("Content-Length", std::to_string(html.size()));
    h.end_headers();
    if (com_corpo) h.escrever(html);
}

#ifndef _WIN32
// The answer of a regular file open as `fd`; `caminho` names it.
void enviar_arquivo(Handler& h, const std::string& caminho, int fd, uintmax_t tamanho, std::optional<int64_t> ultima,
                    bool com_corpo) {
    h.send_response(200);
    h.send_header("Content-Type", tipo_do_arquivo(caminho));
    h.send_header("Content-Length", std::to_string(tamanho));
    if (ultima) h.send_header("Last-Modified", data_http(*ultima));
    h.end_headers();
    if (!com_corpo) return;
    const size_t capacidade = static_cast<size_t>(std::min<uintmax_t>(BLOCO, std::max<uintmax_t>(tamanho, 1)));
    const std::unique_ptr<char[]> bloco(new char[capacidade]);
    uintmax_t falta = tamanho;
    while (falta > 0) {
        const ssize_t n = ::read(fd, bloco.get(), static_cast<size_t>(std::min<uintmax_t>(capacidade, falta)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        h.escrever(std::string_view(bloco.get(), static_cast<size_t>(n)));
        falta -= static_cast<uintmax_t>(n);
    }
}
#else
// The answer of the regular file `caminho`.
void enviar_arquivo(Handler& h, const fs::path& caminho, bool com_corpo) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> arq(abrir_fluxo(texto_caminho(caminho), "rb"), std::fclose);
    if (!arq) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            h.indisponivel(SEM_DESCRITORES);
        else
            h.send_error(404, NAO_ACHADO);
        return;
    }
    std::error_code ec;
    const auto tamanho = fs::file_size(caminho, ec);
    if (ec) {
        h.send_error(404, NAO_ACHADO);
        return;
    }
    const auto mtime = fs::last_write_time(caminho, ec);
    h.send_response(200);
    h.send_header("Content-Type", tipo_do_arquivo(caminho));
    h.send_header("Content-Length", std::to_string(tamanho));
    if (!ec) h.send_header("Last-Modified", data_http(epoch_de(mtime)));
    h.end_headers();
    if (!com_corpo) return;
    std::vector<char> bloco(BLOCO);
    uintmax_t falta = tamanho;
    while (falta > 0) {
        const size_t n =
            std::fread(bloco.data(), 1, static_cast<size_t>(std::min<uintmax_t>(bloco.size(), falta)), arq.get());
        if (n == 0) break;
        h.escrever(std::string_view(bloco.data(), n));
        falta -= n;
    }
}
#endif

void responder(Handler& h, const AlvoNormal& a, Destino& d, bool com_corpo) {
    using Tipo = Destino::Tipo;
    switch (d.tipo) {
        case Tipo::incerto:
        case Tipo::nada: h.send_error(404, NAO_ACHADO); return;
        case Tipo::pasta_sem_barra: redirecionar(h, a); return;
        case Tipo::sem_acesso: h.send_error(404, SEM_PERMISSAO); return;
        case Tipo::esgotado: h.indisponivel(SEM_DESCRITORES); return;
#ifndef _WIN32
        case Tipo::listagem: listagem(h, ler_pasta(std::move(d.aberto)), com_corpo); return;
        case Tipo::arquivo: {
            const std::string caminho = d.caminho.string();
            enviar_arquivo(h, caminho, d.aberto.fd(), static_cast<uintmax_t>(d.st.st_size), modificado(d.st, caminho),
                           com_corpo);
            return;
        }
#else
        case Tipo::listagem: listagem(h, ler_pasta(d.caminho), com_corpo); return;
        case Tipo::arquivo: enviar_arquivo(h, d.caminho, com_corpo); return;
#endif
    }
}

}  // namespace

// Files, index pages, listings and the redirect of a folder named without
// its "/" under the program folder; a target that names nothing there is 404.
void Handler::_estatico(bool com_corpo) {
    const std::optional<AlvoNormal> alvo = forma_normal(pedido_.alvo);
    if (!alvo) {
        send_error(404, NAO_ACHADO);
        return;
    }
    Destino destino = caminhar_alvo(ctx_.config, *alvo);
    responder(*this, *alvo, destino, com_corpo);
}

}  // namespace davu
