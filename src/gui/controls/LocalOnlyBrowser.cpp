#include "gui/controls/LocalOnlyBrowser.h"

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

bool IsLocalResource(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Relative names are resolved against the page's own file; "data:" carries its bytes inline.
    if (scheme.isEmpty() || scheme == QLatin1String("qrc") || scheme == QLatin1String("data")) {
        return true;
    }
    return scheme == QLatin1String("file") && url.host().isEmpty();
}

} // namespace

LocalOnlyBrowser::LocalOnlyBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // What loadResource refuses would otherwise go to a default provider installed elsewhere.
    document()->setResourceProvider([](const QUrl&) { return QVariant(); });
}

QVariant LocalOnlyBrowser::loadResource(int type, const QUrl& name) {
    if (!IsLocalResource(name)) {
        return {};
    }
    QVariant resource = QTextBrowser::loadResource(type, name);
    if (type == QTextDocument::HtmlResource && resource.typeId() == QMetaType::QByteArray) {
        return DecodePage(resource.toByteArray());
    }
    return resource;
}
