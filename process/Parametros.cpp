/*
 * Turns date texts into dates and checks the parameters of a run, throwing at the first one that
 * fails. The dataset form of Validar reduces the movements to a yes or no and hands over to the
 * other form, which holds the checks. An ECampo names the parameter at fault; the errors of
 * LeerFecha carry only text, so its caller must know which control it was reading.
 */
#include "process/Parametros.h"
#include "data/DataSet.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QFileInfo>

namespace parametros {

const char* const kSinFechaInicial = "Por favor seleccione la fecha inicial de proceso";
const char* const kSinFechaFinal = "Por favor seleccione la fecha final de proceso";

rtl::TDateTime LeerFecha(const QString& texto, const QString& mensajeVacio)
{
    if (texto.isEmpty())
        throw rtl::EGeneralError(mensajeVacio);
    try {
        return rtl::StrToDate(texto);
    } catch (const rtl::EConvertError& e) {
        throw rtl::EConvertError(QStringLiteral("Formato o fecha no válida por favor verifique,") + e.message());
    }
}

void ValidarRango(rtl::TDateTime desde, rtl::TDateTime hasta)
{
    // Equal dates pass, so a range of a single day is valid.
    if (desde > hasta)
        throw ECampo(Campo::FechaInicial, QStringLiteral("La fecha inicial es posterior a la fecha final"));
}

void Validar(const QString& cabecera, const QString& carpeta, const data::TDataSet& movimientos,
             const QString& fechaInicial, const QString& fechaFinal)
{
    // IsEmpty is asked only of an open dataset; a closed one counts as having no movements.
    Validar(cabecera, carpeta, movimientos.Active() && !movimientos.IsEmpty(), fechaInicial, fechaFinal);
}

void Validar(const QString& cabecera, const QString& carpeta, bool hayMovimientos, const QString& fechaInicial,
             const QString& fechaFinal)
{
    if (rtl::Trim(cabecera).isEmpty())
        throw ECampo(Campo::Cabecera, QStringLiteral("El campo de texto cabecera es obligatorio"));
    if (rtl::Trim(carpeta).isEmpty())
        throw ECampo(Campo::Carpeta, QStringLiteral("El campo de directorio final se encuentra vacío"));
    if (!QFileInfo(carpeta).isDir())
        throw ECampo(Campo::Carpeta, QStringLiteral("El directorio final no existe por favor verifique"));
    // Edits that no query accepted: the order is what keeps the preview closed.
    if (!fechaInicial.isEmpty() && !fechaFinal.isEmpty()) {
        try {
            // A text that is not a date is passed over here and the movements check decides. The
            // ECampo of a reversed range is not caught and reaches the caller.
            ValidarRango(rtl::StrToDate(fechaInicial), rtl::StrToDate(fechaFinal));
        } catch (const rtl::EConvertError&) {
        }
    }
    if (!hayMovimientos)
        throw ECampo(Campo::Movimientos, QStringLiteral("Por favor seleccione un conjunto de datos a procesar..."));
}

} // namespace parametros
