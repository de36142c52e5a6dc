/*
 * Provides general helpers for dates, rounding, number and time text, stopwatches and free output
 * file names. The date methods build on each other: SumaAFecha adds months and years through
 * EncodeDateC, which pulls the day back into the month, and UltimoDiaDelMes relies on that. The
 * day counts know two calendars, 'A' for real days and 'C' for months of 30 days in a year of 360.
 * These calculations use none of the components made in the constructor, and what Cronometro
 * stores lies in a table outside the instance.
 */
#include "UGnLibre.h"
#include "rtl/Exceptions.h"
#include "rtl/ExclusiveFile.h"
#include "rtl/Paths.h"
#include "rtl/Random.h"
#include "rtl/SysUtils.h"
#include <QSet>
#include <atomic>
#include <cmath>
#include <limits>

using namespace rtl;

// Kept in calendar order, since NombreMes takes month n from index n - 1. The texts are read as
// Latin-1 and must stay within that character set.
const TNombreMes gArNombresMes[12] = {
    {"ENERO", "ENE"},      {"FEBRERO", "FEB"}, {"MARZO", "MAR"},     {"ABRIL", "ABR"},
    {"MAYO", "MAY"},       {"JUNIO", "JUN"},   {"JULIO", "JUL"},     {"AGOSTO", "AGO"},
    {"SEPTIEMBRE", "SEP"}, {"OCTUBRE", "OCT"}, {"NOVIEMBRE", "NOV"}, {"DICIEMBRE", "DIC"},
};

namespace {

// One table for the whole process: every instance of the module reads and starts the
// same stopwatches. Atomic slots keep concurrent use defined without a lock.
std::atomic<double> gCronometros[cInCronometros] = {0.0, 0.0, 0.0, 0.0, 0.0};

// Raises only the ASCII letters a to z, by their fixed distance of 32 ('m', 109, becomes 'M', 77).
// Other characters pass unchanged.
QChar mayuscula(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c;
}

// Day counts are 16-bit: a wider count wraps modulo 2^16, as a 64-bit integer narrowed
// to 16 bits would (fmod keeps huge or odd values defined).
qint16 aDiasDe16Bits(long double dias)
{
    // NaN and the infinities have no usable remainder, so they count as 0 days. Otherwise 70000
    // leaves 4464, while 40000 stays 40000 and reads as -25536 in 16 bits.
    if (!std::isfinite(dias))
        return 0;
    const long double resto = std::fmod(std::trunc(dias), 65536.0L);
    return static_cast<qint16>(static_cast<qint64>(resto));
}

// Truncation toward zero to 64 bits, saturating instead of the undefined conversion.
qint64 truncar64(long double v)
{
    if (std::isnan(v))
        return 0;
    constexpr long double limite = 9223372036854775807.0L;
    // The test includes the limit itself: where long double is no wider than double, the constant
    // rounds up to 2^63, which a qint64 can't hold and the cast below must not receive.
    if (v >= limite)
        return std::numeric_limits<qint64>::max();
    if (v <= -limite)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(v);
}

// 10 raised to a power, rounded to single precision as the rounding rules require.
float escalaSimple(qint16 potencia)
{
    return static_cast<float>(std::pow(10.0L, static_cast<long double>(potencia)));
}

const QString cStErrorUnidad = QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha");

} // namespace

TDtmGnLibre::TDtmGnLibre(QObject* AOwner)
    : QObject(AOwner), CdsRptErrores(new SClientDataSet(this)), QryGnProgr(new SQuery(this)),
      QryGnDlogeCount(new SQuery(this)), QryUpdGnDloge(new SQuery(this)), QryGnDlogeIns(new SQuery(this)),
      QryInsGnDlogeCache(new data::TQuery(this)), DBGnLibre(new SDatabase(this)), QryPais(new SClientDataSet(this)),
      QryDpto(new SClientDataSet(this)), QryMpio(new SClientDataSet(this)), QryLoca(new SClientDataSet(this))
{
    // The initializer list has already created the components when the body runs, so both calls
    // can rely on their pointers.
    setObjectName(QStringLiteral("DtmGnLibre"));
    crearComponentesLog();
    crearComponentesDatos();
}

