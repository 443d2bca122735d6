#include "gui/controls/LocalOnlyBrowser.h"

#include "platform/FolderFileRead.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>

namespace {

QString DecodePage(const QByteArray& bytes) {
    if (QStringConverter::encodingForData(bytes)) {
        return QStringDecoder::decoderForHtml(bytes)(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    QStringDecoder windows1252("windows-1252");
    if (windows1252.isValid()) {
        return windows1252(bytes);
    }
    return QString::fromLatin1(bytes);
}

bool IsCompiledIn(const QUrl& url) {
    // "data:" carries its bytes inline.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}

// What a refused resource gets: nothing, in a form the document takes as an answer. Given an
// invalid value it would read a local file itself, whatever the file is.
QVariant Refused() {
    return QByteArray();
}

} // namespace

LocalOnlyBrowser::LocalOnlyBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Every resource comes from loadResource, never from a default provider installed elsewhere.
    document()->setResourceProvider([](const QUrl&) { return QVariant(); });
}

void LocalOnlyBrowser::ShowFile(const QString& path) {
    const QUrl page = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (source() == page) {
        reload();
    } else {
        setSource(page, QTextDocument::HtmlResource);
    }
}

void LocalOnlyBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
    const QUrl page = source().resolved(name);
    m_pageFolder = page.isLocalFile() ? QFileInfo(page.toLocalFile()).absolutePath() : QString();
    QTextBrowser::doSetSource(name, type);
}

QVariant LocalOnlyBrowser::loadResource(int type, const QUrl& name) {
    if (IsCompiledIn(name)) {
        return QTextBrowser::loadResource(type, name);
    }
    // Relative names belong to the page's folder.
    const QUrl file =
        name.isRelative() ? QUrl::fromLocalFile(m_pageFolder + QLatin1Char('/')).resolved(name) : name;
    if (!file.isLocalFile() || !file.host().isEmpty() || m_pageFolder.isEmpty()) {
        return Refused();
    }
    std::optional<std::string> bytes = platform::ReadFileInFolder(
        m_pageFolder.toStdString(), file.toLocalFile().toStdString(), MaxFileBytes);
    if (!bytes) {
        return Refused();
    }
    QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
    if (type == QTextDocument::HtmlResource) {
        return DecodePage(data);
    }
    return data;
}
