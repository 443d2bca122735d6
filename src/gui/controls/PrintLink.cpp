#include "gui/controls/PrintLink.h"

#include "gui/controls/PrinterGlyphStrip.h"
#include "gui/controls/TNSpeedButton.h"

#include <QFont>
#include <QPalette>

void ConfigureAsPrintLink(TNSpeedButton& button) {
    button.setObjectName(QStringLiteral("nsbtnPrint"));
    button.SetCaption(QStringLiteral("Fare click qui per stampare l'elenco degli aggiornamenti"));
    button.SetFlat(true);
    button.SetGlyph(MakePrinterGlyphStrip());
    button.SetNumGlyphs(5);
    button.SetMargin(10);
    button.SetSpacing(10);
    button.SetShowCaption(true);
    button.SetWordWrap(false);

    QFont font = button.font();
    font.setBold(true);
    button.setFont(font);

    // The caption takes the link colour in every colour group; a disabled caption is drawn
    // in the light and dark colours anyway.
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Active, QPalette::Link));
    button.setPalette(palette);

    button.setCursor(Qt::PointingHandCursor);
}
