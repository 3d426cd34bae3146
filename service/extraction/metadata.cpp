// SPDX-License-Identifier: MIT
#include "service/extraction/metadata.h"

#include "service/extraction/text.h"
#include "support/json_text.h"

#include <string_view>

namespace brimvale::service::extraction {
namespace {

using json::Json;

// Gathers a page's title, author, date, language and similar facts from a parsed Gumbo tree in one
// walk in document order. Within a source the first non-empty value wins. Values of lower rank
// wait in local strings, and the fallbacks after the walk copy them into fields that are still
// empty. JSON-LD blocks are first read into a separate record and then merged by the same rule.
// The walk helper also drives visibleText, which supplies the text of titles, headings and author
// elements.
constexpr size_t kMaxStructuredData = 1024 * 1024;
// Once this many headings are stored, a further h1 is handled like an ordinary element and its
// children are walked.
constexpr size_t kMaxH1 = 8;

// A missing attribute and an empty one both come back as "". The node must be an element, because
// v is a union and other node types keep different data there.
std::string attr(const GumboNode* node, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? a->value : "";
}

// Visits nodes depth first, parent before children, with its own stack so deeply nested markup
// cannot exhaust the call stack. The visitor returns false to skip a subtree. Only element nodes
// are descended into, so a walk started at a document node would end there.
template <typename Visit> void walk(const GumboNode* root, Visit visit) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (!visit(node) || node->type != GUMBO_NODE_ELEMENT) continue;
        const GumboVector& children = node->v.element.children;
        // Children are pushed last to first so that they pop in document order, which the
        // first-value-wins rule relies on. Testing before decrementing keeps the unsigned counter
        // correct when there are no children.
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
}

// visibleText returns nothing for a script element, so the JSON source is gathered here, with its
// white space untouched.
std::string scriptText(const GumboNode* node) {
    std::string out;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
            child->type == GUMBO_NODE_WHITESPACE)
            out += child->v.text.text;
    }
    return out;
}

// Reduces the shapes a JSON-LD value may take to one string. An object gives its "name", and an
// array joins its non-empty items: [{"name":"A"}, "B"] becomes "A, B". Numbers, booleans, null and
// objects without a string name give "".
std::string stringOf(const Json& value) {
    if (value.is_string()) return collapse(value.get<std::string>());
    if (value.is_object()) {
        const auto name = value.find("name");
        if (name != value.end() && name->is_string()) return collapse(name->get<std::string>());
    }
    if (value.is_array()) {
        std::string joined;
        for (const auto& item : value) {
            const std::string one = stringOf(item);
            if (!one.empty()) joined += joined.empty() ? one : ", " + one;
        }
        return joined;
    }
    return "";
}

// Matches by case-sensitive substring, so "NewsArticle" and types written as full addresses pass
// too. For an array, one matching entry is enough.
bool isArticleType(const Json& type) {
    if (type.is_array()) {
        for (const auto& t : type)
            if (isArticleType(t)) return true;
        return false;
    }
    if (!type.is_string()) return false;
    const std::string t = type.get<std::string>();
    for (std::string_view kind :
         {"Article", "BlogPosting", "Posting", "Report", "WebPage", "Review", "Recipe"})
        if (t.find(kind) != std::string::npos) return true;
    return false;
}

