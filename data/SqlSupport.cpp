#include "data/SqlSupport.h"
#include "rtl/DateTime.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <QRegularExpression>
#include <QUrl>
#include <sqlite3.h>

namespace data::sql {

ParsedSql parse(const QString& text)
{
    ParsedSql out;
    const int n = int(text.size());
    out.positional.reserve(n);
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text or identifier, with doubled quotes inside.
            int j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = qMin(j + 1, n);
            out.positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            int j = text.indexOf(u'\n', i);
            if (j < 0)
                j = n;
            out.positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            int j = text.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out.positional += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u':' && i + 1 < n && text[i + 1] == u':') {
            out.positional += QStringLiteral("::");
            i += 2;
        } else if (c == u':' && i + 1 < n && (text[i + 1].isLetter() || text[i + 1] == u'_')) {
            int j = i + 1;
            while (j < n && (text[j].isLetterOrNumber() || text[j] == u'_'))
                ++j;
            const QString name = text.mid(i + 1, j - i - 1);
            int idx = -1;
            for (int k = 0; k < out.names.size(); ++k)
                if (out.names[k].compare(name, Qt::CaseInsensitive) == 0) {
                    idx = k;
                    break;
                }
            if (idx < 0) {
                idx = int(out.names.size());
                out.names.append(name);
            }
            out.placeholders.append(idx);
            out.positional += u'?';
            i = j;
        } else {
            out.positional += c;
            ++i;
        }
    }
    return out;
}

namespace {

QMetaType metaTypeOf(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftAutoInc: return QMetaType(QMetaType::Int);
    case ftLongWord:
    case ftLargeint: return QMetaType(QMetaType::LongLong);
    case ftFloat:
    case ftCurrency:
    case ftSingle:
    case ftBCD: return QMetaType(QMetaType::Double);
    case ftDate: return QMetaType(QMetaType::QDate);
    case ftTime: return QMetaType(QMetaType::QTime);
    case ftDateTime:
    case ftTimeStamp: return QMetaType(QMetaType::QDateTime);
    case ftBoolean: return QMetaType(QMetaType::Bool);
    case ftBlob: return QMetaType(QMetaType::QByteArray);
    case ftUnknown: return QMetaType();
    default: return QMetaType(QMetaType::QString);
    }
}

QTime timeOfDay(rtl::TDateTime dt)
{
    quint16 h, m, s, ms;
    rtl::DecodeTime(dt, h, m, s, ms);
    return QTime(h, m, s, ms);
}

// Dates travel as Qt values; on SQLite every date kind is written as a date-time
// text so that comparisons of stored dates and bound dates agree.
QVariant bindValue(const rtl::Variant& v, TFieldType declared, TDatabase::Kind kind)
{
    if (v.isNull() || v.isEmpty())
        return QVariant(metaTypeOf(declared));
    const bool sqlite = kind == TDatabase::Kind::SQLite;
    switch (declared) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: return v.toString();
    case ftSmallint: return int(v.toInt16());
    case ftInteger:
    case ftAutoInc: return int(v.toInt32());
    case ftWord: return int(v.toWord());
    case ftShortint: return int(v.toInt8());
    case ftByte: return int(v.toByte());
    case ftLongWord: return qlonglong(v.toUInt32());
    case ftLargeint: return qlonglong(v.toInt64());
    case ftFloat:
    case ftCurrency:
    case ftBCD: return v.toDouble();
    case ftSingle: return double(v.toSingle());
    case ftDate: {
        const rtl::TDateTime d = rtl::DateOf(v.toDate());
        return sqlite ? QVariant(rtl::toQDateTime(d)) : QVariant(rtl::toQDate(d));
    }
    case ftTime: return timeOfDay(v.toDate());
    case ftDateTime:
    case ftTimeStamp: return rtl::toQDateTime(v.toDate());
    case ftBoolean: return v.toBool();
    case ftBlob: return v.toByteArray();
    case ftUnknown: break;
    }
    switch (v.type()) {
    case rtl::VarType::Date: return rtl::toQDateTime(v.toDate());
    case rtl::VarType::Currency: return v.toDouble();
    default: return v.toQVariant();
    }
}

