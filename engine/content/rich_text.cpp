// SPDX-License-Identifier: MIT
#include "content/rich_text.h"

#include "content/html_input.h"
#include "content/media_store.h"
#include "content/plain_text.h"
#include "content/safe_link.h"
#include "library/library_location.h"

#include <gumbo.h>

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace brimvale::content {

using json::Json;

namespace {

// Attribute values count the way the page's scripts test them.
bool truthy(const Json* value) {
    // Missing, null, false, 0 and "" count as off. An object or array counts as on even when
    // empty, as it does in script.
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    return value->is_object() || value->is_array();
}

// Returns a pointer into `object`, so it holds only while that object lives unchanged. A value
// that is no object gives nullptr like a missing key, which lets callers chain lookups without
// checking types first.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string valueText(const Json& value) {
    // A string must skip the JSON writer, which would put quotes around it.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return json::toCompactText(value);
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return json::toCompactText(value);
}

// Each format wraps what is there so far, so the nesting is fixed whatever the key order: bold is
// innermost and the link outermost. Bold and italic "x" gives <em><strong>x</strong></em>. The
// text is escaped first, before any tags are added.
std::string renderInline(const std::string& text, const Json& attrs) {
    std::string html = escapeText(text);
    if (truthy(field(attrs, "bold"))) html = "<strong>" + html + "</strong>";
    if (truthy(field(attrs, "italic"))) html = "<em>" + html + "</em>";
    if (truthy(field(attrs, "underline"))) html = "<u>" + html + "</u>";
    if (truthy(field(attrs, "strike"))) html = "<s>" + html + "</s>";
    if (truthy(field(attrs, "code"))) html = "<code>" + html + "</code>";
    if (const Json* link = field(attrs, "link"); link && link->is_string()) {
        // An address that safeLinkUrl turns down costs only the link; the text and its other
        // formatting stay.
        if (const auto href = safeLinkUrl(link->get_ref<const std::string&>()))
            html = "<a href=\"" + escapeAttribute(*href) +
                   "\" target=\"_blank\" rel=\"noopener noreferrer\">" + html + "</a>";
    }
    return html;
}

// Returns one piece more than there are newlines, so never an empty vector: "" gives one empty
// piece and "a\n" gives "a" and "". takeLine relies on this when it reads the last piece.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find('\n', start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Builds HTML from insert operations given in document order. Inline content gathers in m_pending
// until an operation ending in a newline arrives; the attributes of that operation decide what
// block the line becomes. Lists and quotes stay open in m_out between lines so that neighbours can
// share them, hence finish() must be called last.
class HtmlWriter {
  public:
    void operation(const Json& op) {
        if (!op.is_object()) return;
        const Json* insert = field(op, "insert");
        if (!insert) return;
        const Json* attrsField = field(op, "attributes");
        // Attributes that are not an object count as none, so the rest of the writer can look keys
        // up without checking.
        const Json attrs = attrsField && attrsField->is_object() ? *attrsField : Json::object();
        if (insert->is_string()) {
            const auto& text = insert->get_ref<const std::string&>();
            // Only a newline at the very end closes the line here. Those further inside stay in
            // m_pending and are split when the line ends.
            if (!text.empty() && text.back() == '\n')
                line(text.substr(0, text.size() - 1), attrs);
            else
                m_pending += renderInline(text, attrs);
        } else if (insert->is_object()) {
            embed(*insert, attrs);
        }
    }

    // Writes content whose line was never ended and closes what is still open. It moves the result
    // out, so the writer is spent afterwards.
    std::string finish() {
        if (!m_pending.empty()) m_out += "<p>" + m_pending + "</p>";
        m_pending.clear();
        closeList();
        closeQuote();
        return std::move(m_out);
    }

  private:
    enum class ListKind { None, Ordered, Bullet };

    // Only exactly 1, 2 and 3 are headings. Any other number, such as 4 or 2.5, gives 0, and the
    // line is then tried as a list item, quote or paragraph.
    static int headerLevel(const Json& attrs) {
        const Json* header = field(attrs, "header");
        if (!header || !header->is_number()) return 0;
        const double level = header->get<double>();
        return level == 1 ? 1 : level == 2 ? 2 : level == 3 ? 3 : 0;
    }

    // Ends a line, with `text` being the operation's string without its final newline. The first
    // match wins in the order heading, list, quote, plain, so a line with both header and list
    // becomes a heading.
    void line(const std::string& text, const Json& attrs) {
        if (const int level = headerLevel(attrs)) {
            closeList();
            closeQuote();
            const std::string tag = "h" + std::to_string(level);
            // The right side is built in full before it is appended, so earlier lines that
            // takeLine writes to m_out land ahead of the heading tag, not inside it.
            m_out += "<" + tag + ">" + takeLine() + escapeText(text) + "</" + tag + ">";
            return;
        }
        const Json* list = field(attrs, "list");
        const ListKind kind = !list || !list->is_string()                        ? ListKind::None
                              : list->get_ref<const std::string&>() == "ordered" ? ListKind::Ordered
                              : list->get_ref<const std::string&>() == "bullet"  ? ListKind::Bullet
                                                                                 : ListKind::None;
        if (kind != ListKind::None) {
            closeQuote();
            // Items of the same kind share one list. Two bullet lines and an ordered one give a
            // <ul> with two items, then a new <ol>.
            if (m_list != kind) {
                closeList();
                m_out += kind == ListKind::Ordered ? "<ol>" : "<ul>";
                m_list = kind;
            }
            m_out += "<li>" + takeLine() + renderInline(text, attrs) + "</li>";
            return;
        }
        const Json* quote = field(attrs, "blockquote");
        // Stricter than truthy: only the boolean true makes a quote, not 1 or a string.
        if (quote && quote->is_boolean() && quote->get<bool>()) {
            closeList();
            // Consecutive quote lines become paragraphs of one blockquote.
            if (!m_quote) m_out += "<blockquote>";
            m_quote = true;
            m_out += "<p>" + takeLine() + renderInline(text, attrs) + "</p>";
            return;
        }
        m_pending += renderInline(text, attrs);
        // The whole pending text is split, not just the last line, since an insert may carry
        // several: "a\nb\n" gives two paragraphs. Blank lines leave no paragraph, so "a\n\n" gives
        // one.
        const auto pieces = splitLines(m_pending);
        m_pending.clear();
        closeList();
        closeQuote();
        for (const auto& piece : pieces)
            if (!piece.empty()) m_out += "<p>" + piece + "</p>";
    }

    // Embeds go to m_pending rather than m_out, so an image stays in its place within the text and
    // inside the block its line becomes. An embed that is neither an image nor a video writes
    // nothing.
    void embed(const Json& insert, const Json& attrs) {
        if (const Json* image = field(insert, "image"); image && image->is_string()) {
            m_pending +=
                "<img src=\"" + escapeAttribute(resolveImageUrl(image->get<std::string>())) + "\" alt=\"\"";
            for (const char* size : {"width", "height"}) {
                // Written whenever given, "" included, so a value read from
                // HTML comes back as it was.
                const Json* value = field(attrs, size);
                if (value && (value->is_string() || value->is_number()))
                    m_pending += std::string(" ") + size + "=\"" + escapeAttribute(valueText(*value)) + "\"";
            }
            m_pending += " />";
        } else if (const Json* video = field(insert, "video"); video && video->is_string()) {
            // A video is shown as a link labelled with its address as given, or as plain text when
            // safeLinkUrl refuses it.
            const auto& address = video->get_ref<const std::string&>();
            if (const auto href = safeLinkUrl(address))
                m_pending += "<a href=\"" + escapeAttribute(*href) +
                             "\" target=\"_blank\" rel=\"noopener noreferrer\">" + escapeText(address) +
                             "</a>";
            else
                m_pending += escapeText(address);
        }
    }

    // Does nothing when no list is open, so a line can call it before starting a block of another
    // kind without asking. closeQuote works the same way.
    void closeList() {
        if (m_list == ListKind::Ordered) m_out += "</ol>";
        if (m_list == ListKind::Bullet) m_out += "</ul>";
        m_list = ListKind::None;
    }

    void closeQuote() {
        if (m_quote) m_out += "</blockquote>";
        m_quote = false;
    }

    // Emits the finished lines of the pending content; returns the open one.
    std::string takeLine() {
        // For pending "a\nb" this writes <p>a</p> and returns "b", which the caller puts inside
        // its own block.
        auto pieces = splitLines(m_pending);
        m_pending.clear();
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
            if (!pieces[i].empty()) m_out += "<p>" + pieces[i] + "</p>";
        return std::move(pieces.back());
    }

    std::string m_out;
    // Holds HTML that is already escaped and tagged, so it must not be escaped again when it is
    // written out.
    std::string m_pending;
    // The list whose start tag is in m_out but whose end tag is not.
    ListKind m_list = ListKind::None;
    bool m_quote = false;
};

// --- HTML to document -------------------------------------------------------

struct GumboDeleter {
    // Must outlive the output, since the tree is freed through these options.
    const GumboOptions* options;
    void operator()(GumboOutput* output) const { gumbo_destroy_output(options, output); }
};

// True only when something follows the prefix, so a URL that is just the library folder is not cut
// down to an empty reference.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Undoes the encoding of localFileUrl: "media%2Fa.png" becomes "media/a.png". A "%" without two
// hex digits after it is copied as it is, which also keeps stoi from seeing text it would throw
// on.
std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The parser gives text made only of white space a node type of its own. It counts as text here,
// or the space between two formatted words would be lost.
bool isTextNode(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
           node->type == GUMBO_NODE_CDATA;
}

std::string tagName(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    // Names the parser does not know, such as "code-block", have no normalized form and are read
    // from the source markup instead. That text is not copied into the tree, so the parsed string
    // must still be alive here.
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.length);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Elements whose text is not content: scripts, styles, templates and the
// fallback shown when scripts are off.
bool isElementWithContent(const GumboNode* node) {
    // Text nodes and comments give false too, so a true result also means that the element's tag
    // and children may be read.
    if (node->type != GUMBO_NODE_ELEMENT) return false;
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
        return false;
    default:
        return true;
    }
}

