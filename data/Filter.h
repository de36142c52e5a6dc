#pragma once
// The filter of a dataset: comparisons of fields, numbers, 'texts' (a quote doubled
// inside) and NULL with = <> != < <= > >=, IS [NOT] NULL, AND, OR, NOT and parentheses
// ("cod_pais > 0 AND nom_pais <> 'PERU'"). A comparison with a null value is false.
#include "data/FieldTypes.h"
#include "rtl/Variant.h"
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace data {

// The row a filter is evaluated on: each field's value by its index, Null for none.
class FilterRow
{
public:
    virtual ~FilterRow() = default;
    virtual rtl::Variant value(int field) const = 0;
};

class FilterExpr
{
public:
    virtual ~FilterExpr() = default;
    virtual bool eval(const FilterRow& row) const = 0;
};

// resolve gives a field's index in the row for its name, -1 when there is none.
// EDatabaseError naming the filter and the reason when the text does not parse.
std::unique_ptr<FilterExpr> parseFilter(const QString& text, std::function<int(const QString&)> resolve);

// Null and empty alike: what a filter or a search treats as no value.
inline bool isNullish(const rtl::Variant& v)
{
    return v.isNull() || v.isEmpty();
}

} // namespace data