// SQLite's declared column type ("VARCHAR(8)", "SMALLINT", "TIMESTAMP").
TFieldDef defFromDeclType(const QString& name, const QString& declType, QMetaType::Type qtType)
{
    TFieldDef def(name, ftUnknown);
    QString t = declType.trimmed().toUpper();
    static const QRegularExpression sizeRe(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    const auto m = sizeRe.match(t);
    int size = 0;
    if (m.hasMatch()) {
        size = m.captured(1).toInt();
        t = t.left(m.capturedStart()).trimmed();
    }
    if (t.isEmpty()) {
        // An expression: the values decide (see execute).
        Q_UNUSED(qtType);
        return def;
    }
    if (t.contains(QLatin1String("INT"))) {
        if (t == QLatin1String("SMALLINT") || t == QLatin1String("INT2") || t == QLatin1String("TINYINT"))
            def.DataType = ftSmallint;
        else if (t == QLatin1String("BIGINT") || t == QLatin1String("INT8"))
            def.DataType = ftLargeint;
        else
            def.DataType = ftInteger;
    } else if (t.contains(QLatin1String("VARCHAR")) || t.contains(QLatin1String("VARYING"))) {
        def.DataType = ftString;
        def.Size = size;
    } else if (t.contains(QLatin1String("CHAR"))) {
        def.DataType = size > 0 ? ftFixedChar : ftString;
        def.Size = size;
    } else if (t.contains(QLatin1String("TEXT")) || t.contains(QLatin1String("CLOB"))) {
        def.DataType = ftMemo;
    } else if (t.contains(QLatin1String("BLOB")) || t.contains(QLatin1String("BYTEA"))) {
        def.DataType = ftBlob;
    } else if (t == QLatin1String("DATE")) {
        def.DataType = ftDate;
    } else if (t == QLatin1String("TIME")) {
        def.DataType = ftTime;
    } else if (t.contains(QLatin1String("DATETIME")) || t.contains(QLatin1String("TIMESTAMP"))) {
        def.DataType = ftDateTime;
    } else if (t.startsWith(QLatin1String("BOOL"))) {
        def.DataType = ftBoolean;
    } else if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) ||
               t.contains(QLatin1String("DOUB")) || t.startsWith(QLatin1String("NUMERIC")) ||
               t.startsWith(QLatin1String("DECIMAL"))) {
        def.DataType = ftFloat;
    } else {
        def.DataType = ftMemo;
    }
    return def;
}

// PostgreSQL's type oid.
TFieldDef defFromPg(const QSqlField& f)
{
    TFieldDef def(f.name(), ftString);
    const int len = f.length() > 0 ? int(f.length()) : 0;
    switch (f.typeID()) {
    case 21: def.DataType = ftSmallint; break;
    case 23: def.DataType = ftInteger; break;
    case 26: def.DataType = ftLargeint; break;
    case 20: def.DataType = ftLargeint; break;
    case 700:
    case 701: def.DataType = ftFloat; break;
    case 1700: def.DataType = ftFloat; break; // numeric is read as double
    case 1082: def.DataType = ftDate; break;
    case 1083:
    case 1266: def.DataType = ftTime; break;
    case 1114:
    case 1184: def.DataType = ftDateTime; break;
    case 16: def.DataType = ftBoolean; break;
    case 17: def.DataType = ftBlob; break;
    case 18:
        def.DataType = ftFixedChar;
        def.Size = 1;
        break;
    case 1042:
        def.DataType = ftFixedChar;
        def.Size = len;
        break;
    case 1043:
        def.DataType = ftString;
        def.Size = len;
        break;
    case 25: def.DataType = ftMemo; break;
    default:
        switch (f.metaType().id()) {
        case QMetaType::Int: def.DataType = ftInteger; break;
        case QMetaType::LongLong: def.DataType = ftLargeint; break;
        case QMetaType::Double: def.DataType = ftFloat; break;
        case QMetaType::QDate: def.DataType = ftDate; break;
        case QMetaType::QDateTime: def.DataType = ftDateTime; break;
        case QMetaType::Bool: def.DataType = ftBoolean; break;
        case QMetaType::QByteArray: def.DataType = ftBlob; break;
        default:
            def.DataType = len > 0 ? ftString : ftMemo;
            def.Size = len;
            break;
        }
    }
    return def;
}

