#pragma once
// What a client dataset needs of a remote server to open through a provider. The
// remote layer's connection implements it; the data layer knows nothing of the wire.
#include "rtl/Variant.h"
#include <QList>
#include <QString>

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
};

} // namespace data
