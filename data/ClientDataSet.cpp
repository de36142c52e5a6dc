/*
 * Fills a data set from a remote provider or from an XML data packet, and writes its contents back
 * as such a packet. Opening sends the statement and parameters to the server, which delivers
 * fields and then rows to ProviderLoad, and a final commit hands them over. Packets are parsed
 * completely into local lists before ReplaceData runs, so an invalid one is found while the
 * present data is still in place. Writing and reading share the table kPacketTypes and the pair
 * formatValue and parseValue, which must be kept in step for a packet to read back as it was
 * written.
 */
#include "data/ClientDataSet.h"
#include "rtl/DateTime.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <functional>

namespace data {

namespace {
// The packet of rowCount rows, each read by rowAt when it is written.
QString writePacket(const QList<TFieldDef>& fields, qsizetype rowCount,
                    const std::function<QList<rtl::Variant>(qsizetype)>& rowAt);
} // namespace

TClientDataSet::TClientDataSet(QObject* parent) : TDataSet(parent) {}

TClientDataSet::~TClientDataSet() = default;

// Every line gets a CR LF, the last one included, so "SELECT 1" becomes that text followed by a
// line break.
QString TClientDataSet::SQLText() const
{
    QString out;
    for (const QString& line : m_sql)
        out += line + QStringLiteral("\r\n");
    return out;
}

// A command text takes precedence; the SQL lines count only when it is empty.
QString TClientDataSet::StatementText() const
{
    return m_commandText.isEmpty() ? SQLText() : m_commandText;
}

// Parameters keep their order and carry the provider's name for their type. A null one is sent as
// an explicit Null instead of its Value().
QList<ProviderParam> TClientDataSet::ProviderParams()
{
    QList<ProviderParam> params;
    const TParams& ps = Params();
    for (int i = 0; i < ps.Count(); ++i) {
        const TParam& p = ps[i];
        params.append({p.Name(), FieldTypeToProviderName(p.DataType()), p.IsNull() ? rtl::Variant::Null() : p.Value()});
    }
    return params;
}

// A name of blanks counts as missing. Callers dereference m_remoteServer straight afterwards, so
// this check has to come first.
void TClientDataSet::checkProvider() const
{
    if (!m_remoteServer || m_providerName.trimmed().isEmpty())
        Fail(QStringLiteral("Falta el proveedor de datos o el paquete de datos"));
}

// The provider's reply converted and packed row by row as it is read, so that it is
// never held whole as variants.
class TClientDataSet::ProviderLoad : public IProviderRowSink
{
public:
    explicit ProviderLoad(TClientDataSet& dataSet) : m_dataSet(dataSet) {}

    // Has to arrive before any Row, since it creates the pending load that rows are appended to.
    // Each provider type name is translated here, and an unknown one fails the open before a row
    // is taken.
    void Fields(const QList<ProviderField>& fields) override
    {
        QList<TFieldDef> defs;
        for (const ProviderField& f : fields) {
            const TFieldType t = FieldTypeFromProviderName(f.dataType);
            if (t == ftUnknown)
                m_dataSet.Fail(QStringLiteral("El proveedor '%1' envió el campo '%2' de tipo desconocido '%3'")
                                   .arg(m_dataSet.m_providerName, f.name, f.dataType));
            defs.append(TFieldDef(f.name, t, f.size));
        }
        m_load = m_dataSet.BeginLoad(defs);
        m_begun = true;
    }
    void Row(const ProviderValue* values, qsizetype count) override { m_load.AppendRow(values, count); }