// Valid for element nodes only, because a node's data is a union that text nodes use differently.
const GumboVector& childrenOf(const GumboNode* node) {
    return node->v.element.children;
}

const GumboNode* childAt(const GumboNode* node, unsigned index) {
    return static_cast<const GumboNode*>(childrenOf(node).data[index]);
}

// Keeps a missing attribute apart from an empty one: width="" gives "", and no width gives
// nullopt.
std::optional<std::string> attribute(const GumboNode* node, const char* name) {
    const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
    if (!attr) return std::nullopt;
    return restoreCharacters(attr->value);
}

std::string nodeText(const GumboNode* node) {
    return restoreCharacters(node->v.text.text);
}

// The descendants of an element in document order, without recursion: the
// tree may be as deep as the markup.
template <typename Visit> // bool visit(node): whether to look inside it
void forEachDescendant(const GumboNode* element, Visit visit) {
    std::vector<const GumboNode*> pending;
    const auto pushChildren = [&](const GumboNode* node) {
        // Pushed last to first, so the first child is popped first and the visit follows document
        // order.
        for (unsigned i = childrenOf(node).length; i-- > 0;)
            pending.push_back(childAt(node, i));
    };
    pushChildren(element);
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        // Text nodes have no children to push, so a visitor returning true for one does no harm.
        if (visit(node) && node->type == GUMBO_NODE_ELEMENT) pushChildren(node);
    }
}

