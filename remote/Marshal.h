#pragma once
// Automation variants and provider rows to and from the wire, kind for kind: a value
// read back from the wire is identical() to the one written.
#include "data/ProviderClient.h"
#include "remote/itzor.pb.h"
#include "rtl/Variant.h"
#include <QList>

namespace remote {

namespace wire = zalmor::remote::v1;

void toWire(const rtl::Variant& value, wire::Variant* out);
// A wire variant with no kind set reads as empty. A value out of the range of its kind
// (an i2 above 32767, for example) raises rtl::EConvertError.
rtl::Variant fromWire(const wire::Variant& value);

void toWire(const QList<rtl::Variant>& values, google::protobuf::RepeatedPtrField<wire::Variant>* out);
QList<rtl::Variant> fromWire(const google::protobuf::RepeatedPtrField<wire::Variant>& values);

void toWire(const data::ProviderParam& param, wire::Param* out);
data::ProviderParam fromWire(const wire::Param& param);

void toWire(const QList<data::ProviderField>& fields, google::protobuf::RepeatedPtrField<wire::Field>* out);
void toWire(const data::ProviderResult& result, wire::OpenReply* out);
data::ProviderResult fromWire(const wire::OpenReply& reply);

// Rows written straight as the wire's bytes, the way OpenReply writes its field 2 (tag,
// length, Row message) and OpenChunk carries them: a sender adds each value in column
// order and ends the row, with no message object per row or value. Each value is what
// toWire() writes for the variant of that kind.
class RowBytes
{
public:
    // Rows are appended to `out`.
    explicit RowBytes(std::string& out) : m_out(out) {}
    void null();
    void i2(qint32 value);
    void r8(double value);
    void date(double days);
    void str(const char* utf8, size_t size); // well-formed UTF-8
    void variant(const rtl::Variant& value);
    // Appends the row of the values added since the last end.
    void end();
    // A whole row of variants.
    void row(const QList<rtl::Variant>& values);

private:
    std::string& m_out;
    std::string m_row; // the current row's values
    wire::Variant m_scratch;
};

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF (what
// Qt reads back unchanged).
bool validUtf8(const char* text, qsizetype n);

// Texts cross the wire as UTF-8.
void setWireText(const QString& s, std::string* out);
inline std::string toWireText(const QString& s)
{
    std::string out;
    setWireText(s, &out);
    return out;
}
inline QString fromWireText(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace remote
