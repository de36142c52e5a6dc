#include "data/DataSet.h"
#include "rtl/SysUtils.h"

#include <QHash>

namespace data {

// ---------------------------------------------------------------------------
// Filter expressions

class FilterExpr
{
public:
    virtual ~FilterExpr() = default;
    virtual bool eval(const QList<rtl::Variant>& row) const = 0;
};

namespace {

struct Operand
{
    int field = -1; // or a literal
    rtl::Variant literal;
    rtl::Variant value(const QList<rtl::Variant>& row) const
    {
        return field >= 0 ? row.value(field, rtl::Variant::Null()) : literal;
    }
};

enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };

bool isNullish(const rtl::Variant& v)
{
    return v.isNull() || v.isEmpty();
}

// Null matches nothing; texts compare as texts, the rest by the variant rules.
bool compareValues(const rtl::Variant& a, const rtl::Variant& b, CmpOp op)
{
    if (isNullish(a) || isNullish(b))
        return false;
    try {
        int c;
        if (a.isString() && b.isString()) {
            c = QString::compare(a.rawString(), b.rawString(), Qt::CaseSensitive);
        } else {
            if (a == b)
                c = 0;
            else if (a < b)
                c = -1;
            else if (a > b)
                c = 1;
            else
                return false;
        }
        switch (op) {
        case CmpOp::Eq: return c == 0;
        case CmpOp::Ne: return c != 0;
        case CmpOp::Lt: return c < 0;
        case CmpOp::Le: return c <= 0;
        case CmpOp::Gt: return c > 0;
        case CmpOp::Ge: return c >= 0;
        }
    } catch (const rtl::Exception&) {
    }
    return false;
}

class CmpExpr : public FilterExpr
{
public:
    CmpExpr(Operand l, CmpOp op, Operand r) : m_l(std::move(l)), m_op(op), m_r(std::move(r)) {}
    bool eval(const QList<rtl::Variant>& row) const override
    {
        return compareValues(m_l.value(row), m_r.value(row), m_op);
    }

private:
    Operand m_l;
    CmpOp m_op;
    Operand m_r;
};

class IsNullExpr : public FilterExpr
{
public:
    IsNullExpr(Operand o, bool negate) : m_o(std::move(o)), m_negate(negate) {}
    bool eval(const QList<rtl::Variant>& row) const override { return isNullish(m_o.value(row)) != m_negate; }

private:
    Operand m_o;
    bool m_negate;
};

class LogicExpr : public FilterExpr
{
public:
    enum Kind { And, Or, Not };
    LogicExpr(Kind k, std::unique_ptr<FilterExpr> a, std::unique_ptr<FilterExpr> b = nullptr)
        : m_k(k), m_a(std::move(a)), m_b(std::move(b))
    {
    }
    bool eval(const QList<rtl::Variant>& row) const override
    {
        switch (m_k) {
        case And: return m_a->eval(row) && m_b->eval(row);
        case Or: return m_a->eval(row) || m_b->eval(row);
        case Not: return !m_a->eval(row);
        }
        return false;
    }

private:
    Kind m_k;
    std::unique_ptr<FilterExpr> m_a, m_b;
};

class FilterParser
{
public:
    FilterParser(const QString& text, std::function<int(const QString&)> resolve)
        : m_text(text), m_resolve(std::move(resolve))
    {
        tokenize();
    }

    std::unique_ptr<FilterExpr> parse()
    {
        auto e = parseOr();
        if (m_pos < m_tokens.size())
            fail(QStringLiteral("se esperaba el final y se encontró '%1'").arg(m_tokens[m_pos].text));
        return e;
    }

private:
    struct Token
    {
        enum Kind { Ident, Number, Text, Op, LParen, RParen } kind;
        QString text;
    };

    [[noreturn]] void fail(const QString& why) const
    {
        throw EDatabaseError(QStringLiteral("Filtro no válido \"%1\": %2").arg(m_text, why));
    }