TFieldDef defFromQt(const QSqlField& f)
{
    TFieldDef def(f.name(), ftString);
    switch (f.metaType().id()) {
    case QMetaType::Short: def.DataType = ftSmallint; break;
    case QMetaType::Int: def.DataType = ftInteger; break;
    case QMetaType::LongLong: def.DataType = ftLargeint; break;
    case QMetaType::Double: def.DataType = ftFloat; break;
    case QMetaType::QDate: def.DataType = ftDate; break;
    case QMetaType::QTime: def.DataType = ftTime; break;
    case QMetaType::QDateTime: def.DataType = ftDateTime; break;
    case QMetaType::Bool: def.DataType = ftBoolean; break;
    case QMetaType::QByteArray: def.DataType = ftBlob; break;
    default: def.Size = f.length() > 0 ? int(f.length()) : 0; break;
    }
    return def;
}

sqlite3_stmt* sqliteStatement(const QSqlQuery& q)
{
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
        return *static_cast<sqlite3_stmt* const*>(h.constData());
    return nullptr;
}

// CHR(n) for SQLite.
void sqliteChr(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const sqlite3_int64 n = sqlite3_value_int64(argv[0]);
    if (n <= 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
        sqlite3_result_error(ctx, "CHR: código de carácter fuera de rango", -1);
        return;
    }
    const char32_t c = char32_t(n);
    const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
    sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

Address parseAddress(const QString& spec)
{
    Address a;
    if (spec.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
        a.kind = Address::Sqlite;
        a.path = spec.mid(7);
        if (a.path.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Falta la ruta del archivo SQLite en la base de datos \"sqlite:RUTA\""));
        return a;
    }
    if (!spec.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) &&
        !spec.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        throw EDatabaseError(QStringLiteral("Base de datos no reconocida: use \"sqlite:RUTA\" o una dirección "
                                            "postgresql://usuario@máquina:puerto/base"));
    const QUrl url(spec, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw EDatabaseError(QStringLiteral("La dirección de PostgreSQL no es válida: se esperaba "
                                            "postgresql://usuario@máquina:puerto/base"));
    a.kind = Address::Postgres;
    a.host = url.host();
    a.port = url.port(5432);
    a.user = url.userName(QUrl::FullyDecoded);
    a.password = url.password(QUrl::FullyDecoded);
    a.database = url.path(QUrl::FullyDecoded).mid(1);
    if (a.database.isEmpty())
        a.database = QStringLiteral("postgres");
    return a;
}

QString errorText(const QSqlError& e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    return t;
}

bool registerSqliteFunctions(const QSqlDatabase& db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
    return handle && sqlite3_create_function_v2(handle, "CHR", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                                sqliteChr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

rtl::Variant variantFromSql(const QVariant& qv, TFieldType t)
{
    if (qv.isNull())
        return rtl::Variant::Null();
    if (IsDateType(t)) {
        QDateTime dt;
        switch (qv.metaType().id()) {
        case QMetaType::QDateTime: dt = qv.toDateTime(); break;
        case QMetaType::QDate: dt = QDateTime(qv.toDate(), QTime(0, 0)); break;
        case QMetaType::QTime: return rtl::Variant::fromDate(qv.toTime().msecsSinceStartOfDay() / 86400000.0);
        case QMetaType::QString: {
            const QString text = qv.toString().trimmed();
            QString s = text;
            if (s.size() > 10 && s.at(10) == u' ')
                s[10] = u'T';
            if (t == ftTime && s.size() <= 12) {
                QTime tm = QTime::fromString(s, Qt::ISODateWithMs);
                if (!tm.isValid())
                    tm = QTime::fromString(s, Qt::ISODate);
                if (tm.isValid())
                    return rtl::Variant::fromDate(tm.msecsSinceStartOfDay() / 86400000.0);
            }
            dt = QDateTime::fromString(s, Qt::ISODateWithMs);
            if (!dt.isValid())
                dt = QDateTime::fromString(s, Qt::ISODate);
            if (!dt.isValid()) {
                const QDate d = QDate::fromString(s, Qt::ISODate);
                if (d.isValid())
                    dt = QDateTime(d, QTime(0, 0));
            }
            if (!dt.isValid())
                throw EDatabaseError(QStringLiteral("La base de datos devolvió '%1', que no es una fecha").arg(text));
            break;
        }
        default: return rtl::Variant::fromDate(qv.toDouble()); // days already
        }
        return rtl::Variant::fromDate(rtl::fromQDateTime(dt));
    }
    if (qv.metaType().id() == QMetaType::QString && (IsFloatType(t) || IsIntegerType(t))) {
        // Numbers the driver hands over as text are in the C locale, not the user's.
        bool ok = false;
        const QString s = qv.toString().trimmed();
        if (IsIntegerType(t)) {
            const qint64 n = s.toLongLong(&ok);
            if (ok)
                return rtl::Variant(n);
        }
        const double d = s.toDouble(&ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("La base de datos devolvió '%1', que no es un número").arg(s));
        return t == ftBCD ? rtl::Variant(rtl::Currency::fromDouble(d)) : rtl::Variant(d);
    }
    return rtl::Variant::fromQVariant(qv);
}


int execute(TDatabase& db, const QString& text, const TParams& params, ResultSet* result,
            const std::function<void()>& onError)
{
    db.EnsureConnected();
    const ParsedSql parsed = parse(text);
    QList<rtl::Variant> values;
    QList<TFieldType> types;
    for (const QString& name : parsed.names) {
        const TParam* p = params.FindParam(name);
        if (!p)
            throw EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
        values.append(p->IsNull() ? rtl::Variant::Null() : p->Value());
        types.append(p->DataType());
    }
    if (db.RecordingMode()) {
        db.Record(result ? TDatabase::Recorded::Kind::Open : TDatabase::Recorded::Kind::Exec, text, parsed.names,
                  values);
        return 0;
    }
    const TDatabase::Kind kind = db.kind();
    QSqlQuery q(db.qtDatabase());
    q.setForwardOnly(true);
    bool ok;
    if (parsed.placeholders.isEmpty()) {
        ok = q.exec(text);
    } else {
        if (!q.prepare(parsed.positional))
            throw EDatabaseError(errorText(q.lastError()));
        for (int slot : parsed.placeholders)
            q.addBindValue(bindValue(values[slot], types[slot], kind));
        ok = q.exec();
    }
    if (!ok) {
        const QString err = errorText(q.lastError());
        if (onError)
            onError();
        throw EDatabaseError(err);
    }
    const int affected = q.numRowsAffected();
    if (result && q.isSelect()) {
        const QSqlRecord rec = q.record();
        sqlite3_stmt* stmt = kind == TDatabase::Kind::SQLite ? sqliteStatement(q) : nullptr;
        result->defs.clear();
        for (int i = 0; i < rec.count(); ++i) {
            const QSqlField f = rec.field(i);
            if (stmt) {
                const char* decl = sqlite3_column_decltype(stmt, i);
                result->defs.append(defFromDeclType(f.name(), decl ? QString::fromUtf8(decl) : QString(),
                                                    QMetaType::Type(f.metaType().id())));
            } else if (kind == TDatabase::Kind::PG) {
                result->defs.append(defFromPg(f));
            } else {
                result->defs.append(defFromQt(f));
            }
        }
        const int cols = int(result->defs.size());
        while (q.next()) {
            QList<rtl::Variant> row;
            row.reserve(cols);
            for (int i = 0; i < cols; ++i)
                row.append(variantFromSql(q.value(i), result->defs[i].DataType));
            result->rows.append(std::move(row));
        }
        if (q.lastError().isValid())
            throw EDatabaseError(errorText(q.lastError()));
        // Columns without a declared type take the kind of their first value.
        for (int i = 0; i < cols; ++i) {
            TFieldDef& def = result->defs[i];
            if (def.DataType != ftUnknown)
                continue;
            def.DataType = ftMemo;
            for (const auto& row : std::as_const(result->rows)) {
                const rtl::Variant& v = row[i];
                if (v.isNull() || v.isEmpty())
                    continue;
                if (v.type() == rtl::VarType::R8 || v.type() == rtl::VarType::R4)
                    def.DataType = ftFloat;
                else if (v.isNumeric() || v.type() == rtl::VarType::Bool)
                    def.DataType = ftLargeint;
                else if (v.isByteArray())
                    def.DataType = ftBlob;
                break;
            }
        }
    }
    q.finish();
    return affected;
}

} // namespace data::sql