TDtmGnLibre::~TDtmGnLibre() = default;

// ---- Calendar arithmetic ---------------------------------------------------------------

TDateTime TDtmGnLibre::SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia)
{
    // The extra day goes in before the unit, which matters at a month's end: 31 December plus 1
    // month is 31 January, but with the adjustment the sum starts at 1 January and gives 1
    // February.
    if (pBoAjusteUnDia)
        pTDFecha += 1;
    quint16 y, m, d;
    switch (mayuscula(pChUnidad).unicode()) {
    // Days and weeks are added to the date's serial number and keep its time of day. Months and
    // years go through DecodeDate and EncodeDateC, so only the date part comes back.
    case 'D': return pTDFecha + pSmCantidad;
    case 'S': return pTDFecha + 7 * pSmCantidad;
    case 'M':
        DecodeDate(pTDFecha, y, m, d);
        return EncodeDateC(static_cast<qint16>(y), static_cast<qint16>(m + pSmCantidad), static_cast<qint16>(d));
    case 'A':
    case 'Y':
        DecodeDate(pTDFecha, y, m, d);
        return EncodeDateC(static_cast<qint16>(y + pSmCantidad), static_cast<qint16>(m), static_cast<qint16>(d));
    default: throw EGeneralError(cStErrorUnidad);
    }
}

TDateTime TDtmGnLibre::SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                                        QChar pChTipoCalen)
{
    // The correction applies only to days in the 'C' calendar. The unit may be in either case, but
    // the calendar letter must be a capital.
    if (mayuscula(pChUnidad) != QLatin1Char('D') || pChTipoCalen != QLatin1Char('C'))
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
    const TDateTime inicio = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    const TDateTime fin = inicio + pSmCantidad;
    // Only the span before the extra days counts; a negative amount gives none.
    int treintaiunos = 0;
    // Both ends are examined. From 20 January, 15 days end on 4 February and pass one 31st, so the
    // result is 5 February, as with months of 30 days.
    for (TDateTime dia = inicio; dia <= fin; dia += 1) {
        if (Day(dia) == 31)
            ++treintaiunos;
    }
    return inicio + pSmCantidad + treintaiunos;
}

TDateTime TDtmGnLibre::EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia)
{
    int ano = pSmAno;
    int mes = pSmMes;
    int dia = pSmDia;
    // Months outside 1 to 12 are carried into the year: month -2 of 2024 becomes month 10 of 2023,
    // and month 14 becomes month 2 of 2025. Month 0 is December of the year before.
    while (mes < 1) {
        mes += 12;
        --ano;
    }
    while (mes > 12) {
        mes -= 12;
        ++ano;
    }
    // A day from 29 to 31 that the month lacks is pulled back to its last day, so 31 January plus
    // one month lands at the end of February. Other days, such as 0 or 32, reach EncodeDate as
    // they are.
    if (mes == 2) {
        if (dia >= 29 && dia <= 31)
            dia = EsBisiesto(static_cast<quint16>(ano)) ? 29 : 28;
    } else if ((mes == 4 || mes == 6 || mes == 9 || mes == 11) && dia == 31) {
        dia = 30;
    }
    return EncodeDate(ano, mes, dia);
}