    void tokenize()
    {
        const QString& s = m_text;
        int i = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c.isSpace()) {
                ++i;
            } else if (c == u'(') {
                m_tokens.append({Token::LParen, QStringLiteral("(")});
                ++i;
            } else if (c == u')') {
                m_tokens.append({Token::RParen, QStringLiteral(")")});
                ++i;
            } else if (c == u'\'') {
                QString v;
                ++i;
                bool closed = false;
                while (i < s.size()) {
                    if (s[i] == u'\'') {
                        if (i + 1 < s.size() && s[i + 1] == u'\'') {
                            v += u'\'';
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    v += s[i++];
                }
                if (!closed)
                    fail(QStringLiteral("texto sin comilla de cierre"));
                m_tokens.append({Token::Text, v});
            } else if (c.isDigit() || ((c == u'-' || c == u'.') && i + 1 < s.size() && s[i + 1].isDigit()
                                       && (m_tokens.isEmpty() || m_tokens.last().kind == Token::Op
                                           || m_tokens.last().kind == Token::LParen))) {
                int j = i + 1;
                while (j < s.size() && (s[j].isDigit() || s[j] == u'.'))
                    ++j;
                m_tokens.append({Token::Number, s.mid(i, j - i)});
                i = j;
            } else if (c.isLetter() || c == u'_' || c == u'[' || c == u'"') {
                if (c == u'[' || c == u'"') {
                    const QChar close = c == u'[' ? u']' : u'"';
                    const int j = s.indexOf(close, i + 1);
                    if (j < 0)
                        fail(QStringLiteral("nombre de campo sin cierre"));
                    m_tokens.append({Token::Ident, s.mid(i + 1, j - i - 1)});
                    i = j + 1;
                } else {
                    int j = i + 1;
                    while (j < s.size() && (s[j].isLetterOrNumber() || s[j] == u'_' || s[j] == u'.'))
                        ++j;
                    m_tokens.append({Token::Ident, s.mid(i, j - i)});
                    i = j;
                }
            } else if (c == u'<' || c == u'>' || c == u'=' || c == u'!') {
                QString op(c);
                if (i + 1 < s.size() && (s[i + 1] == u'=' || (c == u'<' && s[i + 1] == u'>')))
                    op += s[i + 1];
                if (op == QLatin1String("!"))
                    fail(QStringLiteral("operador '!' desconocido"));
                m_tokens.append({Token::Op, op});
                i += op.size();
            } else {
                fail(QStringLiteral("carácter inesperado '%1'").arg(c));
            }
        }
    }

    bool isKeyword(const QString& kw) const
    {
        return m_pos < m_tokens.size() && m_tokens[m_pos].kind == Token::Ident
            && m_tokens[m_pos].text.compare(kw, Qt::CaseInsensitive) == 0;
    }

    std::unique_ptr<FilterExpr> parseOr()
    {
        auto left = parseAnd();
        while (isKeyword(QStringLiteral("OR"))) {
            ++m_pos;
            left = std::make_unique<LogicExpr>(LogicExpr::Or, std::move(left), parseAnd());
        }
        return left;
    }

    std::unique_ptr<FilterExpr> parseAnd()
    {
        auto left = parseNot();
        while (isKeyword(QStringLiteral("AND"))) {
            ++m_pos;
            left = std::make_unique<LogicExpr>(LogicExpr::And, std::move(left), parseNot());
        }
        return left;
    }

    std::unique_ptr<FilterExpr> parseNot()
    {
        if (isKeyword(QStringLiteral("NOT"))) {
            ++m_pos;
            return std::make_unique<LogicExpr>(LogicExpr::Not, parseNot());
        }
        return parsePrimary();
    }

