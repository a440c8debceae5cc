// Civil calendar by integer arithmetic (floor division, any year), so dates
// never depend on the C library's range or locale.
#include "comum/datas.h"

#include <chrono>
#include <ctime>

#include "comum/erros.h"
#include "comum/numeros.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace davu {
namespace {

// Counts from 1 March of year 0, so a leap day falls last in its year and month lengths follow one
// formula. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives
// 1970-01-01.
DataHora civil_de_dias(int64_t z) {
    z += 719468;
    const int64_t era = div_piso(z, 146097);
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. On the last day of an era,
    // 146096, they give 145999 / 365 = 399; without the final term it would be 400, a year past
    // the era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    DataHora d{};
    d.dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next civil year.
    d.ano = yoe + era * 400 + (d.mes <= 2 ? 1 : 0);
    return d;
}

void dois(std::string& r, int v) {
    r.push_back(static_cast<char>('0' + (v / 10) % 10));
    r.push_back(static_cast<char>('0' + v % 10));
}

bool bissexto(int64_t ano) { return (mod_piso(ano, 4) == 0 && mod_piso(ano, 100) != 0) || mod_piso(ano, 400) == 0; }

}  // namespace

// Inverse of civil_de_dias, using the same March-based year. Nothing is validated: an excess day
// simply runs on, so 32 January gives the number of 1 February.
int64_t dias_de_civil(int64_t ano, int mes, int dia) {
    const int64_t y = ano - (mes <= 2 ? 1 : 0);
    const int64_t era = div_piso(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mes > 2 ? mes - 3 : mes + 9) + 2) / 5 + dia - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

DataHora utc_de_epoch(int64_t epoch) {
    // Floor division keeps the second of the day in 0..86399 before 1970 too: epoch -1 is day -1,
    // second 86399, hence 1969-12-31 23:59:59.
    DataHora d = civil_de_dias(div_piso(epoch, SEGUNDOS_DIA));
    const int64_t s = mod_piso(epoch, SEGUNDOS_DIA);
    d.hora = static_cast<int>(s / 3600);
    d.minuto = static_cast<int>(s / 60 % 60);
    d.segundo = static_cast<int>(s % 60);
    return d;
}

int64_t epoch_de_utc(const DataHora& d) {
    return dias_de_civil(d.ano, d.mes, d.dia) * SEGUNDOS_DIA + d.hora * 3600 + d.minuto * 60 + d.segundo;
}

bool data_valida(int64_t ano, int mes, int dia) {
    static const int DIAS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must precede the table lookup, which is indexed by mes - 1.
    if (mes < 1 || mes > 12 || dia < 1) return false;
    const int max = DIAS[mes - 1] + (mes == 2 && bissexto(ano) ? 1 : 0);
    return dia <= max;
}

std::string formatar(const DataHora& d, std::string_view formato) {
    std::string r;
    r.reserve(formato.size() + 8);
    for (size_t i = 0; i < formato.size(); ++i) {
        const char c = formato[i];
        // A lone '%' at the end has no letter to read, so it is copied as text.
        if (c != '%' || i + 1 >= formato.size()) {
            r.push_back(c);
            continue;
        }
        const char f = formato[++i];
        switch (f) {
            case 'Y': {
                // The sign is written apart so that zero padding applies to the digits alone: -44
                // becomes "-0044".
                std::string a = std::to_string(d.ano < 0 ? -d.ano : d.ano);
                if (d.ano < 0) r.push_back('-');
                if (a.size() < 4) r.append(4 - a.size(), '0');
                r += a;
                break;
            }
            case 'm': dois(r, d.mes); break;
            case 'd': dois(r, d.dia); break;
            case 'H': dois(r, d.hora); break;
            case 'M': dois(r, d.minuto); break;
            case 'S': dois(r, d.segundo); break;
            case '%': r.push_back('%'); break;
            default:
                // An unknown letter is kept with its '%', so "%j" comes out unchanged.
                r.push_back('%');
                r.push_back(f);
        }
    }
    return r;
}

std::string formatar_utc(int64_t epoch, std::string_view formato) { return formatar(utc_de_epoch(epoch), formato); }

#ifdef _WIN32
namespace {

// The zone's rules of each year where the system has them (Windows 7 on;
// looked up, since Wine lacks it), else the zone's present rules.
bool local_do_sistema(const SYSTEMTIME& utc, SYSTEMTIME& local) {
    using Converter = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*, SYSTEMTIME*);
    // Looked up on the first call and kept for the life of the process; null selects the fallback
    // below.
    static const Converter por_ano = [] {
        const HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
        return k32 ? reinterpret_cast<Converter>(
                         reinterpret_cast<void*>(GetProcAddress(k32, "SystemTimeToTzSpecificLocalTimeEx")))
                   : nullptr;
    }();
    if (por_ano && por_ano(nullptr, &utc, &local)) return true;
    return SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

}  // namespace

// The system's time zone (the C runtime reads only TZ and refuses times
// before 1970).
DataHora local_de_epoch(int64_t epoch) {
    const DataHora u = utc_de_epoch(epoch);
    // SYSTEMTIME covers only these years; the check also keeps the cast to WORD from truncating
    // the year.
    if (u.ano >= 1601 && u.ano <= 30827) {
        const SYSTEMTIME utc{static_cast<WORD>(u.ano), static_cast<WORD>(u.mes), 0, static_cast<WORD>(u.dia),
                             static_cast<WORD>(u.hora), static_cast<WORD>(u.minuto), static_cast<WORD>(u.segundo), 0};
        SYSTEMTIME l{};
        if (local_do_sistema(utc, l))
            return DataHora{l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute, l.wSecond};
    }
    // Outside the system's calendar: the zone's standard offset.
    TIME_ZONE_INFORMATION tz{};
    // Windows biases are minutes to add to local time to reach UTC, hence the subtraction: 180
    // takes off 10800 seconds. If the zone can't be read, the result is UTC.
    const bool conhecido = GetTimeZoneInformation(&tz) != TIME_ZONE_ID_INVALID;
    const int64_t vies = conhecido ? (int64_t{tz.Bias} + tz.StandardBias) * 60 : 0;
    return utc_de_epoch(epoch - vies);
}
#else
DataHora local_de_epoch(int64_t epoch) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    // Casting back detects a time_t too narrow for the epoch, which would otherwise yield a wrong
    // date silently.
    if (static_cast<int64_t>(t) != epoch || localtime_r(&t, &tm) == nullptr)
        throw Falha("timestamp out of range for platform time_t", TipoErro::valor);
    // tm counts years from 1900 and months from 0.
    return DataHora{static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec};
}
#endif

std::string formatar_local(int64_t epoch, std::string_view formato) {
    return formatar(local_de_epoch(epoch), formato);
}

int64_t agora_epoch() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

double agora_segundos() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // At present-day values a double resolves roughly a quarter of a microsecond, so the last
    // nanosecond digits are lost.
    return static_cast<double>(ns) / 1e9;
}

int64_t agora_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace davu