// Gathers the text below an element, leaving out scripts and the like. Trailing newlines go
// because callers add the one that ends the line; breaks inside the text stay.
std::string textWithoutTrailingBreaks(const GumboNode* element) {
    std::string text;
    forEachDescendant(element, [&](const GumboNode* node) {
        if (isTextNode(node)) text += nodeText(node);
        return isElementWithContent(node);
    });
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A line made by insertLine is a single insert with one set of attributes, so formatting found
// anywhere inside the element applies to the whole line. If several links occur, the last one
// visited is kept.
void collectLineAttributes(const GumboNode* element, Json& attrs) {
    forEachDescendant(element, [&](const GumboNode* node) {
        if (!isElementWithContent(node)) return false;
        const std::string name = tagName(node);
        if (name == "code") {
            attrs["code"] = true;
            // Formatting inside code or a link is not looked at.
            return false;
        }
        if (name == "a") {
            if (const auto href = attribute(node, "href")) attrs["link"] = *href;
            return false;
        }
        if (name == "strong" || name == "b") attrs["bold"] = true;
        if (name == "em" || name == "i") attrs["italic"] = true;
        if (name == "u") attrs["underline"] = true;
        if (name == "s" || name == "del" || name == "strike") attrs["strike"] = true;
        return true;
    });
}

// Turns the parsed tree into insert operations. Text and images become inserts with the formatting
// inherited from the elements around them, while headings, list items and quotes are flattened
// into one insert per line. Those flattened elements are not opened, so their text is not added a
// second time.
class DocumentBuilder {
  public:
    // A stored image shown in a view (as "file://" + library path in the
    // page's own form, or as our local-file URL) comes back as its media
    // reference.
    explicit DocumentBuilder(const std::string& libraryPath)
        : m_fileUrlPrefix("file://" + libraryPath + "/"), m_assetUrlPrefix(localFileUrl(libraryPath + "/")) {}

    // The result, in document order; the caller takes it once build() has returned.
    Json ops = Json::array();

    // Walks the children of `root` with an explicit stack of open elements.
    void build(const GumboNode* root) {
        // The starting element is opened without being handled as a node itself, so its own tag
        // adds nothing.
        m_open.push_back({root, 0, Json::object(), std::nullopt});
        while (!m_open.empty()) {
            Level& level = m_open.back();
            if (level.next == childrenOf(level.element).length) {
                // Copied out first because pop_back destroys the level it belongs to.
                const auto paragraphStart = level.paragraphStart;
                m_open.pop_back();
                if (paragraphStart) endParagraph(*paragraphStart);
                continue;
            }
            const GumboNode* child = childAt(level.element, level.next++);
            // May open a level, which moves `level`.
            node(child, Json(level.inherited));
        }
    }

  private:
    // An element whose children are being walked: the next child to take and the attributes they
    // inherit. Each level has its own set, so formatting ends with its element.
    struct Level {
        const GumboNode* element;
        unsigned next;
        Json inherited;
        std::optional<size_t> paragraphStart; // ops.size() when a p opened
    };

    void insert(Json value, const Json& attrs) {
        Json op = Json::object();
        op["insert"] = std::move(value);
        // Plain inserts carry no "attributes" key at all rather than an empty object.
        if (!attrs.empty()) op["attributes"] = attrs;
        ops.push_back(std::move(op));
    }

    // Adds a whole element as one finished line with `key` set for its block. An element without
    // text adds nothing, so empty headings and list items vanish.
    void insertLine(const GumboNode* element, const char* key, Json value) {
        const std::string text = textWithoutTrailingBreaks(element);
        if (text.empty()) return;
        Json attrs = Json::object();
        collectLineAttributes(element, attrs);
        attrs[key] = std::move(value);
        insert(text + "\n", attrs);
    }

    void open(const GumboNode* element, Json attrs) {
        // No paragraph start is recorded, so leaving this element ends no line.
        m_open.push_back({element, 0, std::move(attrs), std::nullopt});
    }

    void openWith(const GumboNode* element, Json inherited, const char* key, Json value) {
        inherited[key] = std::move(value);
        open(element, std::move(inherited));
    }

    // A paragraph ends its line unless its content already did.
    void endParagraph(size_t before) {
        bool endsLine = false;
        // Compared with the count when the paragraph opened, so that a newline from an earlier
        // block is not taken for this one's. An empty paragraph therefore still adds its own "\n".
        if (ops.size() > before) {
            const Json& last = ops.back()["insert"];
            endsLine = last.is_string() && !last.get_ref<const std::string&>().empty() &&
                       last.get_ref<const std::string&>().back() == '\n';
        }
        if (!endsLine) insert("\n", Json::object());
    }

    // Handles one child: adds its inserts at once, or opens a level for build() to walk next.
    // `inherited` is a private copy, so changing it does not touch the parent's attributes.
    void node(const GumboNode* child, Json inherited) {
        if (isTextNode(child)) {
            if (*child->v.text.text) insert(nodeText(child), inherited);
            return;
        }
        if (!isElementWithContent(child)) return;
        const std::string name = tagName(child);
        if (name == "h1" || name == "h2" || name == "h3") {
            // The digit in the tag name is the level: "h2" gives '2' - '0' = 2.
            insertLine(child, "header", name[1] - '0');
        } else if (name == "p") {
            // Formatting around a paragraph does not pass into it.
            m_open.push_back({child, 0, Json::object(), ops.size()});
        } else if (name == "ol" || name == "ul") {
            // Only direct li children make lines. The text of a list nested inside an item joins
            // that item's line.
            const GumboVector& items = childrenOf(child);
            for (unsigned i = 0; i < items.length; ++i) {
                const GumboNode* item = childAt(child, i);
                if (item->type == GUMBO_NODE_ELEMENT && tagName(item) == "li")
                    insertLine(item, "list", name == "ol" ? "ordered" : "bullet");
            }
        } else if (name == "blockquote") {
            bool anyParagraph = false;
            const GumboVector& items = childrenOf(child);
            for (unsigned i = 0; i < items.length; ++i) {
                const GumboNode* item = childAt(child, i);
                if (item->type == GUMBO_NODE_ELEMENT && tagName(item) == "p") {
                    anyParagraph = true;
                    insertLine(item, "blockquote", true);
                }
            }
            // A quote without paragraphs of its own becomes a single line.
            if (!anyParagraph) insertLine(child, "blockquote", true);
        } else if (name == "pre" || name == "code-block") {
            // The block is one insert however many lines it has, so its inner breaks are kept.
            const std::string text = textWithoutTrailingBreaks(child);
            if (!text.empty()) insert(text + "\n", Json{{"code-block", true}});
        } else if (name == "img") {
            image(child);
        } else if (name == "strong" || name == "b") {
            openWith(child, std::move(inherited), "bold", true);
        } else if (name == "em" || name == "i") {
            openWith(child, std::move(inherited), "italic", true);
        } else if (name == "u") {
            openWith(child, std::move(inherited), "underline", true);
        } else if (name == "s" || name == "del" || name == "strike") {
            openWith(child, std::move(inherited), "strike", true);
        } else if (name == "code") {
            openWith(child, std::move(inherited), "code", true);
        } else if (name == "a") {
            // A missing href is tried as "". When the address is refused, the children are still
            // walked, so the link's text survives.
            const auto href = safeLinkUrl(attribute(child, "href").value_or(""));
            if (href)
                openWith(child, std::move(inherited), "link", *href);
            else
                open(child, std::move(inherited));
        } else {
            // Other elements, such as div or span, add nothing themselves and pass the formatting
            // on to their content.
            open(child, std::move(inherited));
        }
    }

    void image(const GumboNode* element) {
        std::string src = attribute(element, "src").value_or("");
        if (src.empty()) return;
        // What follows a file prefix is taken as it stands, while the rest of a local-file URL is
        // still percent-encoded and must be decoded to match the stored reference.
        if (startsWith(src, m_fileUrlPrefix))
            src = src.substr(m_fileUrlPrefix.size());
        else if (startsWith(src, m_assetUrlPrefix))
            src = percentDecode(src.substr(m_assetUrlPrefix.size()));
        Json attrs = Json::object();
        // Sizes are kept as the strings found in the markup; embed() writes strings and numbers
        // alike.
        for (const char* size : {"width", "height"})
            if (const auto value = attribute(element, size)) attrs[size] = *value;
        insert(Json{{"image", src}}, attrs);
    }

    std::string m_fileUrlPrefix;
    std::string m_assetUrlPrefix;
    // The path from the starting element to the current one. It lives on the heap, so deep markup
    // does not use up the call stack.
    std::vector<Level> m_open;
};

bool isTagNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':';
}

