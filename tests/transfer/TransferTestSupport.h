#pragma once
// Helpers of the transfer tests: files, a second process holding a file, and polling.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QtTest>
#include <functional>

namespace transfertest {

inline void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(data), data.size());
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<no se pudo leer>");
    return f.readAll();
}

// Every byte value, repeated up to `size` bytes.
inline QByteArray everyByte(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 256) & 0xFF);
    return b;
}

// True once `cond` holds, polling up to `ms`.
inline bool waitFor(const std::function<bool()>& cond, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Another process that holds `path` open with an exclusive lock until stopped.
class FileHolder
{
public:
    bool start(const QString& path)
    {
        m_proc.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import fcntl,time,sys; f=open(sys.argv[1],'a'); fcntl.flock(f, fcntl.LOCK_EX); "
                                     "print('ok', flush=True); time.sleep(60)"),
                      path});
        if (!m_proc.waitForStarted(10000))
            return false;
        while (!m_proc.canReadLine()) {
            if (!m_proc.waitForReadyRead(10000))
                return false;
        }
        return m_proc.readLine().trimmed() == "ok";
    }
    ~FileHolder()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(10000);
        }
    }

private:
    QProcess m_proc;
};

} // namespace transfertest
