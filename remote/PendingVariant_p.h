#pragma once
// Internal to remote: a variant as read so far, shared by the conversion of parsed
// messages (Marshal.cpp) and the stream reader (WireReader.cpp).
#include "remote/Marshal.h"
#include "rtl/Variant.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace remote::detail {

// A variant message as read so far: the kind last set (its field number; 0 for none)
// and that kind's value. Every variant, read from a parsed message or from bytes,
// becomes a variant through finish(), so a kind is converted in one place.
struct PendingVariant
{
    int kind = 0;
    quint64 bits = 0; // a number as its field holds it (sint fields decoded), floats as their bits
    QString text;
    QByteArray bytes;
    // A text or byte array read in place (the values of a row): its bytes in the row's.
    const char* view = nullptr;
    int viewSize = 0;
    bool sameAsKnown = false; // the text in place equals what the reader was told it knew
    struct Array
    {
        QList<rtl::Variant> items; // each final
        QString error;             // the first item out of range
    };
    std::unique_ptr<Array> array;

    // Sets the kind, dropping the value of another one, as the parser's oneof does.
    void set(int k)
    {
        if (kind == k)
            return;
        kind = k;
        bits = 0;
        text = QString();
        bytes = QByteArray();
        view = nullptr;
        viewSize = 0;
        sameAsKnown = false;
        array.reset();
        if (k == wire::Variant::kArrayFieldNumber)
            array = std::make_unique<Array>();
    }
};

// The variant a pending one stands for, read whole (not in place); a value out of the
// range of its kind gives an empty variant and sets error (when not already set).
rtl::Variant finish(PendingVariant& v, QString& error);
// The value a pending one stands for, as a provider's row hands it over, the items of an
// array aside (arrayOf): a value out of range gives an empty one and sets error, texts
// and byte arrays read in place stay in place.
data::ProviderValue provided(const PendingVariant& v, QString& error);
// The items of an array, or an empty variant and error set when one is out of range.
rtl::Variant arrayOf(PendingVariant& v, QString& error);

} // namespace remote::detail
