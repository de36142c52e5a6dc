#pragma once
// Ctrl-C and SIGTERM during a run. The server's process cannot be stopped from here: the
// first interrupt says so and the run goes on to its end (the wait, the download and the
// cleanup of the process registry), whose outcome gives the exit code; a second one leaves at once with exit code 130
// and says what stays on the server. Outside its lifetime the signals act as usual.
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace cli {

class Interrupciones : public QObject
{
    Q_OBJECT
public:
    explicit Interrupciones(qint32 sesion);
    ~Interrupciones() override;

private:
    void Leer();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace cli