// The article objects of a JSON-LD block, @graph and arrays opened one level deep.
void readStructured(const Json& data, PageMetadata& m) {
    // These pointers refer into data, which must stay alive and unchanged until the loops below
    // finish.
    std::vector<const Json*> objects;
    const auto collect = [&objects](const Json& v) {
        if (v.is_object()) objects.push_back(&v);
        if (v.is_array())
            for (const auto& item : v)
                if (item.is_object()) objects.push_back(&item);
    };
    collect(data);
    // collect appends to objects during this loop, so the original count is fixed in n and
    // elements are reached by index. A range-based loop would be left with invalid iterators when
    // the vector grows.
    for (size_t i = 0, n = objects.size(); i < n; ++i)
        if (const auto graph = objects[i]->find("@graph"); graph != objects[i]->end()) collect(*graph);
    for (const Json* o : objects) {
        const auto type = o->find("@type");
        if (type == o->end() || !isArticleType(*type)) continue;
        // Only a plain string type counts as a page. Such an object supplies description, language
        // and site name, but not headline, body, author or date.
        const bool page = type->is_string() && type->get<std::string>().find("WebPage") != std::string::npos;
        const auto text = [o](const char* key) {
            const auto it = o->find(key);
            return it == o->end() ? std::string() : stringOf(*it);
        };
        if (!page) {
            if (m.ldHeadline.empty()) m.ldHeadline = text("headline");
            // The body is copied as written instead of going through text(), which would collapse
            // its line breaks.
            if (m.ldBody.empty()) {
                const auto body = o->find("articleBody");
                if (body != o->end() && body->is_string()) m.ldBody = body->get<std::string>();
            }
            if (m.byline.empty()) m.byline = text("author");
            if (m.publishedTime.empty()) m.publishedTime = text("datePublished");
        }
        if (m.description.empty()) m.description = text("description");
        if (m.language.empty()) m.language = text("inLanguage");
        if (m.siteName.empty()) {
            const auto publisher = o->find("publisher");
            if (publisher != o->end()) m.siteName = stringOf(*publisher);
        }
    }
}

// Lowercasing and dropping blanks lets one search cover different spellings: "Display : None"
// becomes "display:none".
bool styleHides(std::string style) {
    std::string compact;
    for (char c : lowerAscii(style))
        if (c != ' ' && c != '\t' && c != '\n') compact += c;
    return compact.find("display:none") != std::string::npos ||
           compact.find("visibility:hidden") != std::string::npos;
}

} // namespace

// Looks at this node's own attributes only. Hidden ancestors are covered because the walks stop at
// them. The hidden attribute counts whatever its value, but aria-hidden must be "true".
bool isHiddenNode(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT) return false;
    const GumboVector& attrs = node->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        const std::string_view name = a->name;
        if (name == "hidden") return true;
        if (name == "aria-hidden" && lowerAscii(a->value) == "true") return true;
        if (name == "style" && styleHides(a->value)) return true;
    }
    return false;
}

std::string visibleText(const GumboNode* root) {
    std::string out;
    walk(root, [&out](const GumboNode* node) {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
            node->type == GUMBO_NODE_WHITESPACE) {
            out += node->v.text.text;
            return false;
        }
        if (node->type != GUMBO_NODE_ELEMENT) return false;
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT ||
            tag == GUMBO_TAG_TEMPLATE || isHiddenNode(node))
            return false;
        // A line break holds no text of its own, so without this space "one<br>two" would read
        // "onetwo".
        if (tag == GUMBO_TAG_BR) out += ' ';
        return true;
    });
    return collapse(out);
}