    // To be called once, after the provider has delivered everything, because it moves m_load
    // away. If no fields were announced, a load with an empty field list is begun so that there is
    // something to commit.
    void Commit()
    {
        if (!m_begun)
            Fields({});
        m_dataSet.CommitLoad(std::move(m_load));
    }

private:
    TClientDataSet& m_dataSet;
    PendingLoad m_load;
    bool m_begun = false;
};

// If the provider raises halfway, Commit is not reached and the rows received so far go away with
// the local `load`.
void TClientDataSet::DoOpen()
{
    checkProvider();
    ProviderLoad load(*this);
    m_remoteServer->OpenProviderRows(m_providerName, StatementText(), ProviderParams(), load);
    load.Commit();
}

// Puts the question to the server with the same statement and parameters that DoOpen would send,
// without loading anything into this data set.
bool TClientDataSet::ProviderHasRows()
{
    checkProvider();
    return m_remoteServer->ProviderHasRows(m_providerName, StatementText(), ProviderParams());
}

void TClientDataSet::CreateDataSet()
{
    if (FieldDefs().Count() == 0)
        Fail(QStringLiteral("No se puede crear el conjunto de datos sin definiciones de campos"));
    // The definitions are copied before ReplaceData starts, so the load does not depend on
    // FieldDefs() staying unchanged meanwhile.
    const QList<TFieldDef> defs = FieldDefs().items();
    ReplaceData([&] { LoadData(defs, {}); });
}

QString TClientDataSet::XMLData() const
{
    QList<TFieldDef> defs;
    for (int i = 0; i < FieldCount(); ++i)
        defs.append(Fields(i)->Def());
    // Rows are fetched one by one through StoredRow while the text is written, which avoids
    // building a second list of them all first.
    return writePacket(defs, TotalRecordCount(), [this](qsizetype i) { return StoredRow(int(i)); });
}

void TClientDataSet::SetXMLData(const QString& xml)
{
    QList<TFieldDef> defs;
    QList<Row> data;
    try {
        // Parsing goes to local lists and its error is passed on through Fail, so the message is
        // raised by this data set.
        ReadDataPacket(xml, defs, data);
    } catch (const EDatabaseError& e) {
        Fail(e.message());
    }
    ReplaceData([&] { LoadData(defs, std::move(data)); });
}

void TClientDataSet::LoadFromFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("No se pudo abrir el archivo '%1': %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    QList<TFieldDef> defs;
    QList<Row> data;
    try {
        // The raw bytes are passed on, not a QString, so that the XML reader can work out the
        // encoding of the file itself.
        ReadDataPacket(bytes, defs, data);
    } catch (const EDatabaseError& e) {
        Fail(QStringLiteral("%1 (%2)").arg(e.message(), path));
    }
    ReplaceData([&] { LoadData(defs, std::move(data)); });
}

void TClientDataSet::SaveToFile(const QString& path) const
{
    // QSaveFile writes to a temporary file and puts it in place only on commit. If XMLData raises
    // before that, an existing file at `path` stays as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("No se pudo crear el archivo '%1': %2").arg(path, f.errorString()));
    f.write(XMLData().toUtf8());
    // The result of write is not looked at above because commit also fails when an earlier write
    // did.
    if (!f.commit())
        Fail(QStringLiteral("No se pudo escribir el archivo '%1': %2").arg(path, f.errorString()));
}

// ---------------------------------------------------------------------------
// The XML data packet

namespace {

// One row of the mapping between field types and the fieldtype and SUBTYPE attributes of a packet.
struct PacketType
{
    TFieldType type;
    const char* fieldtype;
    const char* subtype; // nullptr: none
};

// Used in both directions. Each field type appears once, while a fieldtype may repeat as long as
// its subtypes differ: "r8" alone is ftFloat, and with "Money" it is ftCurrency. A type added here
// also needs its case in formatValue and parseValue unless plain text suits it.
const PacketType kPacketTypes[] = {
    {ftString, "string", nullptr},
    {ftFixedChar, "string", "FixedChar"},
    {ftWideString, "string.uni", nullptr},
    {ftFixedWideChar, "string.uni", "FixedChar"},
    {ftMemo, "bin.hex", "Text"},
    {ftWideMemo, "bin.hex", "WideText"},
    {ftBlob, "bin.hex", "Binary"},
    {ftSmallint, "i2", nullptr},
    {ftInteger, "i4", nullptr},
    {ftAutoInc, "i4", "Autoinc"},
    {ftWord, "ui2", nullptr},
    {ftLongWord, "ui4", nullptr},
    {ftShortint, "i1", nullptr},
    {ftByte, "ui1", nullptr},
    {ftLargeint, "i8", nullptr},
    {ftFloat, "r8", nullptr},
    {ftCurrency, "r8", "Money"},
    {ftSingle, "r4", nullptr},
    {ftBCD, "fixed", nullptr},
    {ftDate, "date", nullptr},
    {ftTime, "time", nullptr},
    {ftDateTime, "dateTime", nullptr},
    {ftTimeStamp, "SQLdateTime", nullptr},
    {ftBoolean, "boolean", nullptr},
};

// Returns nullptr for a type the packet cannot carry; writePacket turns that into an error naming
// the field.
const PacketType* packetTypeOf(TFieldType t)
{
    for (const auto& p : kPacketTypes)
        if (p.type == t)
            return &p;
    return nullptr;
}

TFieldType typeFromPacket(const QString& fieldtype, const QString& subtype)
{
    // A subtype the list does not know falls back to the plain kind of that fieldtype.
    TFieldType plain = ftUnknown;
    // An exact subtype wins at once, and the row without subtype is kept as a fallback. So "r8"
    // with "Money" gives ftCurrency, and "r8" with any unlisted subtype gives ftFloat.
    for (const auto& p : kPacketTypes) {
        if (fieldtype.compare(QLatin1String(p.fieldtype), Qt::CaseInsensitive) != 0)
            continue;
        if (p.subtype && subtype.compare(QLatin1String(p.subtype), Qt::CaseInsensitive) == 0)
            return p.type;
        if (!p.subtype && plain == ftUnknown)
            plain = p.type;
    }
    // Every "bin.hex" row in the table has a subtype, so the loop finds no plain kind for it;
    // without this line a missing or unknown subtype would make the field an unknown type.
    if (plain == ftUnknown && fieldtype.compare(QLatin1String("bin.hex"), Qt::CaseInsensitive) == 0)
        plain = ftBlob;
    if (plain == ftUnknown && fieldtype.compare(QLatin1String("fixedFMT"), Qt::CaseInsensitive) == 0)
        plain = ftBCD;
    return plain;
}

QString formatNumber(double d)
{
    // Writes the fewest digits that still read back as the same double, so 0.1 stays "0.1".
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Dates as the packet writes them: 20240131, 20240131T14:05:09123, 14:05:09123.
QString formatValue(const rtl::Variant& v, TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftLargeint: return QString::number(v.toInt64());
    case ftWord:
    case ftLongWord:
    case ftByte: return QString::number(v.toUInt64());
    case ftFloat:
    case ftCurrency: return formatNumber(v.toDouble());
    case ftSingle: return QString::number(v.toSingle(), 'g', QLocale::FloatingPointShortest);
    case ftBCD: {
        // The value is an integer in ten-thousandths. For -12.5 it is -125000: the whole part is
        // 12, the remainder 5000 gives "12.5000", the zeros are dropped and the sign goes in
        // front, "-12.5".
        const qint64 s = v.toCurrency().scaled;
        const qint64 a = s < 0 ? -s : s;
        QString out = QString::number(a / 10000);
        // Padding to four digits keeps the leading zeros: 0.05 is 500, written ".0500" and not
        // ".500".
        if (a % 10000)
            out += u'.' + QStringLiteral("%1").arg(a % 10000, 4, 10, QChar(u'0'));
        // The test for a point protects whole numbers, or 100 would lose its zeros and become 1.
        while (out.contains(u'.') && out.endsWith(u'0'))
            out.chop(1);
        return (s < 0 ? QStringLiteral("-") : QString()) + out;
    }
    case ftDate: {
        const QDateTime d = rtl::toQDateTime(v.toDate());
        return d.toString(QStringLiteral("yyyyMMdd"));
    }
    case ftTime: {
        const QDateTime d = rtl::toQDateTime(v.toDate());
        return d.toString(QStringLiteral("HH:mm:sszzz"));
    }
    case ftDateTime:
    case ftTimeStamp: {
        const QDateTime d = rtl::toQDateTime(v.toDate());
        return d.toString(QStringLiteral("yyyyMMdd'T'HH:mm:sszzz"));
    }
    case ftBoolean: return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    // The attribute holds Base64 even though the fieldtype is "bin.hex". parseValue decodes the
    // same form, so the two must change together.
    case ftBlob: return QString::fromLatin1(v.toByteArray().toBase64());
    default: return v.isString() ? v.rawString() : v.toString();
    }
}

rtl::Variant parseValue(const QString& s, TFieldType t, bool& ok)
{
    // Reports bad text through `ok`, and the returned value counts only when it is true. That
    // leaves the message to readPacket, which knows the row and the field.
    ok = true;
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftShortint:
    case ftLargeint: {
        // Empty text is not a number and sets ok to false. A null is expressed by leaving the
        // attribute out, not by an empty one.
        const qint64 n = s.trimmed().toLongLong(&ok);
        return n;
    }
    case ftWord:
    case ftLongWord:
    case ftByte: {
        const quint64 n = s.trimmed().toULongLong(&ok);
        return n;
    }
    case ftFloat:
    case ftCurrency:
    case ftSingle: {
        const double d = s.trimmed().toDouble(&ok);
        ok = ok && std::isfinite(d);
        return d;
    }
    case ftBCD: {
        const double d = s.trimmed().toDouble(&ok);
        if (!ok)
            return {};
        // A value that Currency cannot hold raises; it is turned into ok = false so that it is
        // reported like any other bad value.
        try {
            return rtl::Currency::fromDouble(d);
        } catch (const rtl::Exception&) {
            ok = false;
            return {};
        }
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: {
        const QString x = s.trimmed();
        QDateTime dt;
        if (t == ftTime) {
            // Eight characters are "14:05:09"; anything longer must have the milliseconds directly
            // after the seconds, as in "14:05:09123".
            const QTime tm = QTime::fromString(x, x.size() > 8 ? QStringLiteral("HH:mm:sszzz")
                                                               : QStringLiteral("HH:mm:ss"));
            if (!tm.isValid()) {
                ok = false;
                return {};
            }
            // A time is stored as a fraction of the day: 06:00:00 is 21600000 ms, and divided by
            // 86400000 that gives 0.25.
            return rtl::Variant::fromDate((tm.msecsSinceStartOfDay()) / 86400000.0);
        }
        // The length selects the format: 8 is a date alone, taken at midnight, 17 is
        // "20240131T14:05:09", and more than 17 includes milliseconds. Other lengths leave dt
        // invalid and are refused below.
        if (x.size() == 8)
            dt = QDateTime(QDate::fromString(x, QStringLiteral("yyyyMMdd")), QTime(0, 0));
        else if (x.size() >= 17)
            dt = QDateTime::fromString(x, x.size() > 17 ? QStringLiteral("yyyyMMdd'T'HH:mm:sszzz")
                                                        : QStringLiteral("yyyyMMdd'T'HH:mm:ss"));
        if (!dt.isValid()) {
            ok = false;
            return {};
        }
        return rtl::Variant::fromDate(rtl::fromQDateTime(dt));
    }
    case ftBoolean: {
        const QString x = s.trimmed().toUpper();
        if (x == QLatin1String("TRUE") || x == QLatin1String("1"))
            return true;
        if (x == QLatin1String("FALSE") || x == QLatin1String("0"))
            return false;
        ok = false;
        return {};
    }
    case ftBlob: {
        // With this option a stray character makes decoding fail; by default Qt would skip it and
        // return altered data.
        const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ok = bool(r);
        return r.decoded;
    }
    default: return s;
    }
}

// Attribute names are matched without regard to case. A missing attribute gives an empty string,
// so callers cannot tell it from one that is present but empty.
QString attr(const QXmlStreamAttributes& attrs, const char* name)
{
    for (const auto& a : attrs)
        if (a.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return a.value().toString();
    return QString();
}

bool attrTrue(const QXmlStreamAttributes& attrs, const char* name)
{
    const QString v = attr(attrs, name);
    return v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1");
}

// Raises every error about the content of a packet with the same opening words; SetXMLData and
// LoadFromFile catch this type to add their own context.
[[noreturn]] void packetError(const QString& why)
{
    throw EDatabaseError(QStringLiteral("Paquete de datos XML no válido: %1").arg(why));
}


// Writes the fields first and then the rows, the order readPacket insists on. Rows are requested
// one at a time through rowAt, so the caller need not hold them in a list.
QString writePacket(const QList<TFieldDef>& fields, qsizetype rowCount,
                    const std::function<QList<rtl::Variant>(qsizetype)>& rowAt)
{
    QString out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    for (const TFieldDef& f : fields) {
        const PacketType* pt = packetTypeOf(f.DataType);
        if (!pt)
            throw EDatabaseError(
                QStringLiteral("El campo '%1' no tiene un tipo que el paquete de datos admita").arg(f.Name));
        // The attributes written next belong to this empty element, which the writer closes when
        // the following element starts.
        w.writeEmptyElement(QStringLiteral("FIELD"));
        w.writeAttribute(QStringLiteral("attrname"), f.Name);
        w.writeAttribute(QStringLiteral("fieldtype"), QLatin1String(pt->fieldtype));
        // Four decimals match the ten-thousandths in which formatValue writes this type.
        if (f.DataType == ftBCD) {
            w.writeAttribute(QStringLiteral("DECIMALS"), QStringLiteral("4"));
            w.writeAttribute(QStringLiteral("WIDTH"), QStringLiteral("18"));
        } else if (f.DataType == ftWideString || f.DataType == ftFixedWideChar) {
            // Wide strings state their width as two per character, so a Size of 20 is written as
            // 40; readPacket halves it again.
            w.writeAttribute(QStringLiteral("WIDTH"), QString::number(f.Size * 2));
        } else if (IsStringType(f.DataType) && f.DataType != ftMemo && f.DataType != ftWideMemo) {
            // Memos are string types too but get no WIDTH.
            w.writeAttribute(QStringLiteral("WIDTH"), QString::number(f.Size));
        }
        if (f.Required)
            w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
        if (f.ReadOnly)
            w.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
        if (pt->subtype)
            w.writeAttribute(QStringLiteral("SUBTYPE"), QLatin1String(pt->subtype));
    }
    w.writeEndElement(); // FIELDS
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    w.writeEndElement(); // METADATA
    w.writeStartElement(QStringLiteral("ROWDATA"));
    for (qsizetype r = 0; r < rowCount; ++r) {
        const QList<rtl::Variant> row = rowAt(r);
        w.writeEmptyElement(QStringLiteral("ROW"));
        // The second bound allows a row shorter than the field list; the fields it lacks are
        // treated like nulls.
        for (int i = 0; i < fields.size() && i < row.size(); ++i) {
            const rtl::Variant& v = row[i];
            // A value without content gets no attribute at all, and on reading a missing attribute
            // becomes null.
            if (v.isNull() || v.isEmpty())
                continue;
            w.writeAttribute(fields[i].Name, formatValue(v, fields[i].DataType));
        }
    }
    w.writeEndElement(); // ROWDATA
    w.writeEndElement(); // DATAPACKET
    w.writeEndDocument();
    return out;
}

} // namespace

QString WriteDataPacket(const QList<TFieldDef>& fields, const QList<QList<rtl::Variant>>& rows)
{
    return writePacket(fields, rows.size(), [&rows](qsizetype i) { return rows[i]; });
}

namespace {
// Walks the document once and collects everything in local lists. The output lists are assigned
// only at the very end, so after an error the caller's lists are as they were.
void readPacket(QXmlStreamReader& r, QList<TFieldDef>& fieldsOut, QList<QList<rtl::Variant>>& rowsOut)
{
    QList<TFieldDef> fields;
    QList<QList<rtl::Variant>> rows;
    bool sawRoot = false, sawFields = false;
    QStringList stack; // the open elements
    while (!r.atEnd()) {
        const auto tok = r.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            const QString name = r.name().toString();
            // Taken before the new name is pushed, while the top of the stack is still the
            // enclosing element. Names are stored in upper case, which lets the comparisons below
            // be plain ones.
            const QString parent = stack.isEmpty() ? QString() : stack.last();
            stack.append(name.toUpper());
            if (stack.size() == 1) {
                if (name.compare(QLatin1String("DATAPACKET"), Qt::CaseInsensitive) != 0)
                    packetError(QStringLiteral("el elemento raíz es '%1' y no DATAPACKET").arg(name));
                sawRoot = true;
            } else if (stack.last() == QLatin1String("FIELDS") && parent == QLatin1String("METADATA")) {
                // Set by the FIELDS element itself, so a packet with an empty field list is valid
                // while one without FIELDS is not.
                sawFields = true;
            } else if (stack.last() == QLatin1String("FIELD") && parent == QLatin1String("FIELDS")) {
                const auto a = r.attributes();
                TFieldDef def;
                def.Name = attr(a, "attrname");
                if (def.Name.isEmpty())
                    packetError(QStringLiteral("un campo no tiene attrname"));
                const QString ft = attr(a, "fieldtype");
                def.DataType = typeFromPacket(ft, attr(a, "SUBTYPE"));
                if (def.DataType == ftUnknown)
                    packetError(QStringLiteral("el campo '%1' tiene el tipo desconocido '%2'").arg(def.Name, ft));
                const QString width = attr(a, "WIDTH");
                // The width of a ftBCD field is not taken as its Size, which stays at its default;
                // writePacket puts a fixed 18 there.
                if (!width.isEmpty() && def.DataType != ftBCD) {
                    bool ok = false;
                    def.Size = width.toInt(&ok);
                    if (!ok || def.Size < 0)
                        packetError(
                            QStringLiteral("el ancho '%1' del campo '%2' no es un número").arg(width, def.Name));
                    if (def.DataType == ftWideString || def.DataType == ftFixedWideChar)
                        def.Size /= 2;
                }
                def.Required = attrTrue(a, "required");
                def.ReadOnly = attrTrue(a, "readonly");
                // The packet does not carry this setting, so it is restored from the field type.
                if (def.DataType == ftAutoInc)
                    def.AutoGenerateValue = arAutoInc;
                // Row attributes find their field by name without regard to case, and the first
                // match wins. A second field with the same name could never receive a value, so it
                // is refused.
                for (const auto& f : fields)
                    if (f.Name.compare(def.Name, Qt::CaseInsensitive) == 0)
                        packetError(QStringLiteral("el campo '%1' está repetido").arg(def.Name));
                fields.append(def);
            } else if (stack.last() == QLatin1String("ROW") && parent == QLatin1String("ROWDATA")) {
                // Each row is sized and typed from the fields collected so far, so they must
                // already be known.
                if (!sawFields)
                    packetError(QStringLiteral("las filas aparecen antes de la definición de campos"));
                // Starts with every value null, which is what a field keeps when its attribute is
                // absent.
                QList<rtl::Variant> row(fields.size(), rtl::Variant::Null());
                for (const auto& at : r.attributes()) {
                    const QString an = at.name().toString();
                    int idx = -1;
                    for (int i = 0; i < fields.size(); ++i)
                        if (fields[i].Name.compare(an, Qt::CaseInsensitive) == 0) {
                            idx = i;
                            break;
                        }
                    if (idx < 0)
                        continue; // RowState and the like
                    bool ok = false;
                    // This checks the form of the text, not the range: 70000 in an "i2" field is
                    // accepted here as an integer. Fitting it to the type and size is left to
                    // CoerceToFieldType below, whose exceptions become packet errors.
                    rtl::Variant v = parseValue(at.value().toString(), fields[idx].DataType, ok);
                    // The row number in the messages counts from 1, as the current row has not
                    // been appended yet.
                    if (!ok)
                        packetError(QStringLiteral("la fila %1 tiene en '%2' el valor '%3', que no es de tipo %4")
                                        .arg(rows.size() + 1)
                                        .arg(an, at.value().toString(), FieldTypeName(fields[idx].DataType)));
                    try {
                        row[idx] = CoerceToFieldType(v, fields[idx].DataType, fields[idx].Size);
                    } catch (const rtl::Exception&) {
                        packetError(QStringLiteral("la fila %1 tiene en '%2' un valor fuera de rango")
                                        .arg(rows.size() + 1)
                                        .arg(an));
                    }
                }
                rows.append(std::move(row));
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            // Each end tag drops the innermost open element, so stack.last() is again the parent
            // for the elements that follow.
            if (!stack.isEmpty())
                stack.removeLast();
        }
    }
    // The loop also ends when the XML is malformed, so this is tested first; otherwise a truncated
    // packet could be reported as lacking its fields, or be accepted with only part of its rows.
    if (r.hasError())
        packetError(
            QStringLiteral("%1 (línea %2, columna %3)").arg(r.errorString()).arg(r.lineNumber()).arg(r.columnNumber()));
    if (!sawRoot)
        packetError(QStringLiteral("falta el elemento DATAPACKET"));
    if (!sawFields)
        packetError(QStringLiteral("faltan METADATA y FIELDS"));
    fieldsOut = std::move(fields);
    rowsOut = std::move(rows);
}
} // namespace

// For text that is already decoded. The overload below takes raw bytes and leaves the encoding to
// the XML reader.
void ReadDataPacket(const QString& xml, QList<TFieldDef>& fields, QList<QList<rtl::Variant>>& rows)
{
    QXmlStreamReader r(xml);
    readPacket(r, fields, rows);
}

void ReadDataPacket(const QByteArray& xml, QList<TFieldDef>& fields, QList<QList<rtl::Variant>>& rows)
{
    QXmlStreamReader r(xml);
    readPacket(r, fields, rows);
}

} // namespace data
