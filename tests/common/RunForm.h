#pragma once
// The process form filled in for a run of January 2024: dates, payroll, the preview
// opened, header text and destination folder.
#include <QString>

class TFrmNmItzor;

namespace runtest {

void fillForm(TFrmNmItzor& form, const QString& folder);

} // namespace runtest
