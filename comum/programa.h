#pragma once
// What the programs share about their process: arguments, environment,
// console and where the executable lies. Inside the program every text is
// UTF-8; on Windows these cross to the system as UTF-16 (wide calls), never
// through the ANSI code page, which would spoil "AJUSTÁVEL AO LUCRO" or
// "C:\Users\João".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace davu {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> argumentos_utf8(int argc, char** argv);

// An environment variable as UTF-8; nullopt when it is not set at all.
std::optional<std::string> ler_variavel(const char* nome);
// Sets (or replaces) a variable of this process; its children inherit it.
void definir_variavel(const char* nome, const std::string& valor);
void remover_variavel(const char* nome);

// The console takes the program's UTF-8 output as UTF-8 (Windows; elsewhere
// nothing to do). Called first thing by the command-line programs.
void preparar_saida_utf8();

// The folder of the running executable, absolute, symbolic links resolved.
// Throws Falha when the system cannot say where the executable is.
std::filesystem::path pasta_do_programa();

#ifdef _WIN32
// UTF-8 and Windows' UTF-16, both ways.
std::wstring utf16_de_utf8(std::string_view s);
std::string utf8_de_utf16(std::wstring_view w);
#endif

}  // namespace davu
