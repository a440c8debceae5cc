#pragma once
// Whole-file reads and safe replacement of files. Paths are UTF-8 text; on
// Windows every call takes them as UTF-16 (wide calls), so that a folder
// named "dados João" works whatever the ANSI code page.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace davu {

// A path from UTF-8 text, and its UTF-8 text. A std::filesystem::path made
// from a std::string, or its .string(), goes through the ANSI code page on
// Windows: every path crosses through these two instead.
std::filesystem::path caminho_utf8(std::string_view texto);
std::string texto_caminho(const std::filesystem::path& p);

// fopen with a UTF-8 path; nullptr with errno set on failure.
std::FILE* abrir_fluxo(const std::string& caminho, const char* modo);

// Renames `de` to `para`, replacing a file there. Throws the rename's file
// error ("[Errno 13] Permission denied: '<from>' -> '<to>'").
void trocar_arquivo(const std::string& de, const std::string& para);

// Removes a file (never a folder: "Is a directory"). Throws the file error.
void apagar_arquivo(const std::string& caminho);

// The system's description of an errno value in English, whatever the
// process's locale ("No such file or directory").
std::string texto_errno(int e);

// The file error "[Errno 2] No such file or directory: '<path>'" (the path
// quoted as the repr form quotes it), kind TipoErro::arquivo.
[[noreturn]] void falha_arquivo(int e, const std::string& caminho);
// The same for a rename: "[Errno 13] Permission denied: '<from>' -> '<to>'".
[[noreturn]] void falha_troca(int e, const std::string& de, const std::string& para);

// Reads a whole file. Failures throw Falha (kind TipoErro::arquivo) with a message
// that names the path: "[Errno 2] No such file or directory: '<path>'".
std::string ler_arquivo(const std::string& caminho);

// Writes a new complete copy beside the target, flushes it to disk and renames
// it over the target, so the old file is replaced only by a whole new one.
void gravar_arquivo_atomico(const std::string& caminho, std::string_view conteudo);

// Writes the file whole (truncating) and flushes it to the disk before
// returning. Throws Falha (TipoErro::arquivo).
void gravar_arquivo_sincronizado(const std::string& caminho, std::string_view conteudo);

// Plain write (truncates). Throws Falha (TipoErro::arquivo).
void gravar_arquivo(const std::string& caminho, std::string_view conteudo);

// A file written in pieces: created or truncated when made, flushed to the
// disk and closed by concluir(); dropped unfinished, it is closed as it
// stands. Failures throw Falha ("ErroArquivo") naming the path.
class ArquivoNovo {
public:
    explicit ArquivoNovo(std::string caminho);
    ~ArquivoNovo();
    ArquivoNovo(const ArquivoNovo&) = delete;
    ArquivoNovo& operator=(const ArquivoNovo&) = delete;

    void escrever(std::string_view pedaco);
    void concluir();
    // Closes it without waiting for the disk (for an output that may be a
    // pipe or a device).
    void fechar();

private:
    std::string caminho_;
#ifndef _WIN32
    int fd_ = -1;
#else
    void* f_ = nullptr;  // std::FILE*
#endif
};

// Copies `de` whole into `para` (created or truncated), in pieces, and
// flushes it to the disk. Throws Falha ("ErroArquivo").
void copiar_arquivo_sincronizado(const std::string& de, const std::string& para);

// Flushes a folder's entries (a rename into it) to the disk; where the
// platform has no such call, or on failure, nothing happens.
void sincronizar_pasta(const std::string& pasta);

}  // namespace davu
