#pragma once
// Path helpers. The file-name part follows the last '\', '/' or drive colon
// (QFileInfo knows neither '\' nor drive letters).
#include <QString>

namespace rtl {

QString ExtractFileName(const QString& path);
// Folder part including its final separator ("C:\a\" of "C:\a\b.txt").
QString ExtractFilePath(const QString& path);
// Folder part without the final separator, except for a root.
QString ExtractFileDir(const QString& path);
// Extension with its dot, taken at the last dot of the file-name part ("" when none).
QString ExtractFileExt(const QString& path);
// The path without its extension.
QString ChangeFileExt(const QString& path, const QString& ext);
// File name without extension.
QString ExtractBaseName(const QString& path);
// Joins with '/'; a folder text that ends in a separator still gives a doubled one.
QString JoinPath(const QString& dir, const QString& name);
// Follow links.
bool FileExists(const QString& path);
bool DirectoryExists(const QString& path);
// Creates a folder with all its parents; true when it exists afterwards.
bool ForceDirectories(const QString& path);
// The same, but the folders it makes are mode 0700 (for files others must not read);
// folders that already exist are left as they are.
bool ForcePrivateDirectories(const QString& path);
bool DeleteFile(const QString& path);
// The settings folder: $ZALMOR_HOME, else ~/.config/zalmor.
QString ZalmorHome();
// The settings file shared with the host: <ZalmorHome>/Version/Textos.ini.
QString TextosIniPath();

} // namespace rtl
