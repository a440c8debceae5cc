#pragma once
// Calendar arithmetic in UTC (proleptic Gregorian, any year) and local time,
// never through the C locale.
#include <cstdint>
#include <string>

namespace davu {

inline constexpr int64_t SEGUNDOS_DIA = 86400;

struct DataHora {
    int64_t ano;
    int mes, dia, hora, minuto, segundo;
};

// Days since 1970-01-01 of a civil date, and back.
int64_t dias_de_civil(int64_t ano, int mes, int dia);
DataHora utc_de_epoch(int64_t epoch);
int64_t epoch_de_utc(const DataHora& d);
bool data_valida(int64_t ano, int mes, int dia);

// Formats with %Y %m %d %H %M %S (and %%) only; other text copied.
std::string formatar(const DataHora& d, std::string_view formato);
std::string formatar_utc(int64_t epoch, std::string_view formato);
// Local time of an epoch (the machine's time zone).
DataHora local_de_epoch(int64_t epoch);
std::string formatar_local(int64_t epoch, std::string_view formato);

// Wall clock.
int64_t agora_epoch();
double agora_segundos();   // with fraction
int64_t agora_ms();

}  // namespace davu
