// The host's packages on their own: the wide-string forms, the dialog service and the
// guard, the application object, the date picker, the query button and the grid.
#include "host/Application.h"
#include "host/DBGrid.h"
#include "host/Dialogs.h"
#include "host/Guard.h"
#include "host/SComponents.h"
#include "host/WideStrings.h"
#include "host/ZRDBQbe.h"
#include "host/ZrFecha.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include <QCalendarWidget>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstring>

// Checks the host's components one at a time against a dialog service that records requests
// instead of opening boxes. initTestCase installs that service for the whole run and init empties
// it before each test, so the tests can compare exact lists of errors and entries. Database tests
// open a SQLite file in a shared temporary directory through openDb. The refusal of real dialogs
// is checked in a child process, because the expected result is that the process ends.
class TstHostComponents : public QObject
{
    Q_OBJECT
    host::RecordingDialogService m_dialogs;
    // Removed with its contents when the test object is destroyed, including the database file
    // that openDb uses.
    QTemporaryDir m_dir;

    // The caller owns the connection and must keep it alive longer than the queries set on it.
    // Calls share the same file, so tables created by one test would be visible to the next.
    std::unique_ptr<SDatabase> openDb()
    {
        auto db = std::make_unique<SDatabase>();
        db->SetFromSpec(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("t.db")));
        db->Open();
        return db;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The service gets the address of a member, which lives as long as the test object and so
        // covers all the tests.
        host::SetDialogService(&m_dialogs);
    }
    void init() { m_dialogs.clear(); }

    void wideStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("800");
        // The emoji lies outside the basic plane and takes two UTF-16 units, so this text has 13
        // units: 6 + 1 + 2 + 1 + 3. The expected prefixes are 26 for the first string form and 13
        // for the second.
        QTest::newRow("accents and a surrogate pair") << QStringLiteral("Nómina \U0001F600 año");
    }
    void wideStrings()
    {
        QFETCH(QString, text);
        host::TOleStr ole = host::SysAllocString(text);
        quint32 prefix;
        // The length sits in the four bytes just before the first character. memcpy reads it
        // without breaking the aliasing rules.
        std::memcpy(&prefix, reinterpret_cast<const char*>(ole) - 4, 4);
        QCOMPARE(prefix, quint32(text.size() * 2)); // bytes
        QCOMPARE(host::SysStringLen(ole), quint32(text.size()));
        QCOMPARE(ole[text.size()], u'\0');
        QCOMPARE(host::OleStrToQString(ole), text);
        host::SysFreeString(ole);

        // The same layout but a different unit: for "800" the prefix is 3 here and 6 above, so the
        // two kinds of string cannot be exchanged.
        host::TWideStr w = host::WideStrAlloc(text);
        std::memcpy(&prefix, reinterpret_cast<const char*>(w) - 4, 4);
        QCOMPARE(prefix, quint32(text.size())); // characters
        QCOMPARE(host::WideStrToQString(w), text);
        host::WideStrFree(w);
    }
    void nullStringsAreEmpty()
    {
        // QString treats null and empty as equal, so these checks accept either one.
        QCOMPARE(host::OleStrToQString(nullptr), QString());
        QCOMPARE(host::WideStrToQString(nullptr), QString());
        QCOMPARE(host::PWideCharToQString(nullptr), QString());
        QCOMPARE(host::SysStringLen(nullptr), 0u);
        host::SysFreeString(nullptr);
        host::WideStrFree(nullptr);
    }

    // A lone carriage return becomes a line feed, while a CR LF pair becomes one line feed rather
    // than two.
    void displayTextBreaksLines()
    {
        QCOMPARE(host::DisplayText(QStringLiteral("Tiempo Total: 0D:\rRegistros\r\nfin")),
                 QStringLiteral("Tiempo Total: 0D:\nRegistros\nfin"));
    }
    void recordingServiceAnswersFromItsScript()
    {
        m_dialogs.queueAnswer(host::MsgResult::No);
        m_dialogs.queueFolder(QStringLiteral("/tmp/salida"));
        QCOMPARE(host::Dialogs().MessageBox(QStringLiteral("Interfaz TZOR"), QStringLiteral("¿Seguir?"),
                                            host::MsgIcon::Question, host::MsgButtons::YesNo),
                 host::MsgResult::No);
        // Nothing is queued for this box, and it answers Ok.
        QCOMPARE(host::Dialogs().MessageBox(QStringLiteral("T"), QStringLiteral("b"), host::MsgIcon::Information),
                 host::MsgResult::Ok);
        QString folder = QStringLiteral("sin cambio");
        QVERIFY(host::Dialogs().SelectFolder(folder));
        QCOMPARE(folder, QStringLiteral("/tmp/salida"));
        // A cancelled choice returns false and must leave the caller's folder as it was.
        QVERIFY(!host::Dialogs().SelectFolder(folder)); // no more answers: cancelled
        QCOMPARE(folder, QStringLiteral("/tmp/salida"));
        const auto entries = m_dialogs.entries();
        // Two boxes and two folder requests: the cancelled one is recorded as well.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].title, QStringLiteral("Interfaz TZOR"));
        QCOMPARE(entries[0].icon, host::MsgIcon::Question);
    }

    // What Qt dispatches runs under the guard: the error's message reaches the error
    // display and nothing leaves into Qt.
    // Under the test command the Qt service opens nothing: the process stops at once,
    // naming the box, rather than waiting for a click that never comes.
    void qtDialogsRefusedUnderTests_data()
    {
        // The first column is the argument given to the probe, the second a text its error output
        // must contain. "message" matches neither of the probe's named cases and falls to its
        // message box.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("named");
        // The probe passes a carriage return between the two lines; the expected text has a line
        // feed, so the refusal must report the text after line breaks are converted.
        QTest::newRow("message box") << "message"
                                     << "«Interfaz TZOR» ¿Desea continuar?\nSí o no";
        QTest::newRow("error display") << "error"
                                       << "El archivo no se generó";
        QTest::newRow("folder picker") << "folder"
                                       << "/tmp/carpeta-inicial";
    }

    void qtDialogsRefusedUnderTests()
    {
        QFETCH(QString, what);
        QFETCH(QString, named);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZALMOR_REFUSE_MODAL_DIALOGS"), QStringLiteral("1"));
        // The offscreen platform lets the probe create its QApplication on a machine without a
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(DIALOG_PROBE), {what});
        QVERIFY(probe.waitForFinished(20000));
        // An abort is reported as a crash, where the exit code means nothing, and an orderly stop
        // needs a code other than zero. Either one counts as a refusal.
        QVERIFY(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0);
        const QString err = QString::fromUtf8(probe.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("sin el servicio de diálogos que graba")) && err.contains(named),
                 qPrintable(err));
    }

    void guardShowsErrorsOfSignalsAndTimers()
    {
        QPushButton button;
        bool after = false;
        // click() calls the handler directly, so this error is recorded before the timer is even
        // started. That fixes the order of the list compared below.
        host::GuardedConnect(&button, &QPushButton::clicked, &button, [&] {
            throw rtl::EConvertError(QStringLiteral("'abc' no es un valor entero válido"));
            after = true;
        });
        button.click();
        QTimer timer;
        timer.setSingleShot(true);
        // A standard exception, not one of the rtl types: the guard must catch both kinds and keep
        // the accented message intact.
        host::GuardedConnect(&timer, &QTimer::timeout, &timer, [] { throw std::runtime_error("fallo estándar"); });
        timer.start(0);
        // The timer fires only from the event loop, which QTRY_COMPARE keeps running while it
        // waits for the second error.
        QTRY_COMPARE(m_dialogs.errors().size(), 2);
        QCOMPARE(m_dialogs.errors(),
                 (QStringList{QStringLiteral("'abc' no es un valor entero válido"), QStringLiteral("fallo estándar")}));
        QVERIFY(!after);
    }

    void applicationTagAndComponents()
    {
        host::TApplication* app = host::Application();
        QVERIFY(app);
        QCOMPARE(host::Application(), app);
        app->Tag = 12;
        QCOMPARE(host::Application()->Tag, 12);
        auto* dm = new QObject;
        dm->setObjectName(QStringLiteral("DtmGnLibre"));
        QPointer<QWidget> form = new QWidget;
        form->setObjectName(QStringLiteral("FrmNmItzor"));
        app->InsertComponent(dm);
        app->InsertComponent(form);
        // The lookup ignores case: "dtmgnlibre" finds the object named "DtmGnLibre".
        QCOMPARE(app->FindComponent(QStringLiteral("dtmgnlibre")), dm);
        QCOMPARE(app->FindComponent(QStringLiteral("FrmNmItzor")), form.data());
        QCOMPARE(app->FindComponent(QStringLiteral("Nadie")), nullptr);
        QCOMPARE(dm->parent(), app);
        QVERIFY(form->parent() == nullptr); // widgets keep their own parent
        // Deleting a component must also take it off the application's list, otherwise the next
        // lookup would reach a dead object.
        delete form.data();
        QCOMPARE(app->FindComponent(QStringLiteral("FrmNmItzor")), nullptr);
        delete dm;
        // The count covers the whole application, so a component left behind by an earlier test
        // would make this fail.
        QCOMPARE(app->ComponentCount(), 0);
    }

    void datePickerClosedWithoutChoiceGivesUnknown()
    {
        TZrFecha picker;
        picker.show();
        QStringList answers;
        // OnClick reports the answer rather than the press: it runs once each time the popup
        // closes, with or without a choice.
        picker.OnClick = [&] { answers << picker.Fecha(); };
        QCOMPARE(picker.Fecha(), QStringLiteral("Unknown"));
        picker.click();
        QVERIFY(picker.PopupVisible());
        QVERIFY(answers.isEmpty()); // the answer comes when the popup closes
        picker.Popup()->close();
        QCOMPARE(answers, QStringList{QStringLiteral("Unknown")});

        // A choice gives the date in the short date format.
        picker.click();
        // Emitting the calendar's signal stands in for a user picking a day, and it must close the
        // popup by itself.
        emit picker.Calendar()->clicked(QDate(2024, 3, 9));
        QVERIFY(!picker.PopupVisible());
        // The expected text is built from the current short date format, so the check does not
        // depend on one regional layout.
        const QString expected = rtl::FormatDateTime(rtl::FormatSettings().ShortDateFormat,
                                                     rtl::EncodeDate(2024, 3, 9));
        QCOMPARE(answers.value(1), expected);
        QCOMPARE(rtl::StrToDate(answers.value(1)), rtl::EncodeDate(2024, 3, 9));

        // Closed again without a choice: "Unknown", not the earlier date.
        picker.click();
        picker.Popup()->close();
        QCOMPARE(answers.value(2), QStringLiteral("Unknown"));
    }

    void queryButtonSetsUpParametersBeforeOpening()
    {
        // Declared before the query, so it is destroyed after it.
        auto db = openDb();
        SQuery q;
        q.SetName(QStringLiteral("CdsPrueba"));
        q.SetConnection(db.get());
        q.SQL() << QStringLiteral("SELECT :PIN_VALOR AS VALOR");
        TZRDBQbe qbe;
        qbe.SetDataset(&q);
        QCOMPARE(qbe.DataSet(), &q);
        QStringList order;
        q.BeforeOpen = [&](data::TDataSet&) { order << QStringLiteral("open"); };
        qbe.OnSetupParametros = [&] {
            order << (q.Active() ? QStringLiteral("setup (open)") : QStringLiteral("setup"));
            // The handler adds its own entry first, so the list has one element and the value is
            // 41 + 1 = 42. A result of 42 shows that the parameter was set before the query ran.
            q.ParamByName(QStringLiteral("PIN_VALOR")).SetAsInteger(41 + order.size());
        };
        qbe.Inicializar(true);
        QCOMPARE(order, (QStringList{QStringLiteral("setup"), QStringLiteral("open")}));
        QVERIFY(q.Active());
        QCOMPARE(q.FieldByName(QStringLiteral("VALOR"))->AsInteger(), 42);

        // Again on an open dataset: closed first, so the new parameters take effect.
        order.clear();
        // Needs the cleared list: with the two earlier entries kept, the handler would see a size
        // of 3 and set 44. The entry "setup" rather than "setup (open)" shows that the dataset was
        // closed before the handler ran.
        qbe.Inicializar(true);
        QCOMPARE(order, (QStringList{QStringLiteral("setup"), QStringLiteral("open")}));
        QCOMPARE(q.FieldByName(QStringLiteral("VALOR"))->AsInteger(), 42);

        // An error of the setup handler leaves Inicializar and the dataset stays closed.
        qbe.OnSetupParametros = [] { throw rtl::EGeneralError(QStringLiteral("parámetro inválido")); };
        // The dataset was open from the previous run, so finding it closed afterwards shows that
        // closing comes before the handler and that a failed setup does not reopen it.
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, qbe.Inicializar(true));
        QVERIFY(!q.Active());
    }
    void queryButtonClickRunsUnderTheGuard()
    {
        TZRDBQbe qbe;
        QVERIFY_THROWS_EXCEPTION(rtl::EGeneralError, qbe.Inicializar(true)); // no dataset
        // The same exception that reached the caller above is now thrown inside a click, where the
        // guard turns it into an entry of the error display.
        qbe.OnClick = [&] { qbe.Inicializar(true); };
        qbe.click();
        QCOMPARE(m_dialogs.errors(), QStringList{QStringLiteral("La consulta no tiene un conjunto de datos asignado")});
        qbe.SetEnabled(false);
        QVERIFY(!qbe.Enabled());
    }

    void gridShowsItsColumnList()
    {
        // Connection, query, data source and grid are declared in order of dependence, so they are
        // destroyed in reverse and none outlives what it uses.
        auto db = openDb();
        SQuery q;
        q.SetConnection(db.get());
        q.SQL() << QStringLiteral("SELECT 1 AS COD_EMPR, 'Acme' AS NOM_EMPR, 2.5 AS VAL_TRAN");
        q.Open();
        q.FieldByName(QStringLiteral("NOM_EMPR"))->SetDisplayLabel(QStringLiteral("Nombre"));
        SDataSource ds;
        ds.SetDataSet(&q);
        TDBGrid grid;
        grid.SetDataSource(&ds);
        QCOMPARE(grid.model()->columnCount(), 3); // no column list: every field
        grid.Columns().Add(QStringLiteral("VAL_TRAN"), 70);
        // Added without a width or title and in lower case: the field is still found, and the
        // header falls back to its display label, "Nombre".
        grid.Columns().Add(QStringLiteral("nom_empr"));
        grid.Columns().Add(QStringLiteral("FALTA"));
        QAbstractItemModel* m = grid.model();
        // Three again, as without a list, so the count alone proves little; the header checks show
        // that the list now sets the order.
        QCOMPARE(m->columnCount(), 3);
        QCOMPARE(m->rowCount(), 1);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("VAL_TRAN"));
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre"));
        QCOMPARE(m->data(m->index(0, 1)).toString(), QStringLiteral("Acme"));
        QCOMPARE(m->data(m->index(0, 2)), QVariant()); // a field the dataset lacks shows nothing
        QCOMPARE(grid.columnWidth(0), 70);
        QCOMPARE(grid.Columns().ColumnByPosition(1)->FieldName, QStringLiteral("nom_empr"));
        // Past the end, ColumnByPosition gives null while the index operator throws. With three
        // columns the valid positions are 0 to 2.
        QCOMPARE(grid.Columns().ColumnByPosition(3), nullptr);
        QCOMPARE(grid.Columns().IndexOf(QStringLiteral("NOM_EMPR")), 1);
        QVERIFY_THROWS_EXCEPTION(rtl::ERangeError, grid.Columns()[3]);

        // Closing the dataset empties the grid; another dataset replaces it.
        q.Close();
        // The model pointer taken earlier is used again, so the grid must keep the same model when
        // its dataset closes or is removed.
        QCOMPARE(m->rowCount(), 0);
        ds.SetDataSet(nullptr);
        // Without a dataset no columns are shown, although the grid's column list still has its
        // three entries.
        QCOMPARE(m->columnCount(), 0);
    }
};

// Creates the QApplication that the widgets need and runs the private slots in the order they are
// declared.
QTEST_MAIN(TstHostComponents)
#include "tst_hostcomponents.moc"
