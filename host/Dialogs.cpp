/*
 * Routes each message box, error display and folder request through one replaceable service,
 * reached with Dialogs(). The Qt implementation turns a request into a modal dialog and maps the
 * button back to a MsgResult; the recording one logs the request under a mutex and answers from
 * queues filled beforehand. Both pass displayed or echoed text through DisplayText, while the
 * recorded entries keep the raw text. ScopedDialogService swaps the service in and puts the
 * earlier one back when destroyed.
 */
#include "host/Dialogs.h"
#include "host/Application.h"
#include "rtl/SwappableService.h"
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMutexLocker>

namespace host {

// CR LF must be replaced before the lone CR: "a\r\nb\rc" gives "a\nb\nc", while the other order
// would turn the CR LF into two line breaks.
QString DisplayText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

namespace {

// Null when no window of the application is active; the dialog then opens without a parent.
QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

QMessageBox::Icon qtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The recording service's reply when its answer queue is empty.
MsgResult defaultAnswer(MsgButtons buttons)
{
    return (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel) ? MsgResult::Yes : MsgResult::Ok;
}

QString applicationTitle()
{
    const QString title = Application()->Title();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

// Under the test command (ZALMOR_REFUSE_MODAL_DIALOGS set) no modal window may open:
// nobody would close it and the test would wait for ctest's timeout. A test that
// forgot the recording service stops here at once, naming what was asked.
void refuseUnderTests(const char* what, const QString& title, const QString& text)
{
    // A variable set to an empty value counts as unset here, so dialogs still open.
    if (qEnvironmentVariableIsEmpty("ZALMOR_REFUSE_MODAL_DIALOGS"))
        return;
    // The three texts go in through a single arg() call, so a "%1" inside a title or message is
    // not substituted again. qFatal ends the process.
    qFatal("%s", qPrintable(QStringLiteral("Se pidió %1 en una prueba sin el servicio de diálogos que graba: "
                                           "«%2» %3")
                                .arg(QLatin1String(what), title, DisplayText(text))));
}

} // namespace

MsgResult QtDialogService::MessageBox(const QString& title, const QString& text, MsgIcon icon, MsgButtons buttons)
{
    QMessageBox::StandardButtons qb = QMessageBox::Ok;
    switch (buttons) {
    case MsgButtons::Ok: qb = QMessageBox::Ok; break;
    case MsgButtons::OkCancel: qb = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MsgButtons::YesNo: qb = QMessageBox::Yes | QMessageBox::No; break;
    case MsgButtons::YesNoCancel: qb = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    refuseUnderTests("un cuadro de mensaje", title, text);
    QMessageBox box(qtIcon(icon), title, DisplayText(text), qb, dialogParent());
    // With Qt's automatic format, a message that looks like HTML would be rendered as markup.
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Ok: return MsgResult::Ok;
    // Taken when exec() reports none of the four buttons above: Ok if that was the only choice
    // offered, otherwise Cancel, so it is never read as consent.
    default: return buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Cancel;
    }
}

void QtDialogService::ShowError(const QString& message)
{
    refuseUnderTests("la ventana de error", applicationTitle(), message);
    QMessageBox box(QMessageBox::Critical, applicationTitle(), DisplayText(message), QMessageBox::Ok, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtDialogService::SelectFolder(QString& folder, const QString& initialFolder)
{
    refuseUnderTests("el selector de carpetas", QString(), initialFolder);
    const QString chosen = QFileDialog::getExistingDirectory(dialogParent(), QString(), initialFolder);
    // An empty path means the picker was cancelled; the caller's folder keeps its value.
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

MsgResult RecordingDialogService::MessageBox(const QString& title, const QString& text, MsgIcon icon,
                                             MsgButtons buttons)
{
    // Held to the end, so the entry, its echo and the answer taken from the queue stay together
    // when several threads ask.
    QMutexLocker lock(&m_mutex);
    m_entries.append({Kind::Message, title, text, icon, buttons});
    if (m_echo) {
        std::fprintf(m_echo, "%s\n", DisplayText(text).toLocal8Bit().constData());
        std::fflush(m_echo);
    }
    // Answers are used up in queue order whatever box asks, and are not checked against the
    // buttons offered. ShowError takes none.
    return m_answers.isEmpty() ? defaultAnswer(buttons) : m_answers.takeFirst();
}

void RecordingDialogService::ShowError(const QString& message)
{
    QMutexLocker lock(&m_mutex);
    m_entries.append({Kind::Error, QString(), message, MsgIcon::Error, MsgButtons::Ok});
    if (m_echo) {
        std::fprintf(m_echo, "%s%s\n", m_errorPrefix, DisplayText(message).toLocal8Bit().constData());
        std::fflush(m_echo);
    }
}

bool RecordingDialogService::SelectFolder(QString& folder, const QString& initialFolder)
{
    QMutexLocker lock(&m_mutex);
    m_entries.append({Kind::Folder, QString(), initialFolder, MsgIcon::None, MsgButtons::OkCancel});
    // A queued empty text is consumed too, so a script can cancel one request and accept the next.
    const QString chosen = m_folders.isEmpty() ? QString() : m_folders.takeFirst();
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

void RecordingDialogService::queueAnswer(MsgResult answer)
{
    QMutexLocker lock(&m_mutex);
    m_answers.append(answer);
}

void RecordingDialogService::queueFolder(const QString& folder)
{
    QMutexLocker lock(&m_mutex);
    m_folders.append(folder);
}

QList<RecordingDialogService::Entry> RecordingDialogService::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

QStringList RecordingDialogService::errors() const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const Entry& e : m_entries)
        if (e.kind == Kind::Error)
            out << e.text;
    return out;
}

QStringList RecordingDialogService::messages() const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const Entry& e : m_entries)
        if (e.kind == Kind::Message)
            out << e.text;
    return out;
}

// Drops unused answers and folders along with the log; the echo stream and prefix stay.
void RecordingDialogService::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_answers.clear();
    m_folders.clear();
}

namespace {
rtl::SwappableService<IDialogService, QtDialogService> g_service;
} // namespace

IDialogService& Dialogs()
{
    return g_service.get();
}

void SetDialogService(IDialogService* service)
{
    g_service.set(service);
}

// Nested objects must be destroyed in reverse order of creation, since each restores the service
// it found. The service passed in must outlive this object.
ScopedDialogService::ScopedDialogService(IDialogService* service) : m_previous(g_service.exchange(service)) {}

ScopedDialogService::~ScopedDialogService()
{
    g_service.set(m_previous);
}

} // namespace host
