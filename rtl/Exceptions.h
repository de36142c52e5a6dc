#pragma once
// Errors of the runtime. Every error carries its Spanish message, as a QString and as
// UTF-8 through what(). Subtypes let callers tell the kinds apart.
#include <QString>
#include <QByteArray>
#include <exception>

namespace rtl {

class Exception : public std::exception
{
public:
    explicit Exception(const QString& message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

#define RTL_DECLARE_ERROR(Name, Base)                                                                                  \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
    };

// The one kind raised by every failed text or variant conversion.
RTL_DECLARE_ERROR(EConvertError, Exception)
RTL_DECLARE_ERROR(EInvalidDate, Exception)
RTL_DECLARE_ERROR(EInvalidTime, Exception)
RTL_DECLARE_ERROR(EInOutError, Exception)
// Integer division by zero.
RTL_DECLARE_ERROR(EDivByZero, Exception)
// Floating-point division by zero.
RTL_DECLARE_ERROR(EZeroDivide, Exception)
// A plain error with a message, raised by application code.
RTL_DECLARE_ERROR(EGeneralError, Exception)
// Index outside an array's bounds.
RTL_DECLARE_ERROR(ERangeError, Exception)

} // namespace rtl
