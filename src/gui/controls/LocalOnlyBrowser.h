#pragma once

#include <QTextBrowser>

// A read-only HTML view for pages written on this computer. It loads compiled-in resources and
// regular files inside the folder of the page it shows, each of at most MaxFileBytes: a page
// that names a device, a FIFO, a file elsewhere or anything on the network gets nothing for it,
// links are not followed and scripts are never run. Pages without a byte order mark that are
// not valid UTF-8 are read as Windows-1252, the code page the suite writes its pages in.
class LocalOnlyBrowser : public QTextBrowser {
    Q_OBJECT

public:
    // Far above any page or picture of a release note.
    static constexpr size_t MaxFileBytes = 16 * 1024 * 1024;

    explicit LocalOnlyBrowser(QWidget* parent = nullptr);

    // Shows the page file as it is now, also when it is the page already shown: the program
    // writes each new page over the same file.
    void ShowFile(const QString& path);

    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

private:
    QString m_pageFolder;
};