qint16 TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString& pStTipoDeCalentario)
{
    if (pStTipoDeCalentario.isEmpty())
        return 0;
    const QChar tipo = pStTipoDeCalentario.at(0);
    if (tipo == QLatin1Char('A')) {
        // Both ends count and the order of the dates doesn't matter: equal dates give 1, and dates
        // 5 days apart give 6 either way round.
        const long double dias = std::fabs(static_cast<long double>(pDTFechaFin) - pDTFechaIni);
        return aDiasDe16Bits(std::trunc(dias) + 1);
    }
    if (tipo != QLatin1Char('C'))
        return 0;
    quint16 y1, m1, d1, y2, m2, d2;
    DecodeDate(pDTFechaIni, y1, m1, d1);
    DecodeDate(pDTFechaFin, y2, m2, d2);
    // True for a period from the last day of one February to the day before the last of another,
    // such as 29 February 2020 to 27 February 2021. Moving the end on a day makes both days 30,
    // and the difference is already 360, so no 1 is added for the end day. A time of day in either
    // date makes the comparison fail.
    const bool especial = m1 == 2 && m2 == 2 && pDTFechaIni == UltimoDiaDelMes(pDTFechaIni) &&
                          pDTFechaFin + 1 == UltimoDiaDelMes(pDTFechaFin);
    if (especial) {
        ++d2;
        ValidarLimFecCalCom(y1, m1, d1);
        ValidarLimFecCalCom(y2, m2, d2);
        return static_cast<qint16>((y2 - y1) * 360 + (m2 - m1) * 30 + (d2 - d1));
    }
    // A start in February keeps its real day, while an end on its last day counts as 30: 1 to 28
    // February 2021 gives 30 - 1 + 1 = 30. From 15 January to 31 March the count is 60 + 15 + 1 =
    // 76.
    if (m1 != 2)
        ValidarLimFecCalCom(y1, m1, d1);
    ValidarLimFecCalCom(y2, m2, d2);
    return static_cast<qint16>((y2 - y1) * 360 + (m2 - m1) * 30 + (d2 - d1) + 1);
}

qint16 TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString& pStTipoDeCalentario)
{
    if (pStTipoDeCalentario.isEmpty())
        return 0;
    const QChar tipo = pStTipoDeCalentario.at(0);
    // The sign is kept here, unlike in DiasEntre: an end 5 days before the start gives -4, where
    // DiasEntre gives 6.
    if (tipo == QLatin1Char('A'))
        return aDiasDe16Bits(static_cast<long double>(pDTFechaFin) - pDTFechaIni + 1);
    if (tipo != QLatin1Char('C'))
        return 0;
    quint16 y1, m1, d1, y2, m2, d2;
    DecodeDate(pDTFechaIni, y1, m1, d1);
    DecodeDate(pDTFechaFin, y2, m2, d2);
    const bool especial = m1 == 2 && m2 == 2 && pDTFechaIni == UltimoDiaDelMes(pDTFechaIni) &&
                          pDTFechaFin + 1 == UltimoDiaDelMes(pDTFechaFin);
    if (especial)
        ++d2;
    // The start is only lowered from 31 to 30. The last day of February isn't stretched to 30, as
    // it is for the end.
    ValidarLimFecCalComInic(y1, m1, d1);
    ValidarLimFecCalCom(y2, m2, d2);
    const int dias = (y2 - y1) * 360 + (m2 - m1) * 30 + (d2 - d1);
    return static_cast<qint16>(especial ? dias : dias + 1);
}

// Fits a date to months of 30 days by changing the day in place: a 31st becomes 30, and so does
// the last day of February, while 28 February of a leap year stays 28. The outcome may be no real
// date (30 February), so use it for subtraction and never pass it to EncodeDate.
void TDtmGnLibre::ValidarLimFecCalCom(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay)
{
    if (pWoMonth == 2) {
        const bool bisiesto = EsBisiesto(pWoYear);
        if ((bisiesto && pWoDay == 29) || (!bisiesto && pWoDay == 28))
            pWoDay = 30;
    } else if (pWoDay == 31) {
        pWoDay = 30;
    }
}

void TDtmGnLibre::ValidarLimFecCalComInic(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay)
{
    Q_UNUSED(pWoYear);
    Q_UNUSED(pWoMonth);
    if (pWoDay == 31)
        pWoDay = 30;
}