// Drops html and body start and end tags, whatever their attributes.
std::string stripDocumentTags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] == '<') {
            size_t name = pos + 1;
            if (name < html.size() && html[name] == '/') ++name;
            size_t end = name;
            // The whole name is read before comparing, so a tag like <body-text> is not mistaken
            // for <body>.
            while (end < html.size() && isTagNameChar(html[end]))
                ++end;
            std::string tag(html.substr(name, end - name));
            for (char& c : tag)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (tag == "html" || tag == "body") {
                const size_t close = html.find('>', end);
                // A tag that is never closed by ">" is not dropped; its characters are copied like
                // any others.
                if (close != std::string_view::npos) {
                    pos = close + 1;
                    continue;
                }
            }
        }
        out += html[pos++];
    }
    return out;
}

} // namespace

// For text between tags, where quotes need no escaping; a value inside an attribute needs
// escapeAttribute. One pass over the input means that the "&" of an entity just written is not
// escaped again.
std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Escapes what could end or alter a value in double quotes. Single quotes are left, so the
// attribute must be written with double ones.
std::string escapeAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Operations must be fed in order, since each line depends on the inline content before it.
// Without an "ops" array the result is "".
std::string documentToHtml(const Json& document) {
    const Json* ops = field(document, "ops");
    if (!ops || !ops->is_array()) return "";
    HtmlWriter writer;
    for (const auto& op : *ops)
        writer.operation(op);
    return writer.finish();
}