    std::unique_ptr<FilterExpr> parsePrimary()
    {
        if (m_pos >= m_tokens.size())
            fail(QStringLiteral("la expresión está incompleta"));
        if (m_tokens[m_pos].kind == Token::LParen) {
            ++m_pos;
            auto e = parseOr();
            if (m_pos >= m_tokens.size() || m_tokens[m_pos].kind != Token::RParen)
                fail(QStringLiteral("falta ')'"));
            ++m_pos;
            return e;
        }
        Operand left = parseOperand();
        if (isKeyword(QStringLiteral("IS"))) {
            ++m_pos;
            bool negate = false;
            if (isKeyword(QStringLiteral("NOT"))) {
                negate = true;
                ++m_pos;
            }
            if (!isKeyword(QStringLiteral("NULL")))
                fail(QStringLiteral("se esperaba NULL después de IS"));
            ++m_pos;
            return std::make_unique<IsNullExpr>(std::move(left), negate);
        }
        if (m_pos >= m_tokens.size() || m_tokens[m_pos].kind != Token::Op)
            fail(QStringLiteral("se esperaba un operador de comparación"));
        const QString op = m_tokens[m_pos++].text;
        CmpOp cmp;
        if (op == QLatin1String("="))
            cmp = CmpOp::Eq;
        else if (op == QLatin1String("<>") || op == QLatin1String("!="))
            cmp = CmpOp::Ne;
        else if (op == QLatin1String("<"))
            cmp = CmpOp::Lt;
        else if (op == QLatin1String("<="))
            cmp = CmpOp::Le;
        else if (op == QLatin1String(">"))
            cmp = CmpOp::Gt;
        else if (op == QLatin1String(">="))
            cmp = CmpOp::Ge;
        else
            fail(QStringLiteral("operador '%1' desconocido").arg(op));
        Operand right = parseOperand();
        return std::make_unique<CmpExpr>(std::move(left), cmp, std::move(right));
    }

    Operand parseOperand()
    {
        if (m_pos >= m_tokens.size())
            fail(QStringLiteral("falta un operando"));
        const Token t = m_tokens[m_pos++];
        Operand o;
        switch (t.kind) {
        case Token::Number: {
            bool ok = false;
            const qint64 n = t.text.toLongLong(&ok);
            if (ok)
                o.literal = (n >= INT_MIN && n <= INT_MAX) ? rtl::Variant(qint32(n)) : rtl::Variant(n);
            else {
                const double d = t.text.toDouble(&ok);
                if (!ok)
                    fail(QStringLiteral("número no válido '%1'").arg(t.text));
                o.literal = d;
            }
            return o;
        }
        case Token::Text:
            o.literal = t.text;
            return o;
        case Token::Ident:
            if (t.text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                o.literal = rtl::Variant::Null();
                return o;
            }
            o.field = m_resolve(t.text);
            if (o.field < 0)
                fail(QStringLiteral("campo '%1' no encontrado").arg(t.text));
            return o;
        default:
            fail(QStringLiteral("operando inesperado '%1'").arg(t.text));
        }
    }

    QString m_text;
    std::function<int(const QString&)> m_resolve;
    QList<Token> m_tokens;
    int m_pos = 0;
};

} // namespace

// ---------------------------------------------------------------------------

TDataSet::TDataSet(QObject* parent) : QAbstractTableModel(parent) {}

TDataSet::~TDataSet() = default;

void TDataSet::Fail(const QString& message) const
{
    const QString name = objectName();
    throw EDatabaseError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
}

void TDataSet::CheckActive() const
{
    if (m_state == dsInactive)
        Fail(QStringLiteral("No se puede realizar esta operación con el conjunto de datos cerrado"));
}

void TDataSet::CheckBrowse()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert)
        Post();
}

void TDataSet::SetActive(bool active)
{
    active ? Open() : Close();
}

