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
    // Whether the reply would hold any row, asked without its rows. By default from
    // OpenProvider.
    virtual bool ProviderHasRows(const QString& provider, const QString& commandText,
                                 const QList<ProviderParam>& params)
    {
        return !OpenProvider(provider, commandText, params).rows.isEmpty();
    }
};

} // namespace data