// Parses HTML into a document whose last insert ends in a newline. Input that is blank, or blank
// once its document tags are gone, gives an empty "ops" array.
Json htmlToDocument(std::string_view html) {
    Json empty = Json{{"ops", Json::array()}};
    if (trimSpace(html).empty()) return empty;
    const std::string text = trimSpace(stripDocumentTags(html));
    if (text.empty()) return empty;
    // The div gives the builder one element that holds everything, and it counts as one nesting
    // level. The result is kept in a variable because the parsed tree points into it.
    const std::string source = protectCharacters(limitHtmlNesting("<div>" + text + "</div>"));
    GumboOptions options = kGumboDefaultOptions;
    // Parsed as the content of a div, so the parser does not build a head and body around it.
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    // Declared after `source` and `options`, so it is destroyed before them, and both are still
    // there when the tree is freed.
    std::unique_ptr<GumboOutput, GumboDeleter> output(
        gumbo_parse_with_options(&options, source.data(), source.size()), GumboDeleter{&options});
    if (!output) return empty;

    // The fragment's nodes hang below the root; the wrapper div comes first.
    const GumboNode* wrapper = nullptr;
    const GumboVector& top = childrenOf(output->root);
    for (unsigned i = 0; i < top.length && !wrapper; ++i) {
        const GumboNode* node = childAt(output->root, i);
        if (node->type == GUMBO_NODE_ELEMENT) wrapper = node;
    }
    if (!wrapper) return empty;

    DocumentBuilder builder(library::getCachedLibraryPath());
    builder.build(wrapper);
    Json& ops = builder.ops;
    // Makes the document end with a newline: text gets one appended to its own insert, and an
    // image is followed by a separate "\n".
    if (!ops.empty()) {
        Json& last = ops.back()["insert"];
        if (last.is_string()) {
            auto& lastText = last.get_ref<std::string&>();
            if (lastText.empty() || lastText.back() != '\n') lastText += '\n';
        } else {
            ops.push_back(Json{{"insert", "\n"}});
        }
    }
    return Json{{"ops", std::move(ops)}};
}

// Works on the characters alone, without the parser. Every tag turns into a space so that words on
// both sides stay apart: "<p>a</p><p>b</p>" gives "a b" once the spaces are collapsed.
std::string htmlToPlainText(std::string_view html) {
    std::string spaced;
    spaced.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] == '<') {
            const size_t close = html.find('>', pos + 1);
            // A "<" with no ">" after it is kept as text.
            if (close != std::string_view::npos) {
                spaced += ' ';
                pos = close + 1;
                continue;
            }
        }
        spaced += html[pos++];
    }
    return collapseSpace(spaced);
}

// Joins the strings before collapsing, so white space that spans two inserts still becomes one
// space and line ends turn into spaces. Embeds hold no string and are skipped.
std::string documentToPlainText(const Json& document) {
    const Json* ops = field(document, "ops");
    if (!ops || !ops->is_array()) return "";
    std::string text;
    for (const auto& op : *ops) {
        const Json* insert = field(op, "insert");
        if (insert && insert->is_string()) text += insert->get_ref<const std::string&>();
    }
    return collapseSpace(text);
}

} // namespace brimvale::content
