#pragma once

#include <QFont>
#include <QStringList>

// The window's font: Tahoma 8 pt, or where it is missing a condensed sans-serif of similar
// width, so the texts fit the fixed layouts.
inline QFont WizardFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPointSize(8);
    return font;
}
