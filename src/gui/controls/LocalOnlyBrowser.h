#pragma once

#include <QTextBrowser>

// A read-only HTML view for pages written on this computer. It loads files and compiled-in
// resources only: anything a page references on the network is refused, links are not followed
// and scripts are never run. Pages without a byte order mark that are not valid UTF-8 are read as
// Windows-1252, the code page the suite writes its pages in.
class LocalOnlyBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit LocalOnlyBrowser(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;
};