void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(*this);
    beginResetModel();
    try {
        DoOpen();
        m_filter = parseFilter();
    } catch (...) {
        m_rows.clear();
        m_view.clear();
        if (!hasPersistentDefs()) {
            destroyFields();
            m_fieldDefs.Clear();
            m_defsFromResult = false;
        }
        m_state = dsInactive;
        endResetModel();
        throw;
    }
    m_state = dsBrowse;
    rebuildView();
    m_cur = 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
    endResetModel();
    if (AfterOpen)
        AfterOpen(*this);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(*this);
    beginResetModel();
    m_buffer.clear();
    m_state = dsInactive;
    DoClose();
    m_rows.clear();
    m_view.clear();
    m_filter.reset();
    if (m_defsFromResult) {
        destroyFields();
        m_fieldDefs.Clear();
        m_defsFromResult = false;
    }
    m_cur = 0;
    m_eof = m_bof = true;
    endResetModel();
    if (AfterClose)
        AfterClose(*this);
}

void TDataSet::destroyFields()
{
    m_fields.clear();
}

void TDataSet::LoadData(const QList<TFieldDef>& sourceDefs, QList<Row> rows)
{
    if (hasPersistentDefs()) {
        QList<int> map;
        for (const TFieldDef& def : m_fieldDefs.items()) {
            int src = -1;
            for (int i = 0; i < sourceDefs.size(); ++i)
                if (sourceDefs[i].Name.compare(def.Name, Qt::CaseInsensitive) == 0) {
                    src = i;
                    break;
                }
            if (src < 0)
                Fail(QStringLiteral("Campo '%1' no encontrado").arg(def.Name));
            map.append(src);
        }
        // Existing fields keep whatever was set on them.
        std::vector<std::unique_ptr<TField>> fields;
        for (const TFieldDef& def : m_fieldDefs.items()) {
            std::unique_ptr<TField> f;
            for (auto& old : m_fields)
                if (old && old->FieldName().compare(def.Name, Qt::CaseInsensitive) == 0)
                    f = std::move(old);
            if (!f || f->DataType() != def.DataType)
                f = std::make_unique<TField>(this, def);
            fields.push_back(std::move(f));
        }
        QList<Row> converted;
        converted.reserve(rows.size());
        for (const Row& r : rows) {
            Row out;
            out.reserve(map.size());
            for (int i = 0; i < map.size(); ++i)
                out.append(fields[size_t(i)]->Coerce(r.value(map[i], rtl::Variant::Null())));
            converted.append(std::move(out));
        }
        m_fields = std::move(fields);
        for (size_t i = 0; i < m_fields.size(); ++i)
            m_fields[i]->m_index = int(i);
        m_rows = std::move(converted);
    } else {
        std::vector<std::unique_ptr<TField>> fields;
        for (const TFieldDef& def : sourceDefs)
            fields.push_back(std::make_unique<TField>(this, def));
        for (Row& r : rows) {
            while (r.size() < int(fields.size()))
                r.append(rtl::Variant::Null());
            for (size_t i = 0; i < fields.size(); ++i)
                r[int(i)] = fields[i]->Coerce(r[int(i)]);
        }
        m_fields = std::move(fields);
        for (size_t i = 0; i < m_fields.size(); ++i)
            m_fields[i]->m_index = int(i);
        m_fieldDefs.Clear();
        for (const TFieldDef& def : sourceDefs)
            m_fieldDefs.Add(def);
        m_defsFromResult = true;
        m_rows = std::move(rows);
    }
}

void TDataSet::ReplaceData(const std::function<void()>& load)
{
    if (m_state == dsEdit || m_state == dsInsert)
        Cancel();
    beginResetModel();
    try {
        load();
        m_filter = parseFilter();
    } catch (...) {
        endResetModel();
        throw;
    }
    m_state = dsBrowse;
    rebuildView();
    m_cur = 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
    endResetModel();
}

TField* TDataSet::Fields(int index) const
{
    if (index < 0 || index >= int(m_fields.size()))
        throw rtl::ERangeError(QStringLiteral("Índice de campo fuera de límites (%1)").arg(index));
    return m_fields[size_t(index)].get();
}

