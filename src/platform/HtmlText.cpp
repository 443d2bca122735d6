/*
 * Turns HTML into plain text in two stages: libxml2 parses the page into a tree, and Walk goes
 * through it in document order, feeding a TextBuilder. The element names decide when Walk ends a
 * line, leaves a blank one or starts a list item. The builder collapses blanks as the text comes
 * in and holds the finished lines until Result joins them.
 */
#include "platform/HtmlText.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <memory>
#include <set>
#include <vector>

namespace platform {
namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

std::string NameOf(const xmlNode* node) {
    return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

bool IsHeading(const std::string& name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool StartsLine(const std::string& name) {
    static const std::set<std::string> blocks = {
        "p",      "div", "tr",      "table", "ul",      "ol",      "dl",     "dt",     "dd",
        "center", "pre", "address", "form",  "section", "article", "header", "footer", "blockquote"};
    return blocks.count(name) != 0;
}

// Walk skips these elements with their whole subtree, so nothing nested in them reaches the text.
bool GivesNoText(const std::string& name) {
    return name == "head" || name == "script" || name == "style" || name == "title";
}

// Lines built from the text nodes in document order.
class TextBuilder {
public:
    void Text(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // A no-break space counts as a blank that is kept.
            bool noBreak =
                c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
            if (noBreak) {
                ++i;
                m_line += ' ';
                m_pendingBlank = false;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                // A blank is only noted, and written when a visible character follows. "a \n b"
                // thus gives "a b", and the state lasts across calls, so blanks split between two
                // text nodes also collapse to one.
                m_pendingBlank = true;
                continue;
            }
            // The first visible character brings the bullet with it, so an item without text
            // leaves no lone "- ". Blanks noted before it are dropped, since a line does not start
            // with them.
            if (m_line.empty())
                m_line = m_prefix;
            else if (m_pendingBlank && m_line.back() != ' ')
                m_line += ' ';
            m_pendingBlank = false;
            m_line += static_cast<char>(c);
        }
    }
    // Ends the line under way, if it holds text.
    void EndLine() {
        // Blanks from no-break spaces were written at once, so they can stand at the end of the
        // line; a line made of them alone disappears.
        while (!m_line.empty() && m_line.back() == ' ')
            m_line.pop_back();
        if (!m_line.empty())
            m_lines.push_back(m_line);
        m_line.clear();
        m_pendingBlank = false;
        m_prefix.clear();
    }
    // A line break: an empty line when nothing was written since the last one.
    void Break() {
        // For "a<br><br>b" the first break ends "a" and the second finds nothing written, so an
        // empty line goes between "a" and "b".
        if (m_line.empty())
            m_lines.push_back("");
        EndLine();
    }
    void BlankLine() {
        EndLine();
        // Two headings in a row both ask for a blank line, and this test keeps them from adding
        // two.
        if (!m_lines.empty() && !m_lines.back().empty())
            m_lines.push_back("");
    }
    void StartItem(int depth) {
        // The line under way must end first, because EndLine also clears the prefix set next.
        EndLine();
        m_prefix = std::string(2 * depth, ' ') + "- ";
    }
    void Rule() {
        EndLine();
        m_lines.push_back("----------------------------------------");
    }

    // Ends the last line itself, so text still under way is not lost. Empty lines are thinned out
    // here because Break can add several in a row.
    std::string Result() {
        EndLine();
        std::string text;
        bool lastBlank = true; // no blank lines at the start, none doubled
        for (const std::string& line : m_lines) {
            bool blank = line.empty();
            if (blank && lastBlank)
                continue;
            text += line + "\n";
            lastBlank = blank;
        }
        // Leaves a single line end after the last text: "a\n\n" becomes "a\n".
        while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0)
            text.pop_back();
        return text;
    }

private:
    std::vector<std::string> m_lines;
    std::string m_line;
    std::string m_prefix; // the bullet of a list item, put before its first text
    bool m_pendingBlank = false;
};

// Handles `node` and the siblings after it, and calls itself for the children. A null node, such
// as the root of an empty document or the children of an empty element, does nothing. `listDepth`
// counts the lists around the node.
void Walk(const xmlNode* node, TextBuilder& text, int listDepth) {
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                text.Text(reinterpret_cast<const char*>(node->content));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        std::string name = NameOf(node);
        if (GivesNoText(name))
            continue;
        if (name == "br") {
            text.Break();
            continue;
        }
        if (name == "hr") {
            text.Rule();
            continue;
        }
        if (IsHeading(name)) {
            text.BlankLine();
            Walk(node->children, text, listDepth);
            text.BlankLine();
            continue;
        }
        if (name == "li") {
            // An item directly in an outer list has depth 1 and gets "- "; one in a list inside
            // that has depth 2 and gets "  - ". An item outside a list counts as outermost.
            text.StartItem(listDepth > 0 ? listDepth - 1 : 0);
            Walk(node->children, text, listDepth);
            text.EndLine();
            continue;
        }
        if (name == "td" || name == "th") {
            // The blanks around a cell keep neighbours apart: "<td>a</td><td>b</td>" gives "a b",
            // on the line that the row's "tr" starts and ends.
            text.Text(" ");
            Walk(node->children, text, listDepth);
            text.Text(" ");
            continue;
        }
        bool list = name == "ul" || name == "ol";
        bool block = StartsLine(name);
        if (block)
            text.EndLine();
        Walk(node->children, text, listDepth + (list ? 1 : 0));
        if (block)
            text.EndLine();
    }
}

} // namespace

std::string HtmlToPlainText(const std::string& html) {
    if (html.empty())
        return {};
    std::unique_ptr<xmlDoc, DocumentFree> document(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!document)
        return {};
    TextBuilder text;
    Walk(xmlDocGetRootElement(document.get()), text, 0);
    return text.Result();
}

} // namespace platform
