#pragma once
// The checks of a run's parameters, on plain values, shared by the process form and the
// command line so that both refuse with the same texts, in the same order.
#include "process/ProcessExport.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include <QString>

namespace data {
class TDataSet;
}

namespace parametros {

// The parameter a refusal of ValidarRango or Validar is about, for the form to put the
// focus on its control.
enum class Campo { FechaInicial, Cabecera, Carpeta, Movimientos };

class PROCESS_EXPORT ECampo : public rtl::EGeneralError
{
public:
    ECampo(Campo pCampo, const QString& mensaje) : rtl::EGeneralError(mensaje), campo(pCampo) {}
    Campo campo;
};

// A date of the query step in the system's short date format. An empty text raises
// EGeneralError(mensajeVacio) (a text of blanks is not empty); a text that is not a date
// raises EConvertError with "Formato o fecha no válida por favor verifique," before the
// conversion's own message.
PROCESS_EXPORT rtl::TDateTime LeerFecha(const QString& texto, const QString& mensajeVacio);
PROCESS_EXPORT extern const char* const kSinFechaInicial;
PROCESS_EXPORT extern const char* const kSinFechaFinal;

// A range whose start is after its end selects nothing: refused with
// "La fecha inicial es posterior a la fecha final" (ECampo), so it is not taken for an
// empty month.
PROCESS_EXPORT void ValidarRango(rtl::TDateTime desde, rtl::TDateTime hasta);

// Fails with the first problem: header text empty once trimmed, folder text empty once
// trimmed, no folder at the untrimmed text (links followed), the date texts given both
// dates and in reverse order (ValidarRango), movements closed or empty; each as ECampo.
PROCESS_EXPORT void Validar(const QString& cabecera, const QString& carpeta, const data::TDataSet& movimientos,
                            const QString& fechaInicial = QString(), const QString& fechaFinal = QString());
// The same with the movements' check given: whether the query found any.
PROCESS_EXPORT void Validar(const QString& cabecera, const QString& carpeta, bool hayMovimientos,
                            const QString& fechaInicial = QString(), const QString& fechaFinal = QString());

} // namespace parametros
