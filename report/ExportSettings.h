#pragma once
// The settings of the two export filters as a report's owner keeps them. The engine's
// exports (TPreparedReport::ExportToPdf, ExportToText) behave as these defaults say
// where Qt can: QPdfWriter writes no permissions, so the protection flags are kept
// but have no effect on the file.
namespace report {

struct TPdfExportSettings
{
    int Quality = 95; // image quality, 0..100
    bool PrintProtected = false;
    bool CopyProtected = false;
    bool ModifyProtected = false;
    bool AnnotateProtected = false;
    bool HTMLTags = true; // memos honour their simple markup
    bool Outline = false;
    bool PdfA = false;
};

struct TTextExportSettings
{
    bool DeleteEmptyColumns = true;
    bool Frames = false;
    bool EmptyLines = false;
    bool OEMCodepage = false;
};

} // namespace report
