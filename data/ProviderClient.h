#pragma once
// What a client dataset needs of a remote server to open through a provider. The
// remote layer's connection implements it; the data layer knows nothing of the wire.
#include "rtl/Variant.h"
#include <QList>
#include <QString>
#include <functional>

namespace data {

// data_type names: "smallint", "integer", "float", "currency", "date", "datetime",
// "boolean", "string", "fixedchar", "memo", "blob".
struct ProviderField
{
    QString name;
    QString dataType;
    int size = 0;
};

struct ProviderParam
{
    QString name;
    QString dataType;
    rtl::Variant value;
};

struct ProviderResult
{
    QList<ProviderField> fields;
    QList<QList<rtl::Variant>> rows;
};

// One value of a provider's row as the reply carries it, before any variant is made of
// it. What it points to lasts only while its row is handed over.
struct ProviderValue
{
    rtl::VarType type = rtl::VarType::Empty;
    qint64 integer = 0;         // the signed kinds, currency times 10 000, Boolean (0 or 1)
    quint64 unsig = 0;          // the unsigned kinds
    double real = 0;            // single, double, date
    const char* text = nullptr; // Str: well-formed UTF-8; ByteArray: the bytes
    qsizetype size = 0;
    const rtl::Variant* variant = nullptr; // when set, the value itself, of any kind
};

rtl::Variant toVariant(const ProviderValue& value);

// Receives a provider's reply as it is read: its fields, then its rows one at a time.
class IProviderRowSink
{
public:
    virtual ~IProviderRowSink() = default;
    // Every field of the reply, before its first row (also when it has no rows). Called
    // again, rarely, when a reply turns out to list fields after its rows: the rows are
    // then handed over again from the first.
    virtual void Fields(const QList<ProviderField>& fields) = 0;
    // One row, its values in the order of the fields.
    virtual void Row(const ProviderValue* values, qsizetype count) = 0;
};

// Hands rows of variants over as a sink receives them.
void DeliverRows(const QList<QList<rtl::Variant>>& rows, IProviderRowSink& sink);

class IProviderClient
{
public:
    virtual ~IProviderClient() = default;
    // Raises the remote layer's error (an rtl::Exception subtype) with the server's text.
    virtual ProviderResult OpenProvider(const QString& provider, const QString& commandText,
                                        const QList<ProviderParam>& params) = 0;
    // The same reply as it arrives, so that it need never be held whole: `fields` once,
    // then `rows` with each chunk of rows in order (it may take them). An error raised by
    // a callback stops the reply and propagates. By default OpenProvider's, in one chunk.
    virtual void OpenProviderStream(const QString& provider, const QString& commandText,
                                    const QList<ProviderParam>& params,
                                    const std::function<void(const QList<ProviderField>& fields)>& fields,
                                    const std::function<void(QList<QList<rtl::Variant>>& rows)>& rows)
    {
        ProviderResult r = OpenProvider(provider, commandText, params);
        fields(r.fields);
        rows(r.rows);
    }
    // The same reply handed to `sink` a row at a time as it is read, never held whole and
    // without a variant for a value the reply's bytes carry. An error the sink raises stops
    // the reply once the part it came in has been read (a stream's chunk, a whole reply),
    // and propagates unless that part fails itself. By default OpenProviderStream's rows.
    virtual void OpenProviderRows(const QString& provider, const QString& commandText,
                                  const QList<ProviderParam>& params, IProviderRowSink& sink);
    // Whether the reply would hold any row, asked without its rows. By default from
    // OpenProvider.
    virtual bool ProviderHasRows(const QString& provider, const QString& commandText,
                                 const QList<ProviderParam>& params)
    {
        return !OpenProvider(provider, commandText, params).rows.isEmpty();
    }
};

} // namespace data
