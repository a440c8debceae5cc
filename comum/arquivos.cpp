// Whole-file reads and writes with the platform's error texts, and atomic
// replacement (write a full copy beside the target, flush, rename over it).
#include "comum/arquivos.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "comum/erros.h"
#include "comum/programa.h"
#include "comum/texto.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#include <io.h>
#include <process.h>
#endif

namespace davu {

// strerrordesc_np gives the untranslated text and returns null for a number it does not know, so
// the fallback builds a text around the number itself. Where that call is not available the text
// comes from strerror.
std::string texto_errno(int e) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char* d = strerrordesc_np(e)) return d;
    return "Unknown error " + std::to_string(e);
#else
    return std::strerror(e);
#endif
}

// Takes the error number as an argument instead of reading errno here, so a caller can save it
// before a close() that may overwrite it.
void falha_arquivo(int e, const std::string& caminho) {
    throw Falha("[Errno " + std::to_string(e) + "] " + texto_errno(e) + ": " + texto_repr(caminho),
                TipoErro::arquivo);
}

void falha_troca(int e, const std::string& de, const std::string& para) {
    throw Falha("[Errno " + std::to_string(e) + "] " + texto_errno(e) + ": " + texto_repr(de) + " -> " +
                    texto_repr(para),
                TipoErro::arquivo);
}

#ifndef _WIN32

// POSIX paths are plain bytes, so the UTF-8 text passes through unchanged in both directions.
std::filesystem::path caminho_utf8(std::string_view texto) { return std::filesystem::path(texto); }
std::string texto_caminho(const std::filesystem::path& p) { return p.string(); }
std::FILE* abrir_fluxo(const std::string& caminho, const char* modo) { return std::fopen(caminho.c_str(), modo); }

// rename() swaps the name in one step, and only within one filesystem; across two it fails with
// EXDEV and `para` stays as it was.
void trocar_arquivo(const std::string& de, const std::string& para) {
    if (::rename(de.c_str(), para.c_str()) != 0) falha_troca(errno, de, para);
}

void apagar_arquivo(const std::string& caminho) {
    if (::unlink(caminho.c_str()) != 0) falha_arquivo(errno, caminho);
}

#else

std::filesystem::path caminho_utf8(std::string_view texto) { return std::filesystem::path(utf16_de_utf8(texto)); }
std::string texto_caminho(const std::filesystem::path& p) { return utf8_de_utf16(p.native()); }

std::FILE* abrir_fluxo(const std::string& caminho, const char* modo) {
    // Each character of the mode is widened on its own, which is right only for ASCII modes such
    // as "rb" or "wbc".
    const std::string_view m(modo);
    return _wfopen(utf16_de_utf8(caminho).c_str(), std::wstring(m.begin(), m.end()).c_str());
}