quint16 TDtmGnLibre::Year(TDateTime pTDFecha)
{
    quint16 y, m, d;
    DecodeDate(pTDFecha, y, m, d);
    return y;
}

quint16 TDtmGnLibre::Month(TDateTime pTDFecha)
{
    quint16 y, m, d;
    DecodeDate(pTDFecha, y, m, d);
    return m;
}

quint16 TDtmGnLibre::Day(TDateTime pTDFecha)
{
    quint16 y, m, d;
    DecodeDate(pTDFecha, y, m, d);
    return d;
}

TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha)
{
    return EncodeDate(Year(pDTFecha), 1, 1);
}

TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha)
{
    return EncodeDate(Year(pDTFecha), 12, 31);
}

TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha)
{
    quint16 y, m, d;
    DecodeDate(pDTFecha, y, m, d);
    return EncodeDate(y, m, 1);
}

// Goes to the first of the next month and steps back one day. The clamping in EncodeDateC keeps
// the step from skipping a month: 31 January leads to the end of February, then 1 February, then
// 31 January.
TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha)
{
    return PrimerDiaDelMes(SumaAFecha(1, QLatin1Char('M'), pDTFecha, false)) - 1;
}

bool TDtmGnLibre::EsBisiesto(quint16 Year)
{
    return Year % 4 == 0;
}

// ---- Rounding and number formatting ---------------------------------------------------

long double TDtmGnLibre::RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez)
{
    // The power names the unit to round to: with 2, 1250 becomes 12.5 hundreds, then 13, then
    // 1300. With 0 the unit is 1.
    const long double escala = escalaSimple(pSmPotenciaDiez);
    const long double cociente = pExNumero / escala;
    const long double entero = std::trunc(cociente);
    const long double redondeado = (cociente - entero >= 0.5L) ? entero + 1 : entero;
    return escala * redondeado;
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo)
{
    // The divisor is the unit to round to, so zero is refused before dividing. With 50, 1210 has
    // the quotient 24.2: trNormal and trPorAbajo give 1200, trPorArriba 1250. An exact multiple
    // has no fraction and skips the switch, so trPorArriba leaves 1200 alone.
    if (pNumeroDeRedondeo == 0)
        throw EZeroDivide(QStringLiteral("División de punto flotante por cero"));
    const double cociente = static_cast<double>(pNumeroARedondear / pNumeroDeRedondeo);
    const double entero = std::trunc(cociente);
    const double fraccion = cociente - entero;
    double redondeado = cociente;
    if (fraccion > 0) {
        switch (pTipoRedondeo) {
        case trNormal: redondeado = fraccion >= 0.5 ? entero + 1 : entero; break;
        case trPorArriba: redondeado = entero + 1; break;
        case trPorAbajo: redondeado = entero; break;
        }
    }
    return static_cast<long double>(pNumeroDeRedondeo) * static_cast<long double>(redondeado);
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero)
{
    const long double t = std::trunc(pExNumero);
    const long double h = (pExNumero - t) * 100.0L;
    // The thousandth is taken from a double: 0.45 of a cent must read as 4.5 and round
    // to the even 4, so the product stays in double precision too.
    const double fraccionH = static_cast<double>(h - std::trunc(h));
    // In the default rounding mode, 1.2347 has 0.47 of a cent, which becomes 5 and lifts the
    // amount to 1.24, while 1.234 becomes 4 and ends as 1.23.
    const double milesima = std::nearbyint(fraccionH * 10.0);
    long double importe = pExNumero;
    if (milesima >= 5)
        importe = t + (std::trunc(h) + 1) / 100.0L;
    const long double y = importe * 100.0L;
    const long double enteroY = std::trunc(y);
    // An amount already raised to a whole cent may scale to just under it, say 123.9999 for 124.
    // Truncating the doubled fraction restores that cent, while a fraction below one half adds
    // nothing.
    return (enteroY + std::trunc((y - enteroY) * 2)) / 100.0L;
}

