// The user-interface thread's own CPU time (CLOCK_THREAD_CPUTIME_ID) while a run waits
// for a procesar that takes S seconds on the server (a wrapper that sleeps, then the
// real procesar), as a share of one core. The run's wait (TCorrida: processing messages,
// sleeping until one arrives) against the loop that checks the finished flag and
// processes messages without pause, on the same worker and server, alternately.
//
//   bench_wait [--seconds S] [--rounds N]      (default: 10 seconds, 3 rounds)
//
// Goal: the run's wait below 2 % of one core.
#include "tests/common/RunServer.h"
#include "host/Application.h"
#include "host/Dialogs.h"
#include "library/UGnLibre.h"
#include "process/Corrida.h"
#include "process/Liquidador.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU and wall time of this thread between two points.
struct Tramo
{
    double cpu0 = 0, cpu1 = 0;
    QElapsedTimer wall;
    qint64 wallMs = 0;
    void inicio()
    {
        cpu0 = threadCpuSeconds();
        wall.start();
    }
    void fin()
    {
        cpu1 = threadCpuSeconds();
        wallMs = wall.elapsed();
    }
    double porcentaje() const { return wallMs > 0 ? 100.0 * (cpu1 - cpu0) / (double(wallMs) / 1000.0) : 0; }
};

// A view with nothing on screen; it times the wait, from the statistics tab shown to
// the statistics tab hidden.
class VistaBanco : public TVistaCorrida
{
public:
    VistaBanco(remote::TDCOMConnection& cnx, TDtmGnLibre& lib, const QString& carpeta, Tramo& tramo)
        : m_cnx(cnx), m_lib(lib), m_carpeta(carpeta), m_tramo(tramo)
    {
    }
    void ValidarParametros() override {}
    remote::TDCOMConnection& Conexion() override { return m_cnx; }
    TDtmGnLibre& Libreria() override { return m_lib; }
    QString Titulo() const override { return QStringLiteral("Interfaz TZOR"); }
    TParametrosCorrida Parametros() const override
    {
        TParametrosCorrida p;
        p.Sentencia = servertest::allTypesStatement();
        p.FecInic = rtl::EncodeDate(2024, 1, 1);
        p.FecFina = rtl::EncodeDate(2024, 1, 31);
        p.TexCabe = QStringLiteral("INTERFAZ CONTABLE ENERO");
        return p;
    }
    QString Carpeta() const override { return m_carpeta; }
    void ActivarProgreso() override { m_tramo.inicio(); }
    void OcultarProgreso() override { m_tramo.fin(); }

private:
    remote::TDCOMConnection& m_cnx;
    TDtmGnLibre& m_lib;
    QString m_carpeta;
    Tramo& m_tramo;
};

struct Cifras
{
    QList<double> v;
    double min() const { return *std::min_element(v.begin(), v.end()); }
    double max() const { return *std::max_element(v.begin(), v.end()); }
    double median() const
    {
        QList<double> s = v;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 10;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }

    runtest::Server server(QStringLiteral("sqlite"));
    server.env.host->service().setLogSink([](const QString&) {});
    server.host->service().setLogSink([](const QString&) {});
    server.setProcesar([seconds](server::CallContext& ctx, QList<rtl::Variant>& a, const server::MethodFn& real) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return real(ctx, a);
    });
    server.session();
    host::Application()->Tag = runtest::kEmpresa;
    host::RecordingDialogService dialogs;
    host::ScopedDialogService scoped(&dialogs);

    // The connection the run's own calls use, as the form's.
    const std::unique_ptr<remote::TDCOMConnection> cnx = server.connect();
    gInSessionID = server.hostSession();
    TDtmGnLibre lib;
    QTemporaryDir carpeta;

    Cifras espera, giro;
    for (int r = 0; r < rounds; ++r) {
        {
            Tramo t;
            VistaBanco vista(*cnx, lib, carpeta.path(), t);
            TCorrida corrida(vista);
            const TResultadoCorrida res = corrida.Ejecutar();
            if (!res.Exito || res.ArchivoLocal.isEmpty()) {
                std::fprintf(stderr, "bench_wait: la corrida falló: %s\n", qPrintable(res.Error));
                return 1;
            }
            espera.v << t.porcentaje();
        }
        {
            TThLiquidador hilo(true);
            hilo.SetDataIn(runtest::dataIn(gInSessionID));
            Tramo t;
            hilo.start(QThread::HighPriority);
            t.inicio();
            while (!hilo.isFinished())
                QCoreApplication::processEvents();
            t.fin();
            giro.v << t.porcentaje();
        }
    }

    std::printf("bench_wait: procesar de %d s, %d rondas alternadas; CPU del hilo de la interfaz, %% de un núcleo\n",
                seconds, rounds);
    std::printf("  espera de la corrida (duerme hasta un mensaje): min %.3f  mediana %.3f  max %.3f\n", espera.min(),
                espera.median(), espera.max());
    std::printf("  bucle sin pausa (bandera y mensajes):           min %.3f  mediana %.3f  max %.3f\n", giro.min(),
                giro.median(), giro.max());
    std::printf("ratio bucle sin pausa / espera (medianas): %.0fx; meta espera < 2 %%: %s\n",
                giro.median() / std::max(espera.median(), 1e-6), espera.max() < 2.0 ? "cumplida" : "NO cumplida");
    return 0;
}