TField* TDataSet::FindField(const QString& name) const
{
    const QString n = name.trimmed();
    for (const auto& f : m_fields)
        if (f->FieldName().compare(n, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name))
        return f;
    Fail(QStringLiteral("Campo '%1' no encontrado").arg(name));
}

QStringList TDataSet::FieldNames() const
{
    QStringList out;
    for (const auto& f : m_fields)
        out.append(f->FieldName());
    return out;
}

const rtl::Variant* TDataSet::currentValue(int fieldIndex) const
{
    if (m_state == dsEdit || m_state == dsInsert)
        return fieldIndex >= 0 && fieldIndex < m_buffer.size() ? &m_buffer[fieldIndex] : nullptr;
    if (m_state == dsInactive || m_view.isEmpty() || m_cur < 0 || m_cur >= m_view.size())
        return nullptr;
    const Row& r = m_rows[m_view[m_cur]];
    return fieldIndex >= 0 && fieldIndex < r.size() ? &r[fieldIndex] : nullptr;
}

void TDataSet::setCurrentValue(int fieldIndex, const rtl::Variant& value)
{
    if (m_state != dsEdit && m_state != dsInsert)
        Fail(QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
    TField* f = Fields(fieldIndex);
    if (f->ReadOnly() || f->AutoGenerateValue() == arAutoInc)
        Fail(QStringLiteral("El campo '%1' no se puede modificar").arg(f->FieldName()));
    m_buffer[fieldIndex] = value;
}

bool TDataSet::rowVisible(int row) const
{
    return !m_filter || m_filter->eval(m_rows[row]);
}

void TDataSet::rebuildView()
{
    m_view.clear();
    m_view.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        if (rowVisible(i))
            m_view.append(i);
}

std::shared_ptr<FilterExpr> TDataSet::parseFilter()
{
    if (!m_filtered || m_filterText.trimmed().isEmpty())
        return nullptr;
    FilterParser parser(m_filterText, [this](const QString& n) {
        TField* f = FindField(n);
        return f ? f->Index() : -1;
    });
    return parser.parse();
}

void TDataSet::applyFilterChange()
{
    if (!Active())
        return;
    std::shared_ptr<FilterExpr> filter = parseFilter();
    if (m_state == dsEdit || m_state == dsInsert)
        Post();
    beginResetModel();
    m_filter = std::move(filter);
    rebuildView();
    m_cur = 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
    endResetModel();
}

void TDataSet::SetFilter(const QString& filter)
{
    const QString old = m_filterText;
    m_filterText = filter;
    try {
        applyFilterChange();
    } catch (...) {
        m_filterText = old;
        throw;
    }
}

void TDataSet::SetFiltered(bool filtered)
{
    const bool old = m_filtered;
    m_filtered = filtered;
    try {
        applyFilterChange();
    } catch (...) {
        m_filtered = old;
        throw;
    }
}

int TDataSet::RecordCount() const
{
    return Active() ? int(m_view.size()) : 0;
}

int TDataSet::RecNo() const
{
    if (!Active() || m_view.isEmpty())
        return 0;
    return m_cur + 1;
}

void TDataSet::First()
{
    CheckBrowse();
    m_cur = 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
}

void TDataSet::Last()
{
    CheckBrowse();
    m_cur = qMax(0, int(m_view.size()) - 1);
    m_eof = true;
    m_bof = m_view.isEmpty();
}

void TDataSet::Next()
{
    CheckBrowse();
    if (m_cur + 1 < m_view.size()) {
        ++m_cur;
        m_bof = false;
    } else {
        m_eof = true;
    }
}

void TDataSet::Prior()
{
    CheckBrowse();
    if (m_cur > 0) {
        --m_cur;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

bool TDataSet::Eof() const
{
    return !Active() || m_eof;
}

bool TDataSet::Bof() const
{
    return !Active() || m_bof;
}

QList<int> TDataSet::fieldIndexes(const QString& keyFields) const
{
    QList<int> out;
    for (const QString& n : keyFields.split(u';', Qt::SkipEmptyParts))
        out.append(FieldByName(n.trimmed())->Index());
    if (out.isEmpty())
        Fail(QStringLiteral("No se indicaron campos de búsqueda"));
    return out;
}

int TDataSet::findRow(const QList<int>& idx, const QList<rtl::Variant>& values, TLocateOptions options) const
{
    if (values.size() != idx.size())
        Fail(QStringLiteral("La búsqueda indica %1 campos y %2 valores").arg(idx.size()).arg(values.size()));
    for (int pos = 0; pos < m_view.size(); ++pos) {
        const Row& r = m_rows[m_view[pos]];
        bool all = true;
        for (int k = 0; k < idx.size() && all; ++k) {
            const rtl::Variant& v = r[idx[k]];
            const rtl::Variant& key = values[k];
            if (isNullish(key) || isNullish(v)) {
                all = isNullish(key) && isNullish(v);
                continue;
            }
            try {
                if (v.isString()) {
                    const QString kt = key.toString();
                    const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
                    all = (options & loPartialKey) ? v.rawString().startsWith(kt, cs)
                                                   : v.rawString().compare(kt, cs) == 0;
                } else {
                    all = v == key;
                }
            } catch (const rtl::Exception&) {
                all = false;
            }
        }
        if (all)
            return pos;
    }
    return -1;
}

namespace {

// The key values of a search over fieldCount fields: an array holds one per field (a
// one-element array too, for one field); anything else is the one field's value.
QList<rtl::Variant> keyValueList(const rtl::Variant& keyValues, qsizetype fieldCount)
{
    if (keyValues.isArray() && (fieldCount > 1 || keyValues.arrayCount() == 1))
        return keyValues.items();
    return {keyValues};
}

} // namespace

bool TDataSet::Locate(const QString& keyFields, const rtl::Variant& keyValues, TLocateOptions options)
{
    return Locate(keyFields, keyValueList(keyValues, fieldIndexes(keyFields).size()), options);
}

bool TDataSet::Locate(const QString& keyFields, const QList<rtl::Variant>& keyValues, TLocateOptions options)
{
    CheckBrowse();
    const int pos = findRow(fieldIndexes(keyFields), keyValues, options);
    if (pos < 0)
        return false;
    m_cur = pos;
    m_eof = m_bof = false;
    return true;
}

rtl::Variant TDataSet::Lookup(const QString& keyFields, const rtl::Variant& keyValues, const QString& resultFields)
{
    CheckBrowse();
    const QList<int> idx = fieldIndexes(keyFields);
    const QList<int> res = fieldIndexes(resultFields);
    const int pos = findRow(idx, keyValueList(keyValues, idx.size()), 0);
    if (pos < 0)
        return rtl::Variant::Null();
    const Row& r = m_rows[m_view[pos]];
    if (res.size() == 1)
        return r[res[0]];
    QList<rtl::Variant> out;
    for (int i : res)
        out.append(r[i]);
    return rtl::Variant(out);
}

void TDataSet::Append()
{
    CheckBrowse();
    m_buffer = Row(int(m_fields.size()), rtl::Variant::Null());
    m_state = dsInsert;
}

void TDataSet::Edit()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    if (m_view.isEmpty()) {
        Append();
        return;
    }
    m_buffer = m_rows[m_view[m_cur]];
    m_state = dsEdit;
}

void TDataSet::Post()
{
    CheckActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    if (BeforePost)
        BeforePost(*this);
    for (const auto& f : m_fields)
        if (f->Required() && f->AutoGenerateValue() != arAutoInc && isNullish(m_buffer[f->Index()]))
            Fail(QStringLiteral("El campo '%1' debe tener un valor").arg(f->FieldName()));
    if (m_state == dsInsert) {
        const int row = int(m_rows.size());
        m_rows.append(m_buffer);
        try {
            RecordInserted(row);
        } catch (...) {
            m_rows.removeLast();
            throw;
        }
        m_state = dsBrowse;
        m_buffer.clear();
        if (rowVisible(row)) {
            const int pos = int(m_view.size());
            beginInsertRows(QModelIndex(), pos, pos);
            m_view.append(row);
            endInsertRows();
            m_cur = pos;
            m_eof = m_bof = false;
        }
    } else {
        const int row = m_view[m_cur];
        RecordModified(row);
        m_rows[row] = m_buffer;
        m_state = dsBrowse;
        m_buffer.clear();
        if (!rowVisible(row)) {
            beginRemoveRows(QModelIndex(), m_cur, m_cur);
            m_view.removeAt(m_cur);
            endRemoveRows();
            m_cur = qBound(0, m_cur, qMax(0, int(m_view.size()) - 1));
            m_eof = m_view.isEmpty();
        } else if (!m_fields.empty()) {
            emit dataChanged(index(m_cur, 0), index(m_cur, int(m_fields.size()) - 1));
        }
    }
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel()
{
    if (m_state == dsEdit || m_state == dsInsert) {
        m_buffer.clear();
        m_state = dsBrowse;
    }
}

void TDataSet::Delete()
{
    CheckActive();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (m_view.isEmpty())
        Fail(QStringLiteral("No se puede borrar: el conjunto de datos está vacío"));
    const int row = m_view[m_cur];
    RecordDeleting(row);
    beginRemoveRows(QModelIndex(), m_cur, m_cur);
    m_rows.removeAt(row);
    m_view.removeAt(m_cur);
    for (int& v : m_view)
        if (v > row)
            --v;
    endRemoveRows();
    if (m_cur >= m_view.size())
        m_cur = qMax(0, int(m_view.size()) - 1);
    m_eof = m_view.isEmpty();
    m_bof = m_view.isEmpty();
}

void TDataSet::EmptyDataSet()
{
    CheckActive();
    Cancel();
    beginResetModel();
    m_rows.clear();
    m_view.clear();
    m_cur = 0;
    m_eof = m_bof = true;
    endResetModel();
}

ProviderResult TDataSet::ToProviderResult(bool upperCaseNames) const
{
    ProviderResult out;
    for (const auto& f : m_fields) {
        ProviderField pf;
        pf.name = upperCaseNames ? f->FieldName().toUpper() : f->FieldName();
        pf.dataType = FieldTypeToProviderName(f->DataType());
        pf.size = f->Size();
        out.fields.append(pf);
    }
    out.rows = m_rows;
    return out;
}

int TDataSet::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_view.size());
}

int TDataSet::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant TDataSet::data(const QModelIndex& idx, int role) const
{
    if (!idx.isValid() || idx.row() < 0 || idx.row() >= m_view.size() || idx.column() < 0
        || idx.column() >= int(m_fields.size()))
        return QVariant();
    const TField* f = m_fields[size_t(idx.column())].get();
    const rtl::Variant& v = m_rows[m_view[idx.row()]].at(idx.column());
    switch (role) {
    case Qt::DisplayRole: {
        if (isNullish(v))
            return QString();
        try {
            if (f->DataType() == ftBlob)
                return QStringLiteral("(BLOB)");
            if (f->Currency() && (IsFloatType(f->DataType()) || IsIntegerType(f->DataType())))
                return rtl::FormatFloat(QStringLiteral("#,##0.00"), v.toExtended());
            return v.isString() ? v.rawString() : v.toString();
        } catch (const rtl::Exception&) {
            return QString();
        }
    }
    case Qt::EditRole:
        return v.toQVariant();
    case Qt::TextAlignmentRole:
        if (IsIntegerType(f->DataType()) || IsFloatType(f->DataType()))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TDataSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(m_fields.size()))
            return QVariant();
        return m_fields[size_t(section)]->DisplayLabel();
    }
    return section + 1;
}

} // namespace data
