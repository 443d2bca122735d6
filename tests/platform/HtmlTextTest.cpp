/*
 * Feeds fragments of HTML to platform::HtmlToPlainText and compares the result with the exact text
 * expected, line ends included. One table of pairs drives a single loop, so a new rule of the
 * conversion is covered by adding a row.
 */
#include "platform/HtmlText.h"

#include <gtest/gtest.h>

TEST(HtmlText, TheTextOfAPageAsATerminalShowsIt) {
    // Text that isn't empty ends in one newline, while empty paragraphs add no line. Headings are
    // set off by a blank line, and a nested list item goes two blanks deeper, so "interno" inside
    // "due" gives "  - interno".
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"", ""},
        {"just words", "just words\n"},
        {"<p>one</p><p>two</p>", "one\ntwo\n"},
        {"<p>  many \r\n\t blanks   <b>and</b>  <i>tags</i> </p>", "many blanks and tags\n"},
        {"<p>un<b>ita</b></p>", "unita\n"},
        {"<p>Velocit&agrave; &egrave; &#232; &#xE8; &amp; &lt;b&gt; &quot;x&quot;</p>",
         "Velocità è è è & <b> \"x\"\n"},
        {"<p>8.30&nbsp;&nbsp;alle 17.30</p>", "8.30  alle 17.30\n"},
        {"a<br>b<br><br>c", "a\nb\n\nc\n"},
        {"<h1>Titolo</h1><p>testo</p><h2>Altro</h2>testo", "Titolo\n\ntesto\n\nAltro\n\ntesto\n"},
        {"<ul><li>uno</li><li>due<ul><li>interno</li></ul></li></ul><ol><li>tre</li></ol>",
         "- uno\n- due\n  - interno\n- tre\n"},
        {"<table><tr><td>Codice</td><td>Nome</td></tr><tr><td>1</td><td>Mario</td></tr></table>",
         "Codice Nome\n1 Mario\n"},
        {"<html><head><title>Titolo</title><style>p{}</style><script>alert(1)</script></head><body>corpo</"
         "body>",
         "corpo\n"},
        {"<p>aperto<p>non chiuso<li>voce", "aperto\nnon chiuso\n- voce\n"},
        {"<p>sopra</p><hr><p>sotto</p>", "sopra\n----------------------------------------\nsotto\n"},
        {"<p></p><p>  </p><div><p>solo</p></div>", "solo\n"},
    };
    // The source HTML is printed on a mismatch because the rows have no names and the loop goes on
    // after a failure.
    for (const Case& c : cases)
        EXPECT_EQ(platform::HtmlToPlainText(c.html), c.text) << c.html;
}