long double TDtmGnLibre::FormatearFloat(const QString& pStFormato, long double pExNumero)
{
    return StrToFloat(FormatFloat(pStFormato, pExNumero));
}

bool TDtmGnLibre::EsNumero(const Variant& pVrNumero)
{
    try {
        (void)pVrNumero.toDouble();
        return true;
    } catch (...) {
        return false;
    }
}

// Only a conversion error means false here and other exceptions leave, whereas EsNumero turns
// every exception into false.
bool TDtmGnLibre::EsFecha(const Variant& pVrFecha)
{
    try {
        (void)pVrFecha.asType(VarType::Date);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

QString TDtmGnLibre::FormatFloatDef(const QString& Format, const Variant& Value, long double Default)
{
    long double numero = Default;
    if (EsNumero(Value)) {
        try {
            numero = Value.toExtended();
        } catch (const Exception&) {
            // Never fails on a bad value: the default stands.
        }
    }
    return FormatFloat(Format, numero);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot)
{
    QString texto = FloatToStr(PExValFlot);
    const qsizetype coma = texto.indexOf(QLatin1Char(','));
    if (coma >= 0)
        texto[coma] = QLatin1Char('.');
    return texto;
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString& pStSeparador, qint16 pSmDecimales)
{
    // The sign is set aside and put back at the end, because -0.05 has the whole part 0, which
    // would lose it.
    const bool negativo = pExNumero < 0;
    const long double importe = std::fabs(pExNumero);
    long double entero = std::trunc(importe);
    const long double escalado = (importe - entero) * static_cast<long double>(escalaSimple(pSmDecimales));
    QString decimales = FormatFloat(QStringLiteral("0"), escalado);
    // A fraction that rounds up to a whole unit belongs to the whole part.
    if (pSmDecimales > 0 && decimales.size() > pSmDecimales) {
        // For 12.999 with 2 decimals the scaled fraction 99.9 is written "100", one digit too
        // many: the whole part becomes 13 and the emptied decimals are padded to "00".
        entero += 1;
        decimales.clear();
    }
    // Zeros are added on the left, since 12.05 scales to 5 and must read as "05".
    decimales = CorregirLongitud(pSmDecimales, decimales, QLatin1Char('D'), QLatin1Char('0'), QLatin1Char('D'));
    const QString texto = FormatFloat(QStringLiteral("0"), entero) + pStSeparador + decimales;
    return negativo ? QLatin1Char('-') + texto : texto;
}

// Cuts or pads a text to an exact length. Truncation 'D' drops characters from the right and 'I'
// from the left; justification 'D' pads on the left and 'I' on the right, so "42" to length 5 with
// '0' and 'D' is "00042". A negative length, or another letter where one is needed, gives an empty
// text.
QString TDtmGnLibre::CorregirLongitud(qint16 pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                                      QChar pChRelleno, QChar pChJustificacion)
{
    if (pSmLongitud < 0)
        return QString();
    const qsizetype largo = pStCadena.size();
    if (largo == pSmLongitud)
        return pStCadena;
    if (largo > pSmLongitud) {
        if (pChTruncamiento == QLatin1Char('D'))
            return pStCadena.left(pSmLongitud);
        if (pChTruncamiento == QLatin1Char('I'))
            return pStCadena.right(pSmLongitud);
        return QString();
    }
    const QString relleno(pSmLongitud - largo, pChRelleno);
    if (pChJustificacion == QLatin1Char('D'))
        return relleno + pStCadena;
    if (pChJustificacion == QLatin1Char('I'))
        return pStCadena + relleno;
    return QString();
}

// ---- Time measurement and text formatting ---------------------------------------------

QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina)
{
    constexpr qint64 msDia = 86400000;
    // Works in whole milliseconds and takes each unit from what the larger one left: 1.5 days is
    // 129600000 ms, written "1D:12H:0M:0S." without padding.
    const qint64 total = truncar64((static_cast<long double>(pDtHorFina) - static_cast<long double>(pDtHorInic)) *
                                   msDia);
    const qint64 dias = total / msDia;
    qint64 resto = total - dias * msDia;
    const qint64 horas = resto / 3600000;
    resto -= horas * 3600000;
    const qint64 minutos = resto / 60000;
    resto -= minutos * 60000;
    const qint64 segundos = resto / 1000;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(dias).arg(horas).arg(minutos).arg(segundos);
}

TDateTime TDtmGnLibre::Cronometro(quint8 pByCronometro, QChar pChAccion)
{
    if (pChAccion != QLatin1Char('I') && pChAccion != QLatin1Char('R'))
        throw EGeneralError(QStringLiteral("Accion inválida para la función Cronometro"));
    if (pByCronometro < 1 || pByCronometro > cInCronometros)
        throw EGeneralError(QStringLiteral("Cronómetro %1 inválido para la función Cronometro: los cronómetros "
                                           "van del 1 al %2")
                                .arg(pByCronometro)
                                .arg(cInCronometros));
    std::atomic<double>& ranura = gCronometros[pByCronometro - 1];
    const TDateTime ahora = Now();
    if (pChAccion == QLatin1Char('I')) {
        ranura.store(ahora);
        return ahora;
    }
    // Reading leaves the start in place, so it can be repeated. The result is a span in days (0.5
    // is 12 hours); a stopwatch never started holds 0 and yields the current date and time.
    return ahora - ranura.load();
}

void TDtmGnLibre::IniciarCronometro(quint8 pByCronometro)
{
    Cronometro(pByCronometro, QLatin1Char('I'));
}

TDateTime TDtmGnLibre::GetTiempoCronometro(quint8 pByCronometro)
{
    return Cronometro(pByCronometro, QLatin1Char('R'));
}

TDateTime TDtmGnLibre::SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo)
{
    quint16 h, m, s, ms;
    DecodeTime(pTDTiempo, h, m, s, ms);
    qint64 total = qint64(h) * 3600000 + qint64(m) * 60000 + qint64(s) * 1000 + ms;
    switch (mayuscula(pChUnidad).unicode()) {
    case 'H': total += qint64(pSmCantidad) * 3600000; break;
    case 'M': total += qint64(pSmCantidad) * 60000; break;
    case 'S': total += qint64(pSmCantidad) * 1000; break;
    case 'L': total += pSmCantidad; break;
    // Unlike in SumaAFecha, an unknown unit raises nothing and leaves the time as it was.
    default: break;
    }
    // Carried like a clock (a negative amount borrows); hours are not carried into
    // days, so the time construction rejects 24:00 and later, and anything before 00:00.
    qint64 horas = total / 3600000;
    qint64 resto = total % 3600000;
    // Division truncates toward zero, so 00:10 less 20 minutes gives hour 0 with -600000 ms left.
    // Borrowing makes it hour -1 and minute 50, so the time is refused for its hour.
    if (resto < 0) {
        resto += 3600000;
        --horas;
    }
    return EncodeTime(static_cast<int>(horas), static_cast<int>(resto / 60000), static_cast<int>(resto / 1000 % 60),
                      static_cast<int>(resto % 1000));
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString& pStFormato)
{
    // Lowering the mask makes its letters work in either case; literal text within it is lowered
    // too.
    return FormatDateTime(LowerCase(pStFormato), pTDFecha);
}

