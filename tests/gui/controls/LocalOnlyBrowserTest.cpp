/*
 * Runs a text browser over pages written to a temporary folder and checks which resources it hands
 * back, what text it shows and what a click on a link does. A test first writes its files, then
 * points a browser at the page with setSource or ShowFile, and only then looks at the result.
 * Where a test must know what the page asked for, it uses a subclass that logs loadResource calls
 * on their way through. Images are fetched when the page is laid out or painted, so such tests
 * show the widget and process events before reading the log.
 */
#include "gui/controls/LocalOnlyBrowser.h"

#include "gui/DialogTesting.h"
#include "support/TempDir.h"

#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace {

// Notes every resource the page asks for and whether it was given.
class RecordingBrowser : public LocalOnlyBrowser {
public:
    // The base class decides first and its answer is returned unchanged, so logging has no
    // influence on what is loaded. The document sends its own requests through this virtual method
    // too, which is how images named in the page reach the log.
    QVariant loadResource(int type, const QUrl& name) override {
        QVariant resource = LocalOnlyBrowser::loadResource(type, name);
        // A refusal shows as a variant that converts to an empty byte array. An empty file would
        // look the same, so files that should count as given need some content.
        requests.push_back({name.toString(), !resource.toByteArray().isEmpty()});
        return resource;
    }

    struct Request {
        QString url;
        bool given;
    };
    std::vector<Request> requests;

    // Returns the first request whose address ends in urlEnd, or null if there is none. Matching
    // the end spares the tests the temporary folder's path. The pointer goes into the vector, so
    // it may dangle once the browser loads something more.
    const Request* Find(const QString& urlEnd) const {
        for (const Request& request : requests) {
            if (request.url.endsWith(urlEnd)) {
                return &request;
            }
        }
        return nullptr;
    }
};

class LocalOnlyBrowserTest : public ::testing::Test {
protected:
    QUrl PageUrl(const char* name) const {
        return QUrl::fromLocalFile(QString::fromStdString(m_files.File(name)));
    }

    TempDir m_files;
};

// Stands for any fetcher the program might install for other documents.
class ServeEverything {
public:
    // The provider is one static setting for the whole process and the lambda keeps this, so the
    // object must stay where it was built until its destructor runs.
    ServeEverything() {
        QTextDocument::setDefaultResourceProvider([this](const QUrl& url) {
            asked.push_back(url.toString());
            // A real picture is handed out whatever the address, so a browser that fell back on
            // this provider would visibly gain an image.
            return QVariant(QImage(4, 4, QImage::Format_RGB32));
        });
    }
    // Without this, documents of later tests would call a lambda whose object is gone.
    ~ServeEverything() { QTextDocument::setDefaultResourceProvider({}); }

    std::vector<QString> asked;
};

TEST_F(LocalOnlyBrowserTest, LoadsLocalResourcesAndRefusesRemoteOnes) {
    ServeEverything fetcher;
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(m_files.File("logo.png")));
    // The remote addresses use port 1 of the loopback address, so even a request that slipped
    // through would stay on this machine.
    m_files.Write("pagina.html", "<html><body><p>Testo della comunicazione</p>"
                                 "<img src=\"logo.png\"><img src=\"http://127.0.0.1:1/x.png\">"
                                 "<link rel=\"stylesheet\" href=\"https://127.0.0.1:1/s.css\">"
                                 "<script src=\"http://127.0.0.1:1/s.js\"></script>"
                                 "<script>document.write('SCRIPTED')</script></body></html>");
    RecordingBrowser browser;
    browser.setSource(PageUrl("pagina.html"));
    browser.resize(400, 300);
    browser.show();
    QApplication::processEvents();

    // The page names the picture without a folder, so a match with the leading slash also shows
    // that the name was resolved against the page's address.
    const auto* local = browser.Find(QStringLiteral("/logo.png"));
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->given);
    // Going through the whole log covers the style sheet and the script as well, whether or not
    // the page asks for them.
    for (const RecordingBrowser::Request& request : browser.requests) {
        if (!request.url.startsWith(QLatin1String("file:"))) {
            EXPECT_FALSE(request.given) << request.url.toStdString();
        }
    }
    const auto* remote = browser.Find(QStringLiteral("127.0.0.1:1/x.png"));
    ASSERT_NE(remote, nullptr) << "the page's remote image was never asked for";
    EXPECT_FALSE(remote->given);
    // The log only tells what loadResource gave. This looks at what the document itself holds for
    // the address, which must not be a picture from anywhere else.
    EXPECT_TRUE(
        qvariant_cast<QPixmap>(browser.document()->resource(QTextDocument::ImageResource, QUrl(remote->url)))
            .isNull());
    // The message is evaluated only when the check fails, that is when asked has an element, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(fetcher.asked.empty()) << fetcher.asked.front().toStdString();

    const QString text = browser.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Testo della comunicazione")));
    // SCRIPTED would appear if the script ran, but also if its source were shown as text. The next
    // check fails only in the second case, which tells the two apart.
    EXPECT_FALSE(text.contains(QStringLiteral("SCRIPTED")));
    EXPECT_FALSE(text.contains(QStringLiteral("document.write")));
}

