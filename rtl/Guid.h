#pragma once
#include <QString>

namespace rtl {

// A new GUID in registry form: 38 characters, braces, upper-case hexadecimal.
QString CreateGuidString();
bool IsGuidString(const QString& s);

} // namespace rtl
