// Query helpers: re-running parameterised datasets, territory names from the server,
// the conditions and ordering of a statement, grid columns, datasets by owner, words.
#include "UGnLibre.h"
#include "host/Application.h"
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"
#include <QRegularExpression>

using namespace rtl;

namespace {

// Equal by the variant rules; values that cannot be compared are not equal.
bool iguales(const Variant& a, const Variant& b)
{
    // A conversion error counts as a difference: reConsultar then runs the query again, and
    // DiviPol takes the server's result as a failure.
    try {
        return a == b;
    } catch (const EConvertError&) {
        return false;
    }
}

// reConsultar treats such a value as a reason to run but does not assign it, so the parameter
// keeps whatever it already holds.
bool vacioONulo(const Variant& v)
{
    return v.isEmpty() || v.isNull();
}

// Assigns a value to a parameter by its declared type, or else by the value's kind.
void asignarParametro(data::TParam& p, const Variant& v)
{
    // The declared type goes first, so a value is converted to what the parameter expects and not
    // to what the caller happened to pass. The types listed here return at once; the second switch
    // decides for the rest by the kind of the value.
    switch (p.DataType()) {
    case data::ftString: p.SetAsString(v.toString()); return;
    case data::ftSmallint: p.SetAsSmallInt(static_cast<qint16>(v.toInt32())); return;
    case data::ftInteger:
    case data::ftWord:
    case data::ftLongWord:
    case data::ftShortint:
    case data::ftByte: p.SetAsInteger(v.toInt32()); return;
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftSingle: p.SetAsFloat(v.toDouble()); return;
    case data::ftDate: p.SetAsDate(v.toDate()); return;
    case data::ftDateTime: p.SetAsDateTime(v.toDate()); return;
    default: break;
    }
    switch (v.type()) {
    case VarType::I2: p.SetAsSmallInt(v.toInt16()); break;
    case VarType::I4:
    case VarType::I1:
    case VarType::UI1:
    case VarType::UI2:
    case VarType::UI4:
    case VarType::UI8: p.SetAsInteger(v.toInt32()); break;
    case VarType::R4:
    case VarType::R8:
    case VarType::Currency: p.SetAsFloat(v.toDouble()); break;
    case VarType::Date: p.SetAsDateTime(v.toDate()); break;
    case VarType::Str: p.SetAsString(v.toString()); break;
    default: p.SetValue(v); break;
    }
}

} // namespace

// ---- Re-running a query -----------------------------------------------------------------