TEST_F(LocalOnlyBrowserTest, RefusesEveryAddressOffThisComputer) {
    // The content matters: the check below takes an empty result for a refusal.
    m_files.Write("esiste.css", "p { color: red }");
    m_files.Write("pagina.html", "<p>Testo</p>");
    LocalOnlyBrowser browser;
    // A page must be shown first, since local files are given only from the folder of the page.
    browser.ShowFile(QString::fromStdString(m_files.File("pagina.html")));
    // The file: address with a server name is the subtle case: its scheme is local but its host is
    // not, so looking at the scheme alone would let it pass.
    const struct {
        QUrl url;
        bool given;
    } cases[] = {
        {PageUrl("esiste.css"), true},
        {QUrl(QStringLiteral("http://127.0.0.1:1/x.png")), false},
        {QUrl(QStringLiteral("https://127.0.0.1:1/x.png")), false},
        {QUrl(QStringLiteral("ftp://127.0.0.1:1/x.png")), false},
        {QUrl(QStringLiteral("file://server/share/x.png")), false},
        {QUrl(QStringLiteral("javascript:alert(1)")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(!browser.loadResource(QTextDocument::StyleSheetResource, c.url).toByteArray().isEmpty(),
                  c.given);
    }
}

// A page may name anything on this computer; only regular files beside it, within the limit, are
// loaded. A device would fill the memory, a FIFO would wait for ever.
TEST_F(LocalOnlyBrowserTest, LoadsOnlyRegularFilesInThePagesFolderWithinTheLimit) {
    TempDir outside;
    std::filesystem::create_directories(m_files.File("img"));
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(m_files.File("img/logo.png")));
    // A sound picture outside the page's folder, so its refusal comes from where it lies and not
    // from a missing or broken file.
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(outside.File("altrove.png")));
    // One byte over the limit, so a check that is off by one shows up.
    m_files.Write("grande.png", std::string(LocalOnlyBrowser::MaxFileBytes + 1, 'x'));
    // Nothing writes to this pipe, so opening it for plain reading would block and the test would
    // hang instead of failing. The file type therefore has to be known before the file is opened.
    ASSERT_EQ(mkfifo(m_files.File("attesa").c_str(), 0600), 0);
    const std::string elsewhere = outside.File("altrove.png");
    // The outside picture is named twice, as a bare absolute path and as a file: address, because
    // both forms lead to the same file.
    m_files.Write("pagina.html", "<p>Note della versione</p><img src=\"img/logo.png\"><img src=\"/dev/zero\">"
                                 "<img src=\"attesa\"><img src=\"grande.png\"><img src=\"" +
                                     elsewhere + "\"><img src=\"file://" + elsewhere + "\">");
    RecordingBrowser browser;
    browser.ShowFile(QString::fromStdString(m_files.File("pagina.html")));
    browser.resize(400, 300);
    browser.show();
    QApplication::processEvents();

    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("Note della versione")));
    // The page itself is listed too, as it passes through loadResource like its images.
    const struct {
        const char* urlEnd;
        bool given;
    } cases[] = {
        {"/pagina.html", true}, {"/img/logo.png", true}, {"/dev/zero", false},
        {"/attesa", false},     {"/grande.png", false},  {"/altrove.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urlEnd);
        const auto* request = browser.Find(QString::fromUtf8(c.urlEnd));
        // A request that was never made proves no refusal, so a missing entry fails the test.
        ASSERT_NE(request, nullptr) << "never asked for";
        EXPECT_EQ(request->given, c.given);
    }
    // Find stops at the first match, but two images end in altrove.png, so the log is searched for
    // both.
    for (const RecordingBrowser::Request& request : browser.requests) {
        if (request.url.contains(QLatin1String("altrove"))) {
            EXPECT_FALSE(request.given) << request.url.toStdString();
        }
    }
}