QString TDtmGnLibre::NombreMes(qint16 pSmMes, QChar pChTipo)
{
    if (pSmMes < 1 || pSmMes > 12)
        return QString();
    const TNombreMes& mes = gArNombresMes[pSmMes - 1];
    return QString::fromLatin1(pChTipo == QLatin1Char('C') ? mes.Completo : mes.Abreviado);
}

TArrayVar TDtmGnLibre::IntersecRangNum(const Variant& pVrRango1Izq, const Variant& pVrRango1Der,
                                       const Variant& pVrRango2Izq, const Variant& pVrRango2Der)
{
    // The overlap runs from the larger left end to the smaller right end: 1-10 and 5-20 give 5-10.
    // Ranges that only touch share one value, while 1-3 and 5-9 give 5 > 3 and so two nulls.
    const Variant izquierda = pVrRango1Izq > pVrRango2Izq ? pVrRango1Izq : pVrRango2Izq;
    const Variant derecha = pVrRango1Der < pVrRango2Der ? pVrRango1Der : pVrRango2Der;
    if (izquierda <= derecha)
        return {izquierda, derecha};
    return {Variant::Null(), Variant::Null()};
}

// ---- Output file names ----------------------------------------------------------------

QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist)
{
    const QString carpeta = ExtractFilePath(pStFileName);
    const QString base = ExtractBaseName(pStFileName);
    const QString extension = ExtractFileExt(pStFileName);
    auto candidato = [&](qint32 n) {
        // One arg call replaces all four markers together, so a percent sign in the folder or name
        // isn't taken for a marker. Numbers past 999 simply grow wider.
        return QStringLiteral("%1%2_%3%4")
            .arg(carpeta, base, QString::number(n).rightJustified(3, QLatin1Char('0')), extension);
    };
    qint32 n = 1;
    QString nombre = candidato(n);
    if (!FileExists(nombre))
        return nombre;
    for (;;) {
        // Reached only for a name that exists. With pBoUseExist the first such file not in use is
        // chosen again; otherwise the search goes on to the first number without a file. Nothing
        // is created here, so the name isn't reserved.
        if (pBoUseExist && !ArchivoenUso(nombre))
            return nombre;
        // The counter is 16-bit: past its top there is no numbered name left.
        if (++n > std::numeric_limits<qint16>::max())
            throw EGeneralError(
                QStringLiteral("No hay un nombre de archivo libre para \"%1\": las secuencias del 001 al %2 existen")
                    .arg(pStFileName)
                    .arg(std::numeric_limits<qint16>::max()));
        nombre = candidato(n);
        if (!FileExists(nombre))
            return nombre;
    }
}

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                          QString& pStArchivoError)
{
    constexpr int cInSufijos = 100;
    auto candidato = [&](int r) {
        return pStFileName + QString::number(r).rightJustified(3, QLatin1Char('0')) + QLatin1Char('.') + pStFileExt;
    };
    Randomize();
    int r = Random(cInSufijos);
    // Suffixes already found busy are not tried again, so the search ends after at most
    // one test of each of the hundred names.
    QSet<int> probados;
    for (;;) {
        const QString nombre = candidato(r);
        // An existing file is acceptable if it can be opened for writing, so the caller may
        // receive the name of a file with content. The output parameter is set only here and keeps
        // its value when the search raises.
        if (!FileExists(nombre) || ExclusiveFile::canOpen(nombre, ExclusiveFile::Write)) {
            pStArchivoError = nombre;
            return;
        }
        probados.insert(r);
        if (probados.size() >= cInSufijos)
            throw EGeneralError(QStringLiteral("No hay un nombre de archivo libre para \"%1\": los %2 nombres del "
                                               "000 al 099 existen y están en uso")
                                    .arg(pStFileName + QStringLiteral("###.") + pStFileExt)
                                    .arg(cInSufijos));
        r = Random(cInSufijos);
        // Steps from a suffix already tried to the next untried one, going from 99 back to 0. It
        // ends because the check above guarantees that at least one is left.
        while (probados.contains(r))
            r = (r + 1) % cInSufijos;
    }
}

bool TDtmGnLibre::ArchivoenUso(const QString& pStFileName)
{
    // A missing file counts as not in use, without trying to open it.
    if (!FileExists(pStFileName))
        return false;
    return !ExclusiveFile::canOpen(pStFileName, ExclusiveFile::ReadWrite);
}
