// Whole-file reads and writes with the platform's error texts, and atomic
// replacement (write a full copy beside the target, flush, rename over it).
#include "comum/arquivos.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "comum/erros.h"
#include "comum/texto.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <cstdio>
#include <filesystem>
#include <process.h>
#endif

namespace davu {

std::string texto_errno(int e) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char* d = strerrordesc_np(e)) return d;
    return "Unknown error " + std::to_string(e);
#else
    return std::strerror(e);
#endif
}

void falha_arquivo(int e, const std::string& caminho) {
    throw Falha("[Errno " + std::to_string(e) + "] " + texto_errno(e) + ": " + texto_repr(caminho),
                TipoErro::arquivo);
}

void falha_troca(int e, const std::string& de, const std::string& para) {
    throw Falha("[Errno " + std::to_string(e) + "] " + texto_errno(e) + ": " + texto_repr(de) + " -> " +
                    texto_repr(para),
                TipoErro::arquivo);
}

namespace {

std::atomic<unsigned> contador_temporarios{0};

#ifndef _WIN32

void escrever_tudo(int fd, std::string_view conteudo, const std::string& caminho) {
    const char* p = conteudo.data();
    size_t resta = conteudo.size();
    while (resta > 0) {
        const ssize_t n = ::write(fd, p, resta);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            falha_arquivo(e, caminho);
        }
        p += n;
        resta -= static_cast<size_t>(n);
    }
}

std::string pasta_de(const std::string& caminho) {
    const size_t barra = caminho.find_last_of('/');
    if (barra == std::string::npos) return ".";
    if (barra == 0) return "/";
    return caminho.substr(0, barra);
}

#endif

}  // namespace

#ifndef _WIN32

std::string ler_arquivo(const std::string& caminho) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) falha_arquivo(errno, caminho);
    std::string r;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) r.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            falha_arquivo(e, caminho);
        }
        r.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return r;
}

void gravar_arquivo(const std::string& caminho, std::string_view conteudo) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) falha_arquivo(errno, caminho);
    escrever_tudo(fd, conteudo, caminho);
    if (::close(fd) != 0) falha_arquivo(errno, caminho);
}

void gravar_arquivo_sincronizado(const std::string& caminho, std::string_view conteudo) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) falha_arquivo(errno, caminho);
    escrever_tudo(fd, conteudo, caminho);
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        falha_arquivo(e, caminho);
    }
    if (::close(fd) != 0) falha_arquivo(errno, caminho);
}

