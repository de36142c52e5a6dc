#pragma once
// The client dataset: rows from a provider of a remote server, from an XML data packet,
// or created in memory from field definitions.
#include "data/DataSet.h"
#include "data/ProviderClient.h"

namespace data {

class TClientDataSet : public TDataSet
{
    Q_OBJECT
public:
    explicit TClientDataSet(QObject* parent = nullptr);
    ~TClientDataSet() override;

    // The statement as text lines; sent as one text with CR LF after every line.
    QStringList& SQL() { return m_sql; }
    const QStringList& SQL() const { return m_sql; }
    void SetSQL(const QStringList& lines) { m_sql = lines; }
    QString SQLText() const;
    // A command text; when set it is sent instead of the SQL lines.
    QString CommandText() const { return m_commandText; }
    void SetCommandText(const QString& text) { m_commandText = text; }
    // What Open sends: the command text when set, otherwise the SQL text.
    QString StatementText() const;

    QString ProviderName() const { return m_providerName; }
    void SetProviderName(const QString& name) { m_providerName = name; }
    // Not owned.
    IProviderClient* RemoteServer() const { return m_remoteServer; }
    void SetRemoteServer(IProviderClient* server) { m_remoteServer = server; }

    // The parameters as Open sends them to the provider.
    QList<ProviderParam> ProviderParams();
    // Whether the provider has any row for what Open would send now (statement and
    // parameters), asked without opening and without the rows; no event runs.
    bool ProviderHasRows();

    // An empty, open dataset with the fields of FieldDefs.
    void CreateDataSet();

    // The data packet in the client-dataset library's XML form (DATAPACKET, METADATA,
    // FIELDS, ROWDATA). Loading replaces fields and rows and opens the dataset; a
    // malformed packet raises EDatabaseError and changes nothing.
    QString XMLData() const;
    void SetXMLData(const QString& xml);
    void LoadFromFile(const QString& path);
    void SaveToFile(const QString& path) const;

protected:
    void DoOpen() override;

private:
    class ProviderLoad;
    void checkProvider() const;

    QStringList m_sql;
    QString m_commandText;
    QString m_providerName;
    IProviderClient* m_remoteServer = nullptr;
};

// The data packet of a set of fields and rows, and back; used by the client dataset and
// by whoever sends packets.
QString WriteDataPacket(const QList<TFieldDef>& fields, const QList<QList<rtl::Variant>>& rows);
// EDatabaseError with a clear text on a malformed packet.
void ReadDataPacket(const QString& xml, QList<TFieldDef>& fields, QList<QList<rtl::Variant>>& rows);
// Bytes as stored in a file; the encoding follows the XML declaration.
void ReadDataPacket(const QByteArray& xml, QList<TFieldDef>& fields, QList<QList<rtl::Variant>>& rows);

} // namespace data