PageMetadata readMetadata(const GumboNode* root) {
    PageMetadata m;
    // Kept apart from m so that rank decides and not position: an og:description placed before the
    // plain description must not win.
    std::string twitterTitle, ogDescription, twitterDescription, ldDescription, metaAuthor, articleAuthor,
        ogLocale, httpLanguage, relAuthor, timeElement;
    walk(root, [&](const GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT) return false;
        const GumboTag tag = node->v.element.tag;
        switch (tag) {
        case GUMBO_TAG_HTML:
            m.language = collapse(attr(node, "lang"));
            if (m.language.empty()) m.language = collapse(attr(node, "xml:lang"));
            return true;
        case GUMBO_TAG_TITLE:
            if (m.titleTag.empty()) m.titleTag = visibleText(node);
            return false;
        case GUMBO_TAG_META: {
            // The first non-empty of property, name and itemprop is the key. It is lowercased, so
            // the names compared below must be lowercase as well.
            const std::string key = lowerAscii(!attr(node, "property").empty() ? attr(node, "property")
                                               : !attr(node, "name").empty()   ? attr(node, "name")
                                                                               : attr(node, "itemprop"));
            const std::string equiv = lowerAscii(attr(node, "http-equiv"));
            const std::string content = collapse(attr(node, "content"));
            if (content.empty()) return false;
            const auto setOnce = [&content](std::string& field) {
                if (field.empty()) field = content;
            };
            // Keys sharing a field compete by document order. An article:author holding "://" is
            // an address, not a name, and is ignored.
            if (key == "og:title")
                setOnce(m.ogTitle);
            else if (key == "twitter:title")
                setOnce(twitterTitle);
            else if (key == "description")
                setOnce(m.description);
            else if (key == "og:description")
                setOnce(ogDescription);
            else if (key == "twitter:description")
                setOnce(twitterDescription);
            else if (key == "keywords" || key == "news_keywords")
                setOnce(m.keywords);
            else if (key == "og:site_name" || key == "application-name")
                setOnce(m.siteName);
            else if (key == "author" || key == "byl" || key == "dc.creator" || key == "sailthru.author")
                setOnce(metaAuthor);
            else if (key == "article:author" && content.find("://") == std::string::npos)
                setOnce(articleAuthor);
            else if (key == "article:published_time" || key == "datepublished" || key == "pubdate" ||
                     key == "publishdate" || key == "date" || key == "dc.date" || key == "dc.date.issued" ||
                     key == "og:published_time" || key == "parsely-pub-date")
                setOnce(m.publishedTime);
            else if (key == "og:locale")
                setOnce(ogLocale);
            if (equiv == "content-language") setOnce(httpLanguage);
            return false;
        }
        case GUMBO_TAG_SCRIPT: {
            if (lowerAscii(attr(node, "type")) != "application/ld+json") return false;
            const std::string text = scriptText(node);
            if (text.size() > kMaxStructuredData) return false;
            if (const auto data = json::parse(text)) {
                // Writing straight into m would let a block's description beat a description meta
                // that comes later in the page.
                PageMetadata found;
                readStructured(*data, found);
                const auto take = [](std::string& into, std::string& from) {
                    if (into.empty()) into = std::move(from);
                };
                take(m.ldHeadline, found.ldHeadline);
                take(m.ldBody, found.ldBody);
                // Description, author and language go to the waiting strings, while date and site
                // name compete directly with the meta tags by document order.
                take(ldDescription, found.description);
                take(articleAuthor, found.byline);
                take(m.publishedTime, found.publishedTime);
                take(m.siteName, found.siteName);
                take(httpLanguage, found.language);
            }
            return false;
        }
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
            return false;
        default:
            break;
        }
        // Tested after the switch, so html, meta and JSON-LD script elements are read without
        // regard to their own hidden attributes.
        if (isHiddenNode(node)) return false;
        if (tag == GUMBO_TAG_H1 && m.h1s.size() < kMaxH1) {
            const std::string text = visibleText(node);
            if (!text.empty()) m.h1s.push_back(text);
            return false;
        }
        if (tag == GUMBO_TAG_A && relAuthor.empty() && lowerAscii(attr(node, "rel")) == "author") {
            relAuthor = visibleText(node);
            return false;
        }
        if (tag == GUMBO_TAG_TIME && timeElement.empty() &&
            (!attr(node, "pubdate").empty() || lowerAscii(attr(node, "itemprop")) == "datepublished"))
            timeElement = collapse(attr(node, "datetime"));
        // The limit is in bytes. A longer block is passed over but still descended into, so an
        // author link inside it can supply the name.
        if (relAuthor.empty() && lowerAscii(attr(node, "itemprop")) == "author") {
            const std::string text = visibleText(node);
            if (!text.empty() && text.size() < 100) relAuthor = text;
        }
        return true;
    });
    if (m.ogTitle.empty()) m.ogTitle = twitterTitle;
    // The order of each list below is the ranking, and an entry is used only when everything
    // before it was empty.
    for (std::string* d : {&ogDescription, &twitterDescription, &ldDescription})
        if (m.description.empty()) m.description = *d;
    for (std::string* a : {&articleAuthor, &metaAuthor, &relAuthor})
        if (m.byline.empty()) m.byline = *a;
    if (m.publishedTime.empty()) m.publishedTime = timeElement;
    for (std::string* l : {&httpLanguage, &ogLocale})
        if (m.language.empty()) m.language = *l;
    // A body of nothing but white space becomes empty; any other keeps its original spacing.
    m.ldBody = collapse(m.ldBody).empty() ? std::string() : m.ldBody;
    return m;
}

} // namespace brimvale::service::extraction
