#pragma once
// The host's component package: its DCOM connection, client dataset, query, database
// connection and data source.
#include "data/ClientDataSet.h"
#include "data/Database.h"
#include "data/Query.h"
#include "host/HostExport.h"
#include "remote/DCOMConnection.h"
#include <QObject>
#include <QPointer>

// The connection with the host's own copies of the server's class identifier and
// ProgID and the bridge's public-key token. The wire goes to ServerName(); the own
// copies are what the host shows and keeps for the bridge.
class ZHOST_EXPORT SDCOMConnection : public remote::TDCOMConnection
{
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject* owner = nullptr) : remote::TDCOMConnection(owner) {}

    QString SServerGUID() const { return m_sServerGuid; }
    void setSServerGUID(const QString& guid) { m_sServerGuid = guid; }
    QString SServerName() const { return m_sServerName; }
    void setSServerName(const QString& progId) { m_sServerName = progId; }
    QString PublicKeyToken() const { return m_publicKeyToken; }
    void setPublicKeyToken(const QString& token) { m_publicKeyToken = token; }

private:
    QString m_sServerGuid;
    QString m_sServerName;
    QString m_publicKeyToken;
};

// A client dataset: statement lines (SQL) and a provider name of its remote server.
class ZHOST_EXPORT SClientDataSet : public data::TClientDataSet
{
    Q_OBJECT
public:
    explicit SClientDataSet(QObject* owner = nullptr) : data::TClientDataSet(owner) {}
};

class ZHOST_EXPORT SQuery : public data::TQuery
{
    Q_OBJECT
public:
    explicit SQuery(QObject* owner = nullptr) : data::TQuery(owner) {}
};

class ZHOST_EXPORT SDatabase : public data::TDatabase
{
    Q_OBJECT
public:
    explicit SDatabase(QObject* owner = nullptr) : data::TDatabase(owner) {}
};

// Links a dataset to the controls that show it (grids). Changing the dataset tells them.
class ZHOST_EXPORT SDataSource : public QObject
{
    Q_OBJECT
public:
    explicit SDataSource(QObject* owner = nullptr) : QObject(owner) {}

    // Not owned.
    data::TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(data::TDataSet* dataSet);

signals:
    void dataSetChanged();

private:
    QPointer<data::TDataSet> m_dataSet;
};