void gravar_arquivo_atomico(const std::string& caminho, std::string_view conteudo) {
    const std::string temp = caminho + ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(contador_temporarios.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) falha_arquivo(errno, temp);
    try {
        escrever_tudo(fd, conteudo, temp);
        if (::fsync(fd) != 0) {
            const int e = errno;
            ::close(fd);
            falha_arquivo(e, temp);
        }
        if (::close(fd) != 0) falha_arquivo(errno, temp);
        if (::rename(temp.c_str(), caminho.c_str()) != 0) falha_troca(errno, temp, caminho);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself reaches the disk with the folder's entry.
    const int pasta = ::open(pasta_de(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pasta >= 0) {
        ::fsync(pasta);
        ::close(pasta);
    }
}

ArquivoNovo::ArquivoNovo(std::string caminho) : caminho_(std::move(caminho)) {
    fd_ = ::open(caminho_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) falha_arquivo(errno, caminho_);
}

ArquivoNovo::~ArquivoNovo() {
    if (fd_ >= 0) ::close(fd_);
}

void ArquivoNovo::escrever(std::string_view pedaco) {
    if (fd_ < 0) falha_arquivo(EBADF, caminho_);
    try {
        escrever_tudo(fd_, pedaco, caminho_);
    } catch (...) {
        fd_ = -1;  // escrever_tudo closed it
        throw;
    }
}

void ArquivoNovo::concluir() {
    if (fd_ < 0) falha_arquivo(EBADF, caminho_);
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        falha_arquivo(e, caminho_);
    }
    if (::close(fd) != 0) falha_arquivo(errno, caminho_);
}

void ArquivoNovo::fechar() {
    if (fd_ < 0) falha_arquivo(EBADF, caminho_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) falha_arquivo(errno, caminho_);
}

void copiar_arquivo_sincronizado(const std::string& de, const std::string& para) {
    const int fd = ::open(de.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) falha_arquivo(errno, de);
    try {
        ArquivoNovo destino(para);
        std::string buf(size_t(1) << 20, '\0');
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                falha_arquivo(errno, de);
            }
            destino.escrever(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
        destino.concluir();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void sincronizar_pasta(const std::string& pasta) {
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

#else

std::string ler_arquivo(const std::string& caminho) {
    std::FILE* f = std::fopen(caminho.c_str(), "rb");
    if (!f) falha_arquivo(errno, caminho);
    std::string r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.append(buf, n);
    const bool erro = std::ferror(f);
    const int e = errno;
    std::fclose(f);
    if (erro) falha_arquivo(e, caminho);
    return r;
}

void gravar_arquivo(const std::string& caminho, std::string_view conteudo) {
    std::FILE* f = std::fopen(caminho.c_str(), "wb");
    if (!f) falha_arquivo(errno, caminho);
    const bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size();
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) falha_arquivo(ok ? errno : e, caminho);
}

void gravar_arquivo_sincronizado(const std::string& caminho, std::string_view conteudo) {
    // "c": fflush commits the file to the disk, not only to the system.
    std::FILE* f = std::fopen(caminho.c_str(), "wbc");
    if (!f) falha_arquivo(errno, caminho);
    const bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size() && std::fflush(f) == 0;
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) falha_arquivo(ok ? errno : e, caminho);
}

void gravar_arquivo_atomico(const std::string& caminho, std::string_view conteudo) {
    const std::string temp = caminho + ".tmp" + std::to_string(_getpid()) + "-" +
                             std::to_string(contador_temporarios.fetch_add(1));
    try {
        std::FILE* f = std::fopen(temp.c_str(), "wbc");
        if (!f) falha_arquivo(errno, temp);
        const bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size() &&
                        std::fflush(f) == 0;
        const int e = errno;
        if (std::fclose(f) != 0 || !ok) falha_arquivo(e, temp);
        std::error_code ec;
        std::filesystem::rename(temp, caminho, ec);
        if (ec) falha_troca(ec.value(), temp, caminho);
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

ArquivoNovo::ArquivoNovo(std::string caminho) : caminho_(std::move(caminho)) {
    // "c": fflush commits the file to the disk, not only to the system.
    f_ = std::fopen(caminho_.c_str(), "wbc");
    if (!f_) falha_arquivo(errno, caminho_);
}

ArquivoNovo::~ArquivoNovo() {
    if (f_) std::fclose(static_cast<std::FILE*>(f_));
}

void ArquivoNovo::escrever(std::string_view pedaco) {
    auto* f = static_cast<std::FILE*>(f_);
    if (!f) falha_arquivo(EBADF, caminho_);
    if (std::fwrite(pedaco.data(), 1, pedaco.size(), f) != pedaco.size()) falha_arquivo(errno, caminho_);
}

void ArquivoNovo::concluir() {
    auto* f = static_cast<std::FILE*>(f_);
    if (!f) falha_arquivo(EBADF, caminho_);
    f_ = nullptr;
    const bool ok = std::fflush(f) == 0;
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) falha_arquivo(ok ? errno : e, caminho_);
}

void ArquivoNovo::fechar() {
    auto* f = static_cast<std::FILE*>(f_);
    if (!f) falha_arquivo(EBADF, caminho_);
    f_ = nullptr;
    if (std::fclose(f) != 0) falha_arquivo(errno, caminho_);
}

void copiar_arquivo_sincronizado(const std::string& de, const std::string& para) {
    std::FILE* f = std::fopen(de.c_str(), "rb");
    if (!f) falha_arquivo(errno, de);
    try {
        ArquivoNovo destino(para);
        std::string buf(size_t(1) << 20, '\0');
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) destino.escrever(std::string_view(buf.data(), n));
        if (std::ferror(f)) falha_arquivo(errno, de);
        destino.concluir();
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

void sincronizar_pasta(const std::string&) {}

#endif


}  // namespace davu