void TDtmGnLibre::reConsultar(data::TDataSet& pQry, const QList<Variant>& pArValores, bool pBoForzar)
{
    data::TParams& params = pQry.Params();
    // A forced call, a closed dataset or an empty list of values runs without comparing, the last
    // because there is nothing to compare.
    bool correr = pBoForzar || !pQry.Active() || pArValores.isEmpty();
    // Values and parameters pair by position and the first difference ends the search. With
    // parameters holding 1 and 5, the values 1 and 5 keep the rows already open, while 1 and 6
    // call for a run at the second comparison.
    for (qsizetype i = 0; !correr && i < pArValores.size(); ++i) {
        const Variant& v = pArValores[i];
        correr = vacioONulo(v) || !iguales(v, params[int(i)].Value());
    }
    if (correr) {
        pQry.Close();
        for (qsizetype i = 0; i < pArValores.size(); ++i)
            if (!vacioONulo(pArValores[i]))
                asignarParametro(params[int(i)], pArValores[i]);
        // Looks at every input parameter, also those past the end of the list. One skipped above
        // as empty passes if an earlier run left a value in it; otherwise the error gives its
        // position counted from 1 and the dataset stays closed.
        for (int i = 0; i < params.Count(); ++i)
            if (params[i].ParamType() == data::ptInput && params[i].IsNull())
                throw EGeneralError(
                    QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2").arg(i + 1).arg(pQry.Name()));
        pQry.Open();
    }
    // Rows that were kept may have the cursor anywhere, so both paths end on the first row.
    if (pQry.Active() && !pQry.IsEmpty())
        pQry.First();
}

void TDtmGnLibre::ReConsultar(data::TClientDataSet& pQry, const QList<Variant>& pArValores)
{
    reConsultar(pQry, pArValores, false);
}

void TDtmGnLibre::ReConsultar(data::TClientDataSet& pQry, const QList<Variant>& pArValores, bool pBoForzar)
{
    reConsultar(pQry, pArValores, pBoForzar);
}

void TDtmGnLibre::ReConsultar(data::TQuery& pQry, const QList<Variant>& pArValores)
{
    reConsultar(pQry, pArValores, false);
}

void TDtmGnLibre::ReConsultar(data::TQuery& pQry, const QList<Variant>& pArValores, bool pBoForzar)
{
    reConsultar(pQry, pArValores, pBoForzar);
}

// ---- Territory names from the server ----------------------------------------------------

void TDtmGnLibre::DiviPol(remote::TDCOMConnection& pDcomCnction, data::TDataSet& pDataSet,
                          const QList<Variant>& pArLlaves, const QStringList& pArCampos)
{
    QList<Variant> llaves;
    llaves.reserve(pArLlaves.size());
    for (const Variant& v : pArLlaves)
        llaves.append(v.isNull() ? Variant(qint32(0)) : v);
    Variant entrada(llaves);
    Variant salida(QList<Variant>{});
    QString error;
    const Variant resultado = pDcomCnction.AppServer().Call(QStringLiteral("DiviPol"), entrada, salida, error);
    if (!iguales(resultado, Variant(qint32(0))))
        throw EGeneralError(error);
    // Answers are matched to fields by position, so pArCampos must follow the order of the
    // server's list. Nothing here calls Edit or Post on the dataset; that stays with the caller.
    for (qsizetype i = 0; i < pArCampos.size(); ++i)
        pDataSet.FieldByName(pArCampos[i])->SetAsString(salida.at(int(i)).toString());
}

// ---- Statement text ----------------------------------------------------------------------

QString TDtmGnLibre::SentenciaWhere(const data::TClientDataSet& pQry)
{
    const QString texto = pQry.CommandText();
    const QString mayusculas = UpperCase(texto);
    const qsizetype donde = mayusculas.indexOf(QLatin1String("WHERE"));
    if (donde < 0)
        return QString();
    const qsizetype grupo = mayusculas.indexOf(QLatin1String("GROUP BY"));
    const qsizetype orden = mayusculas.indexOf(QLatin1String("ORDER BY"));
    qsizetype fin = -1;
    if (grupo >= 0 && (orden < 0 || grupo < orden))
        fin = grupo;
    else if (orden >= 0)
        fin = orden;
    if (fin < 0)
        return texto.mid(donde);
    if (fin < donde)
        return QString();
    // One character before the closing clause is dropped, the blank or line break between them. In
    // "SELECT A FROM T WHERE A = 1 ORDER BY A" WHERE is at 16 and ORDER BY at 28, so 11 characters
    // are taken: "WHERE A = 1".
    return texto.mid(donde, std::max<qsizetype>(0, fin - 1 - donde));
}

void TDtmGnLibre::VerOrden(data::TQuery& pQuery, const QString& pStFiltro)
{
    // Spliced into the statement: only column names or numbers with ASC or DESC.
    static const QRegularExpression ordenValido(
        QStringLiteral(
            "^\\s*(?:[\\p{L}_][\\p{L}\\p{N}_]*(?:\\.[\\p{L}_][\\p{L}\\p{N}_]*)*|\\d+)(?:\\s+(?:ASC|DESC))?\\s*"
            "(?:,\\s*(?:[\\p{L}_][\\p{L}\\p{N}_]*(?:\\.[\\p{L}_][\\p{L}\\p{N}_]*)*|\\d+)(?:\\s+(?:ASC|DESC))?"
            "\\s*)*$"),
        QRegularExpression::CaseInsensitiveOption);
    const bool vacio = Trim(pStFiltro).isEmpty();
    // Checked before the query is closed, so a rejected order leaves it as it was. "2 DESC,
    // nom_pais" passes; "UPPER(nom_pais)" does not, because of the parentheses.
    if (!vacio && !ordenValido.match(pStFiltro).hasMatch())
        throw EGeneralError(QStringLiteral("El orden \"%1\" no es válido: indique columnas por nombre o número, "
                                           "separadas por comas, cada una con ASC o DESC si se quiere")
                                .arg(pStFiltro));
    pQuery.Close();
    const QString texto = pQuery.SQLText();
    const qsizetype orden = UpperCase(texto).indexOf(QLatin1String("ORDER BY"));
    if (orden >= 0) {
        // Everything from the first ORDER BY on is cut, so repeated calls replace the order and do
        // not pile up. The line break before it goes too, or the split would leave an empty last
        // line.
        QString antes = texto.left(orden);
        if (antes.endsWith(QLatin1String("\r\n")))
            antes.chop(2);
        else if (antes.endsWith(QLatin1Char('\n')) || antes.endsWith(QLatin1Char('\r')))
            antes.chop(1);
        pQuery.SQL() = antes.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    }
    if (!vacio)
        pQuery.SQL().append(QStringLiteral(" ORDER BY ") + pStFiltro);
    pQuery.Open();
}

// ---- Grids, datasets and words ----------------------------------------------------------

qint32 TDtmGnLibre::NumeroColumna(TDBGrid& Grilla, const QString& NomCampo)
{
    // Past the last column the column list raises its index error.
    for (qint32 i = 0;; ++i)
        if (Grilla.Columns()[i].FieldName == NomCampo)
            return i;
}

// Looks for the dataset of the same name inside the application-level component that bears the
// owner's name. A dataset with no owner, or whose owner's name has no underscore, is returned as
// it came.
data::TDataSet* TDtmGnLibre::BuscarDataset(data::TDataSet* pDataset)
{
    if (!pDataset)
        return nullptr;
    const QObject* dueno = pDataset->parent();
    const QString nombreDueno = dueno ? dueno->objectName() : QString();
    if (!nombreDueno.contains(QLatin1Char('_')))
        return pDataset;
    QObject* componente = host::Application()->FindComponent(nombreDueno);
    // No application-level component of that name: nothing to look in.
    if (!componente)
        return pDataset;
    // Only direct children are looked at, and the first one with the name decides, letter case
    // aside: a dataset is returned, anything else raises the error.
    for (QObject* hijo : componente->children()) {
        if (hijo->objectName().compare(pDataset->objectName(), Qt::CaseInsensitive) != 0)
            continue;
        if (auto* ds = qobject_cast<data::TDataSet*>(hijo))
            return ds;
        throw EGeneralError(
            QStringLiteral("El componente %1 de %2 no es un conjunto de datos").arg(hijo->objectName(), nombreDueno));
    }
    // The component exists but has no child of that name; callers must allow for null here even
    // when they passed a dataset.
    return nullptr;
}

TArrayPalabras TDtmGnLibre::SepararPalabras(const QString& pStFrase)
{
    TArrayPalabras palabras;
    QString palabra;
    // Blank pieces are dropped, so two spaces in a row give no empty word. Only the space
    // separates: a tab stays inside its word.
    auto agregar = [&] {
        if (!Trim(palabra).isEmpty())
            palabras.append(palabra);
        palabra.clear();
    };
    for (const QChar c : pStFrase) {
        if (c == QLatin1Char(' '))
            agregar();
        else
            palabra.append(c);
    }
    agregar();
    return palabras;
}