// The program writes every new page over the same file: showing it again shows what it holds now.
TEST_F(LocalOnlyBrowserTest, ShowingThePageAgainReadsItAgain) {
    const QString page = QString::fromStdString(m_files.File("pagina.html"));
    const QString logo = QString::fromStdString(m_files.File("logo.png"));
    LocalOnlyBrowser browser;
    // The picture is 4 pixels wide now and 8 later, so its width tells which version the document
    // holds.
    QImage(4, 4, QImage::Format_RGB32).save(logo);
    m_files.Write("pagina.html", "<p>Note del primo controllo</p><img src=\"logo.png\">");
    browser.ShowFile(page);
    browser.resize(400, 300);
    browser.show();
    QApplication::processEvents();
    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("primo")));

    QImage(8, 8, QImage::Format_RGB32).save(logo);
    m_files.Write("pagina.html", "<p>Note del secondo controllo</p><img src=\"logo.png\">");
    // The address is the same as before, yet the call must not be taken as nothing to do.
    browser.ShowFile(page);
    QApplication::processEvents();
    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("secondo")));
    EXPECT_FALSE(browser.toPlainText().contains(QStringLiteral("primo")));
    // A document keeps loaded images by address, so the old picture could outlive the old text
    // unless it is dropped as well.
    const QVariant picture =
        browser.document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(logo));
    EXPECT_EQ(qvariant_cast<QPixmap>(picture).width(), 8) << "the picture is read again too";
}

// A link in a communication leads nowhere: following it would replace the message.
TEST_F(LocalOnlyBrowserTest, ClickingALinkKeepsThePage) {
    m_files.Write("pagina.html", "<html><body><p>Vedere <a href=\"http://127.0.0.1:1/info\">il sito</a> "
                                 "oppure <a href=\"altra.html\">l'altra pagina</a>.</p></body></html>");
    // The target exists beside the page, so a browser that followed links would really open it.
    m_files.Write("altra.html", "<html><body>Altra</body></html>");
    LocalOnlyBrowser browser;
    browser.setSource(PageUrl("pagina.html"));
    browser.resize(400, 300);
    browser.show();
    QSignalSpy clicked(&browser, &QTextBrowser::anchorClicked);

    for (const char* anchorText : {"il sito", "l'altra pagina"}) {
        SCOPED_TRACE(anchorText);
        QTextCursor cursor = browser.document()->find(QString::fromUtf8(anchorText));
        ASSERT_FALSE(cursor.isNull());
        // The found text comes back as a selection. Setting the position drops the selection and
        // puts the cursor two characters into the link, clear of its edge.
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint at = browser.cursorRect(cursor).center();
        // If the point missed the link, the click would do nothing and the checks below would pass
        // for the wrong reason.
        ASSERT_FALSE(browser.anchorAt(at).isEmpty());
        QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(browser.source(), PageUrl("pagina.html"));
        EXPECT_TRUE(browser.toPlainText().startsWith(QStringLiteral("Vedere")));
    }
    // The page stays, but each click is still announced through the signal.
    EXPECT_EQ(clicked.count(), 2);
}

// Pages the suite writes are Windows-1252; UTF-8 pages, with or without a byte order mark, are
// read as such.
TEST_F(LocalOnlyBrowserTest, ReadsThePageInItsEncoding) {
    // All three spell the same text: é is the byte E9 in Windows-1252 and the pair C3 A9 in UTF-8.
    // A hex escape swallows any hex digits right behind it, so in new text the next character must
    // not be one.
    const struct {
        const char* how;
        std::string bytes;
    } pages[] = {
        {"Windows-1252", "<p>perch\xE9 cos\xEC, 10 \x80</p>"},
        {"UTF-8", "<p>perch\xC3\xA9 cos\xC3\xAC, 10 \xE2\x82\xAC</p>"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<p>perch\xC3\xA9 cos\xC3\xAC, 10 \xE2\x82\xAC</p>"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.how);
        m_files.Write("pagina.html", page.bytes);
        // A new browser for each page, because the file and its address are the same every time.
        LocalOnlyBrowser browser;
        browser.setSource(PageUrl("pagina.html"));
        // Comparing the whole text also catches a byte order mark left in front as a character.
        EXPECT_EQ(browser.toPlainText().toStdString(), "perché così, 10 €");
    }
}

} // namespace
