#pragma once
// The host's dialog service: every message box, the standard error display and the
// folder picker go through it. The Qt implementation shows real modal dialogs; the
// recording one (tests, command line) answers at once from a script and keeps what
// was asked, so nothing ever waits on a modal window.
#include "host/HostExport.h"
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdio>

class QWidget;

namespace host {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

// A message text as shown: a single carriage return, or CR LF, becomes a line break.
ZHOST_EXPORT QString DisplayText(const QString& text);

class ZHOST_EXPORT IDialogService
{
public:
    virtual ~IDialogService() = default;
    // A modal message box; answers the button chosen (the default, Ok/Yes, when closed).
    virtual MsgResult MessageBox(const QString& title, const QString& text, MsgIcon icon,
                                 MsgButtons buttons = MsgButtons::Ok) = 0;
    // The standard error display: the error's message under the application's title.
    virtual void ShowError(const QString& message) = 0;
    // The folder picker (no initial folder unless given); true with the chosen folder.
    virtual bool SelectFolder(QString& folder, const QString& initialFolder = QString()) = 0;
};

// Real dialogs. With ZALMOR_REFUSE_MODAL_DIALOGS set (the test command sets it) every
// call ends the process at once with a message naming the box, instead of waiting.
class ZHOST_EXPORT QtDialogService : public IDialogService
{
public:
    MsgResult MessageBox(const QString& title, const QString& text, MsgIcon icon, MsgButtons buttons) override;
    void ShowError(const QString& message) override;
    bool SelectFolder(QString& folder, const QString& initialFolder) override;
};

class ZHOST_EXPORT RecordingDialogService : public IDialogService
{
public:
    enum class Kind { Message, Error, Folder };
    struct Entry
    {
        Kind kind;
        QString title;
        QString text; // as given (carriage returns kept)
        MsgIcon icon = MsgIcon::None;
        MsgButtons buttons = MsgButtons::Ok;
    };

    // echo: also write every message and error to this stream (the command line), an
    // error after errorPrefix.
    explicit RecordingDialogService(FILE* echo = nullptr, const char* errorPrefix = "Error: ")
        : m_echo(echo), m_errorPrefix(errorPrefix)
    {
    }

    MsgResult MessageBox(const QString& title, const QString& text, MsgIcon icon, MsgButtons buttons) override;
    void ShowError(const QString& message) override;
    bool SelectFolder(QString& folder, const QString& initialFolder) override;

    // Scripted answers, used in order; without one a box answers Ok (or Yes) and the
    // folder picker is cancelled.
    void queueAnswer(MsgResult answer);
    void queueFolder(const QString& folder); // an empty text means cancel

    QList<Entry> entries() const;
    QStringList errors() const;   // messages of the error display, in order
    QStringList messages() const; // texts of the message boxes, in order
    void clear();

private:
    mutable QMutex m_mutex;
    FILE* m_echo;
    const char* m_errorPrefix;
    QList<Entry> m_entries;
    QList<MsgResult> m_answers;
    QStringList m_folders;
};

// The process-wide service. Until one is set, the Qt implementation serves. The
// service set is not owned; pass nullptr to go back to the Qt implementation.
ZHOST_EXPORT IDialogService& Dialogs();
ZHOST_EXPORT void SetDialogService(IDialogService* service);

// Sets a service for the lifetime of the object (tests).
class ZHOST_EXPORT ScopedDialogService
{
public:
    explicit ScopedDialogService(IDialogService* service);
    ~ScopedDialogService();
    ScopedDialogService(const ScopedDialogService&) = delete;
    ScopedDialogService& operator=(const ScopedDialogService&) = delete;

private:
    IDialogService* m_previous;
};

} // namespace host
