/*
 * Swaps the data source's dataset, staying silent when it is unchanged.
 */
#include "host/SComponents.h"

void SDataSource::SetDataSet(data::TDataSet* dataSet)
{
    if (m_dataSet == dataSet)
        return;
    m_dataSet = dataSet;
    emit dataSetChanged();
}