namespace {

// The C runtime's errno for a system error code, as its own calls set it.
int errno_de(DWORD e) {
    // Many system codes fold into one errno, so that falha_arquivo and falha_troca word their
    // messages as on POSIX. A file held open by another program gives ERROR_SHARING_VIOLATION, for
    // example, which becomes EACCES. A code not listed becomes EIO.
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EEXIST;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

}  // namespace

// MOVEFILE_COPY_ALLOWED is not passed, so a target on another volume fails with EXDEV, as rename()
// does, instead of turning into a copy that is not a single step.
void trocar_arquivo(const std::string& de, const std::string& para) {
    // Replaces the target in one step; written through before it returns.
    if (!MoveFileExW(utf16_de_utf8(de).c_str(), utf16_de_utf8(para).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        falha_troca(errno_de(GetLastError()), de, para);
}

void apagar_arquivo(const std::string& caminho) {
    const std::wstring w = utf16_de_utf8(caminho);
    const DWORD a = GetFileAttributesW(w.c_str());
    // DeleteFileW answers a folder with "access denied", which would read as a permission problem;
    // testing the attribute first gives EISDIR. If the attributes cannot be read, DeleteFileW runs
    // anyway and supplies the reason.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) falha_arquivo(EISDIR, caminho);
    if (!DeleteFileW(w.c_str())) falha_arquivo(errno_de(GetLastError()), caminho);
}

#endif

namespace {

// Tells apart the temporary names made within one process, while the process id in the name tells
// processes apart. Atomic, so two threads saving at once get different numbers.
std::atomic<unsigned> contador_temporarios{0};

#ifndef _WIN32

// write() may accept fewer bytes than asked, so this loops: if 4096 of 10000 bytes go out, p moves
// on 4096 and 5904 remain. Empty content writes nothing. On failure it closes fd before throwing,
// so a caller must not close it again; on success fd stays open and is the caller's.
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

// "dados/a.json" gives "dados", "/a.json" gives "/" and a bare "a.json" gives ".", so the result
// can always be opened as a folder name.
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
    // The size is only a hint for reserving memory. The loop below reads until read() returns 0,
    // so a file that reports size 0 or changes while being read is still taken to its end.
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

// The old content is gone as soon as the file opens, so a failure midway leaves a partial file.
// Nothing forces the data to the disk here.
void gravar_arquivo(const std::string& caminho, std::string_view conteudo) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) falha_arquivo(errno, caminho);
    escrever_tudo(fd, conteudo, caminho);
    // close() is checked because some filesystems report a delayed write error only at this point.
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
    // The copy sits in the target's own folder so that the rename stays within one filesystem.
    // With process 4242 and counter 0, "a.json" is written as "a.json.tmp4242-0".
    const std::string temp = caminho + ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(contador_temporarios.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes the open fail if the name already exists. This throw is outside the try block,
    // so the cleanup below does not delete a file this call did not create.
    if (fd < 0) falha_arquivo(errno, temp);
    try {
        escrever_tudo(fd, conteudo, temp);
        // The data must be on the disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file.
        if (::fsync(fd) != 0) {
            const int e = errno;
            ::close(fd);
            falha_arquivo(e, temp);
        }
        if (::close(fd) != 0) falha_arquivo(errno, temp);
        if (::rename(temp.c_str(), caminho.c_str()) != 0) falha_troca(errno, temp, caminho);
    } catch (...) {
        ::unlink(temp.c_str());
        // Reached only if the rename did not happen, so the old target is still whole, and the
        // caller gets the first error.
        throw;
    }
    // The rename itself reaches the disk with the folder's entry.
    const int pasta = ::open(pasta_de(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened or flushed is not
    // reported as a failed write.
    if (pasta >= 0) {
        ::fsync(pasta);
        ::close(pasta);
    }
}

ArquivoNovo::ArquivoNovo(std::string caminho) : caminho_(std::move(caminho)) {
    fd_ = ::open(caminho_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) falha_arquivo(errno, caminho_);
}

// A negative fd_ means the file was already closed. Closing the number again could hit a
// descriptor that another thread has since been given.
ArquivoNovo::~ArquivoNovo() {
    if (fd_ >= 0) ::close(fd_);
}

// Pieces are appended in call order. After concluir(), fechar() or a failed write, any further
// call fails with EBADF.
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
    // Cleared before the calls that can fail, so the destructor does not close the descriptor a
    // second time when one of them throws.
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

// Read errors name `de` and write errors name `para`. If either side fails, `destino` is destroyed
// during unwinding, which closes the partial target, and then the catch block closes the source.
void copiar_arquivo_sincronizado(const std::string& de, const std::string& para) {
    const int fd = ::open(de.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) falha_arquivo(errno, de);
    try {
        ArquivoNovo destino(para);
        // One buffer of 1 MiB on the heap is reused for each piece, so memory use does not grow
        // with the file's size.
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
    std::FILE* f = abrir_fluxo(caminho, "rb");
    if (!f) falha_arquivo(errno, caminho);
    std::string r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.append(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart. It and errno are
    // read before fclose, which frees the stream and may change errno.
    const bool erro = std::ferror(f);
    const int e = errno;
    std::fclose(f);
    if (erro) falha_arquivo(e, caminho);
    return r;
}

void gravar_arquivo(const std::string& caminho, std::string_view conteudo) {
    std::FILE* f = abrir_fluxo(caminho, "wb");
    if (!f) falha_arquivo(errno, caminho);
    const bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size();
    const int e = errno;
    // fclose stands first in the condition so that the stream is closed even after a short write.
    // The saved e is reported when the write failed, and the current errno when only the close
    // did.
    if (std::fclose(f) != 0 || !ok) falha_arquivo(ok ? errno : e, caminho);
}

void gravar_arquivo_sincronizado(const std::string& caminho, std::string_view conteudo) {
    // "c": fflush commits the file to the disk, not only to the system.
    std::FILE* f = abrir_fluxo(caminho, "wbc");
    if (!f) falha_arquivo(errno, caminho);
    // The flush runs only if all the bytes were accepted, so e keeps the error of the first step
    // that failed.
    const bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size() && std::fflush(f) == 0;
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) falha_arquivo(ok ? errno : e, caminho);
}

void gravar_arquivo_atomico(const std::string& caminho, std::string_view conteudo) {
    const std::string temp = caminho + ".tmp" + std::to_string(_getpid()) + "-" +
                             std::to_string(contador_temporarios.fetch_add(1));
    try {
        std::FILE* f = abrir_fluxo(temp, "wbc");
        if (!f) falha_arquivo(errno, temp);
        const bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size() &&
                        std::fflush(f) == 0;
        const int e = errno;
        if (std::fclose(f) != 0 || !ok) falha_arquivo(e, temp);
        // The stream must be closed by now, since Windows refuses to rename a file that is still
        // open this way.
        trocar_arquivo(temp, caminho);
    } catch (...) {
        _wremove(utf16_de_utf8(temp).c_str());
        throw;
    }
}

ArquivoNovo::ArquivoNovo(std::string caminho) : caminho_(std::move(caminho)) {
    // "c": fflush commits the file to the disk, not only to the system.
    f_ = abrir_fluxo(caminho_, "wbc");
    if (!f_) falha_arquivo(errno, caminho_);
}

ArquivoNovo::~ArquivoNovo() {
    if (f_) std::fclose(static_cast<std::FILE*>(f_));
}

// Unlike the POSIX version, a failed write leaves the stream open here, and the destructor closes
// it.
void ArquivoNovo::escrever(std::string_view pedaco) {
    auto* f = static_cast<std::FILE*>(f_);
    if (!f) falha_arquivo(EBADF, caminho_);
    if (std::fwrite(pedaco.data(), 1, pedaco.size(), f) != pedaco.size()) falha_arquivo(errno, caminho_);
}

void ArquivoNovo::concluir() {
    auto* f = static_cast<std::FILE*>(f_);
    if (!f) falha_arquivo(EBADF, caminho_);
    // Cleared first, because fclose invalidates the stream even when it fails and the destructor
    // must not close it again.
    f_ = nullptr;
    const bool ok = std::fflush(f) == 0;
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) falha_arquivo(ok ? errno : e, caminho_);
}

void ArquivoNovo::fechar() {
    auto* f = static_cast<std::FILE*>(f_);
    if (!f) falha_arquivo(EBADF, caminho_);
    f_ = nullptr;
    // fclose hands the bytes still buffered to the system, so a write error can surface only here.
    if (std::fclose(f) != 0) falha_arquivo(errno, caminho_);
}

void copiar_arquivo_sincronizado(const std::string& de, const std::string& para) {
    std::FILE* f = abrir_fluxo(de, "rb");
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

// On this platform trocar_arquivo already asks for write-through when it renames.
void sincronizar_pasta(const std::string&) {}

#endif


}  // namespace davu
