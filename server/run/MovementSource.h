#pragma once
// The movement rows of a run, read straight from the database driver of the calling
// thread's connection (QSqlDriver::handle()): on PostgreSQL through libpq in single-row
// mode, on SQLite with a statement of its own. Each row's fields stay as the driver holds
// them (RawRow), so the interface file is formatted from them with no object per field.
// The Qt Sql path (QSqlQuery and the provider fields' variants) reads any other driver,
// and either path on request, so the two can be compared.
#include "rtl/Variant.h"
#include "server/run/InterfaceFile.h"
#include <QString>
#include <QVariantMap>
#include <memory>
#include <string>

namespace zalmor::remote::v1 {
class Row;
class Variant;
} // namespace zalmor::remote::v1
namespace remote {
class RowBytes;
}

namespace server {

class Database;

class MovementSource
{
public:
    enum class Path { Driver, QtSql };

    // Runs `sql`, the server's own movement statement with named placeholders (":NAME"),
    // with `binds` (dates as Database::dateValue gives them). rtl::Exception with
    // "Error de la base de datos: ..." when it cannot run.
    static std::unique_ptr<MovementSource> open(Database& db, const QString& sql, const QVariantMap& binds,
                                                Path path = Path::Driver);
    virtual ~MovementSource() = default;

    // The next row; false after the last. rtl::Exception when the database fails meanwhile.
    virtual bool next() = 0;
    // The current row as the driver holds it (fields of kind Other on the Qt Sql path).
    const RawRow& raw() const { return m_raw; }
    // The current row as the movement provider's fields, as Qt Sql reads them; one of
    // its values.
    QList<rtl::Variant> variants();
    virtual rtl::Variant variant(int column) = 0;
    // A text of the current row without surrounding blanks, for the progress row.
    QString text(MovementColumn column);
    // The current row as the provider answers it, built straight into the wire's row:
    // the same values remote::toWire(variants()) gives.
    void writeRow(zalmor::remote::v1::Row& out);
    // The same row written straight as the wire's bytes, ended (a provider's chunk).
    void appendRow(remote::RowBytes& out);

protected:
    RawRow m_raw;

private:
    // A decoded field into the wire's value; false when it takes the variants' way.
    bool writeValue(int column, const FieldValue& field, zalmor::remote::v1::Variant& out);
    bool appendValue(int column, const FieldValue& field, remote::RowBytes& out);
    // A date field's day as the wire carries it; false when it takes the variants' way.
    bool dayOf(int column, const FieldValue& field, double& days);
    // A text field's length as the provider answers it: fixed-length texts trimmed.
    static qsizetype textSize(int column, const FieldValue& field);
    // The wire's date of the last date text read per column: rows mostly share them.
    std::string m_lastDate[kMovementColumnCount];
    double m_lastDateValue[kMovementColumnCount] = {};
};

} // namespace server
