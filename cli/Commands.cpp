#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Session.h"
#include "process/DNmItzor.h"
#include "process/Parametros.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QRegularExpression>
#include <cstdio>

namespace cli {

namespace {

// A date of the command line: ISO yyyy-mm-dd, else what the form takes (the system's
// short date format), with the form's messages.
rtl::TDateTime leerFecha(const QString& text, const char* mensajeVacio)
{
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return parametros::LeerFecha(text, QString::fromUtf8(mensajeVacio));
    rtl::TDateTime out = 0;
    if (!rtl::TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), out))
        throw rtl::EConvertError(QStringLiteral("Formato o fecha no válida por favor verifique,") +
                                 QStringLiteral("'%1' no es una fecha válida").arg(text));
    return out;
}

// Any refusal of the parameters (the form's messages) leaves with exit code 5.
template <typename F>
auto parametro(F&& f)
{
    try {
        return f();
    } catch (const ExitError&) {
        throw;
    } catch (const rtl::Exception& e) {
        throw ExitError(kRefused, e.message());
    }
}

// The query step of the form, on the command line's values: the dates and the types
// are checked (and the statement rebuilt) before anything reaches the server.
struct Movimientos
{
    TDtmNmItzor dtm;
    rtl::TDateTime desde = 0, hasta = 0;

    explicit Movimientos(const Options& o)
    {
        parametro([&] {
            desde = leerFecha(o.from, parametros::kSinFechaInicial);
            hasta = leerFecha(o.to, parametros::kSinFechaFinal);
            dtm.CambiarSQL(o.nomina, o.segSocial, o.parafiscal, o.provisiones);
            return 0;
        });
    }

    // Opens the movements on the session's connection, as the query button does.
    void Abrir(remote::TDCOMConnection& conexion)
    {
        SClientDataSet* cds = dtm.CdsNmItzor;
        cds->SetRemoteServer(&conexion);
        cds->ParamByName(QStringLiteral("PDTFEC_INIC")).SetAsDateTime(desde);
        cds->ParamByName(QStringLiteral("PDTFEC_FINA")).SetAsDateTime(hasta);
        cds->Open();
    }
};

// One value as the interface file writes it: dates yyyy-mm-dd, amounts with two
// decimals, fixed texts right-trimmed.
QString texto(const data::TField& f)
{
    if (f.IsNull())
        return QString();
    switch (f.DataType()) {
    case data::ftDate:
    case data::ftDateTime: return rtl::toQDate(f.AsDateTime()).toString(QStringLiteral("yyyy-MM-dd"));
    case data::ftFloat:
    case data::ftCurrency: return QString::number(f.AsFloat(), 'f', 2);
    default: {
        QString s = f.AsString();
        while (!s.isEmpty() && s.back().isSpace())
            s.chop(1);
        return s;
    }
    }
}

QString csvCampo(const QString& s)
{
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    return QLatin1Char('"') + QString(s).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

void imprimir(data::TDataSet& ds, bool csv)
{
    QList<QStringList> filas;
    QStringList cabecera;
    for (int c = 0; c < ds.FieldCount(); ++c)
        cabecera << ds.Fields(c)->FieldName();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList fila;
        for (int c = 0; c < ds.FieldCount(); ++c)
            fila << texto(*ds.Fields(c));
        filas << fila;
    }
    if (csv) {
        for (const QStringList& fila : QList<QStringList>{cabecera} + filas) {
            QStringList campos;
            for (const QString& s : fila)
                campos << csvCampo(s);
            std::printf("%s\r\n", campos.join(QLatin1Char(',')).toUtf8().constData());
        }
        return;
    }
    QList<int> ancho;
    for (const QString& s : cabecera)
        ancho << int(s.size());
    for (const QStringList& fila : filas)
        for (int c = 0; c < fila.size(); ++c)
            ancho[c] = qMax(ancho[c], int(fila[c].size()));
    auto linea = [&](const QStringList& fila) {
        QString out;
        for (int c = 0; c < fila.size(); ++c) {
            const data::TFieldType t = ds.Fields(c)->DataType();
            const bool numero = t != data::ftString && t != data::ftFixedChar && t != data::ftMemo;
            out += numero ? fila[c].rightJustified(ancho[c]) : fila[c].leftJustified(ancho[c]);
            if (c + 1 < fila.size())
                out += QStringLiteral("  ");
        }
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        std::printf("%s\n", out.toUtf8().constData());
    };
    linea(cabecera);
    for (const QStringList& fila : filas)
        linea(fila);
}

} // namespace

int Preview(const Options& o)
{
    Movimientos movimientos(o);
    hostapp::THostSession session;
    IniciarSesion(session, o);
    movimientos.Abrir(session.Conexion());
    SClientDataSet& cds = *movimientos.dtm.CdsNmItzor;
    imprimir(cds, o.csv);
    std::fflush(stdout);
    std::fprintf(stderr, "Nro. Registros ( %d)\n", cds.RecordCount());
    return kOk;
}

int Run(const Options& o)
{
    hostapp::THostSession session;
    IniciarSesion(session, o);
    return kOk;
}

int Report(const Options& o)
{
    hostapp::THostSession session;
    IniciarSesion(session, o);
    return kOk;
}

} // namespace cli
