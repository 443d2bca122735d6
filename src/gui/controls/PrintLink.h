#pragma once

class TNSpeedButton;

// Turns a speed button into the notes page's print link `nsbtnPrint`: a flat button with the
// printer glyph strip and its caption in bold, in the link colour, with a hand cursor. The
// button keeps its parent's font family and size.
void ConfigureAsPrintLink(TNSpeedButton& button);
