/*
 * Recovers an exception's text by rethrowing the captured pointer, then hands that text to the
 * error display.
 */
#include "host/Guard.h"
#include "host/Dialogs.h"
#include "rtl/Exceptions.h"

namespace host {

QString ExceptionMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const rtl::Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Error desconocido");
    }
    // Reached for a null pointer, which gives a null text.
    return QString();
}

void ShowException(std::exception_ptr error)
{
    const QString message = ExceptionMessage(error);
    // Guard calls this from a noexcept function, so an escaping exception would end the process.
    try {
        Dialogs().ShowError(message);
    } catch (...) {
        // The error display itself failed; nothing more can be shown.
    }
}

} // namespace host
