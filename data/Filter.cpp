/*
 * Turns filter text into a tree of conditions that can be evaluated row after row without parsing
 * again. The parser first splits the whole text into tokens, then descends through OR, AND, NOT
 * and single conditions, each level calling the next tighter one and building nodes on the way
 * back. Field names become row indexes during parsing, so evaluation just asks the FilterRow for
 * values by index. Text that does not parse raises EDatabaseError, whereas values that cannot be
 * compared make a comparison false.
 */
#include "data/Filter.h"

#include <climits>

namespace data {

namespace {

// One side of a condition. A field index of 0 or more wins over the literal, so parseOperand sets
// one or the other.
struct Operand
{
    int field = -1; // or a literal
    rtl::Variant literal;
    rtl::Variant value(const FilterRow& row) const { return field >= 0 ? row.value(field) : literal; }
};

enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };

// Null matches nothing; texts compare as texts, the rest by the variant rules.
bool compareValues(const rtl::Variant& a, const rtl::Variant& b, CmpOp op)
{
    // Applies to <> as well, so a null field fails both x = 1 and x <> 1. The logic is two-valued:
    // NOT x = 1 is true for that row, because the inner comparison gave false.
    if (isNullish(a) || isNullish(b))
        return false;
    // An rtl exception from comparing the values ends as false, so one row with an unsuitable
    // value does not abort the filtering of the others.
    try {
        int c;
        if (a.isString() && b.isString()) {
            c = QString::compare(a.rawString(), b.rawString(), Qt::CaseSensitive);
        } else {
            // When none of the three relations holds, the values have no order and the answer is
            // false even for <>.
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
    bool eval(const FilterRow& row) const override { return compareValues(m_l.value(row), m_r.value(row), m_op); }

private:
    Operand m_l;
    CmpOp m_op;
    Operand m_r;
};

class IsNullExpr : public FilterExpr
{
public:
    IsNullExpr(Operand o, bool negate) : m_o(std::move(o)), m_negate(negate) {}
    // The inequality works as an exclusive or: with negate set, a null value gives true != true,
    // which is false, as IS NOT NULL requires.
    bool eval(const FilterRow& row) const override { return isNullish(m_o.value(row)) != m_negate; }

private:
    Operand m_o;
    bool m_negate;
};

// Owns its operands. And and Or stop at the left side when it settles the result; Not uses m_a
// alone and leaves m_b null.
class LogicExpr : public FilterExpr
{
public:
    enum Kind { And, Or, Not };
    LogicExpr(Kind k, std::unique_ptr<FilterExpr> a, std::unique_ptr<FilterExpr> b = nullptr)
        : m_k(k), m_a(std::move(a)), m_b(std::move(b))
    {
    }
    bool eval(const FilterRow& row) const override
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
        // Runs after all members are initialised, so the token list and m_pos are ready. Errors in
        // the characters themselves are therefore thrown from the constructor, before parse is
        // called.
        tokenize();
    }

    std::unique_ptr<FilterExpr> parse()
    {
        auto e = parseOr();
        // parseOr stops at the first token it cannot use, so without this test the tail of "a = 1
        // b = 2" would be silently ignored.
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
                // A quote followed by another is one quote of the text, and a single one ends it:
                // 'D''Or' gives D'Or.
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
            } else if (c.isDigit() || ((c == u'-' || c == u'.') && i + 1 < s.size() && s[i + 1].isDigit() &&
                                       (m_tokens.isEmpty() || m_tokens.last().kind == Token::Op ||
                                        m_tokens.last().kind == Token::LParen))) {
                // A sign or leading dot gets here just at the start of the text or after an
                // operator or opening parenthesis, so a = -5 yields the number -5. Several dots
                // are accepted at this stage; parseOperand rejects a number such as 1.2.3.
                int j = i + 1;
                while (j < s.size() && (s[j].isDigit() || s[j] == u'.'))
                    ++j;
                m_tokens.append({Token::Number, s.mid(i, j - i)});
                i = j;
            } else if (c.isLetter() || c == u'_' || c == u'[' || c == u'"') {
                // Brackets or double quotes let a name hold spaces and signs. The delimiters are
                // dropped and the first closing one ends the name.
                if (c == u'[' || c == u'"') {
                    const QChar close = c == u'[' ? u']' : u'"';
                    const int j = s.indexOf(close, i + 1);
                    if (j < 0)
                        fail(QStringLiteral("nombre de campo sin cierre"));
                    m_tokens.append({Token::Ident, s.mid(i + 1, j - i - 1)});
                    i = j + 1;
                } else {
                    // A dot belongs to the name, so a qualified name reaches the resolver as one
                    // piece.
                    int j = i + 1;
                    while (j < s.size() && (s[j].isLetterOrNumber() || s[j] == u'_' || s[j] == u'.'))
                        ++j;
                    m_tokens.append({Token::Ident, s.mid(i, j - i)});
                    i = j;
                }
            } else if (c == u'<' || c == u'>' || c == u'=' || c == u'!') {
                // Takes two characters when they can form an operator, so <= is not read as <
                // followed by =. A pair such as == also becomes one token, which parsePrimary then
                // refuses as unknown.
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
        return m_pos < m_tokens.size() && m_tokens[m_pos].kind == Token::Ident &&
               m_tokens[m_pos].text.compare(kw, Qt::CaseInsensitive) == 0;
    }

    // Loosest level, so a OR b AND c groups as a OR (b AND c). The loop makes chains lean left: a
    // OR b OR c becomes (a OR b) OR c.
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

    // Binds tighter than AND: NOT a = 1 AND b = 2 negates the first comparison alone. Calling
    // itself allows NOT NOT.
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
        // A parenthesis encloses a whole condition, not an operand, so (a = 1) parses while (a) =
        // 1 fails at the closing parenthesis for want of an operator.
        if (m_tokens[m_pos].kind == Token::LParen) {
            ++m_pos;
            auto e = parseOr();
            if (m_pos >= m_tokens.size() || m_tokens[m_pos].kind != Token::RParen)
                fail(QStringLiteral("falta ')'"));
            ++m_pos;
            return e;
        }
        Operand left = parseOperand();
        // IS must be tested before the operator check below, because it is an identifier token and
        // not an Op.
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
            // Numbers within 32 bits become 32-bit literals and larger ones stay 64-bit:
            // 3000000000 is kept as qint64. Text with a decimal point, or too large for 64 bits,
            // fails toLongLong and is tried as a double.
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
        case Token::Text: o.literal = t.text; return o;
        case Token::Ident:
            // Recognised before the resolver is asked. As a literal it makes its comparison false,
            // so x = NULL matches no row; IS NULL is the test for missing values.
            if (t.text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                o.literal = rtl::Variant::Null();
                return o;
            }
            // Unknown names fail here, while parsing, even when there are no rows to filter.
            o.field = m_resolve(t.text);
            if (o.field < 0)
                fail(QStringLiteral("campo '%1' no encontrado").arg(t.text));
            return o;
        default: fail(QStringLiteral("operando inesperado '%1'").arg(t.text));
        }
    }

    QString m_text;
    std::function<int(const QString&)> m_resolve;
    QList<Token> m_tokens;
    int m_pos = 0;
};

} // namespace

// The parser lives just for this call. The returned tree owns its nodes and literals and keeps no
// reference to the text or to resolve.
std::unique_ptr<FilterExpr> parseFilter(const QString& text, std::function<int(const QString&)> resolve)
{
    return FilterParser(text, std::move(resolve)).parse();
}

} // namespace data
