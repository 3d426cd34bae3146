// SPDX-License-Identifier: MIT
#include "service/extraction/content.h"

#include "service/extraction/hints.h"
#include "service/extraction/metadata.h"
#include "service/extraction/text.h"

#include <algorithm>
#include <string_view>

namespace brimvale::service::extraction {
namespace {

// A readable minimum: below it the scorer tries again with fewer rules.
constexpr int kEnoughText = 500;
// A block with less text than this outside its nested blocks gives no score to anything. It can
// still be emitted as part of a chosen node.
constexpr int kMinParagraph = 25;

// One element or text node, held in a flat vector. The links are indexes into that vector with -1
// for none, so they stay valid when the vector grows. A parent is stored before its children, and
// computeStats relies on that order.
struct Node {
    const GumboNode* g = nullptr;
    // Points into the parse tree's own memory, so that tree must outlive the node.
    std::string_view text; // text nodes only
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    int parent = -1, first = -1, next = -1, last = -1;
    bool isText = false, block = false, unlikely = false;
    int weight = 0;
    std::string classAndId;
    TextMeasure own; // text nodes
    // Per pass.
    bool excluded = false, scored = false;
    // len covers all text below the node, while inlineLen leaves out text inside nested blocks. A
    // div with 20 of loose text beside a paragraph of 200 has len 220 and inlineLen 20.
    int len = 0, linkLen = 0, commas = 0, inlineLen = 0, inlineCommas = 0, paragraphs = 0, items = 0;
    double score = 0;
};

// The rules of one pass: leave out nodes with unlikely names, let class and id names weigh in
// scores, and drop link lists and chrome while emitting.
struct Flags {
    bool stripUnlikely = true, weighClasses = true, clean = true;
};

// Decides where paragraphs break and which text counts as inline. Unknown tags are blocks, so
// custom elements act as containers instead of running their text into the surrounding line.
bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_UNKNOWN:
    case GUMBO_TAG_HTML:
        return true;
    default:
        return false;
    }
}

bool isHeading(GumboTag tag) {
    return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
           tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

// Blocks whose text counts for their parent, as a paragraph does.
bool isParagraphLike(GumboTag tag) {
    return tag == GUMBO_TAG_P || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH ||
           tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT || tag == GUMBO_TAG_BLOCKQUOTE ||
           tag == GUMBO_TAG_FIGCAPTION;
}

// Never part of an article, whatever their names say.
bool isRemoved(GumboTag tag) {
    // build skips a listed element with its whole subtree, so no later pass can bring it back,
    // however loose its flags are.
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_LABEL:
        return true;
    default:
        return false;
    }
}

// The starting score touch gives a node before any text is credited to it. Containers of prose
// start ahead; lists, forms and headings start behind and need more text to win.
double baseScore(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_SECTION:
        return tag == GUMBO_TAG_ARTICLE ? 10 : 5;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_BLOCKQUOTE:
        return 3;
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_FORM:
        return -3;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TH:
        return -5;
    default:
        return 0;
    }
}

std::string attr(const GumboNode* node, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? a->value : "";
}

// Looks only at the starting node, its children and the children of an html element, not through
// the whole page. Without a body the starting node itself is returned.
const GumboNode* findBody(const GumboNode* root) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        if (node->v.element.tag == GUMBO_TAG_BODY) return node;
        if (node->v.element.tag != GUMBO_TAG_HTML && node != root) continue;
        const GumboVector& children = node->v.element.children;
        // Pushed in reverse so that the stack pops the children in document order.
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
    return root;
}

// The tree is built once and shared by all passes. Each pass sets flags_ and recomputes the
// per-pass fields, and emit, gather and dropInside then read them, so computeStats must run before
// any of these.
class Extractor {
  public:
    Extractor(const GumboNode* body, std::string title, size_t htmlBytes) : title_(normalize(title)) {
        // A guess of one node per 16 bytes of page, so 3200 bytes reserve 264 places. A low guess
        // costs only a reallocation.
        nodes_.reserve(htmlBytes / 16 + 64);
        build(body);
    }

    // Goes from the strictest rules to the loosest and stops once the best result is long enough.
    // The order matters because later passes give up one protection after another.
    std::vector<ContentBlock> run() {
        std::vector<ContentBlock> best;
        int bestLength = 0;
        for (const Flags flags : {Flags{true, true, true}, Flags{false, true, true},
                                  Flags{false, false, true}, Flags{false, false, false}}) {
            std::vector<ContentBlock> blocks = pass(flags);
            // With 200 found so far, a looser pass must exceed 200 * 5 / 2 + 100 = 600 to take
            // over. While the best is under 150, the newer result replaces it without that test.
            const int length = contentLength(blocks);
            // A looser pass lets comments and sidebars in: it must find far more
            // than a short article to be worth that noise.
            if (best.empty() || bestLength < 150 || length > bestLength * 5 / 2 + 100) {
                best = std::move(blocks);
                bestLength = length;
            }
            if (bestLength >= kEnoughText) break;
        }
        // No pass found a block with kMinParagraph of inline text, as on a page with one short
        // line. Everything under node 0, the root, is then emitted with no rules applied.
        if (best.empty()) {
            computeStats(Flags{false, false, false});
            flags_ = Flags{false, false, false};
            emit(0, best);
        }
        return best;
    }

  private:
    std::vector<Node> nodes_;
    std::string title_;
    Flags flags_;
    std::string buffer_;

    static std::string normalize(const std::string& text) { return lowerAscii(collapse(text)); }

    // Appends a node and links it as its parent's last child. The parent must already be stored;
    // remembering the last child avoids a walk along the siblings.
    int add(Node node, int parent) {
        const int index = static_cast<int>(nodes_.size());
        node.parent = parent;
        if (parent >= 0) {
            // This reference must not be used after the push_back below, which may move the
            // vector's storage.
            Node& p = nodes_[static_cast<size_t>(parent)];
            if (p.last >= 0)
                nodes_[static_cast<size_t>(p.last)].next = index;
            else
                p.first = index;
            p.last = index;
        }
        nodes_.push_back(std::move(node));
        return index;
    }

    // The page's body as a tree of the nodes a reader could see, in document order.
    void build(const GumboNode* body) {
        // Work still to do, with what a recursive call would have passed down: the parent's index
        // and whether an article or main element encloses the node.
        struct Item {
            const GumboNode* g;
            int parent;
            bool inArticle;
        };
        std::vector<Item> stack{{body, -1, false}};
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            const GumboNode* g = item.g;
            if (g->type == GUMBO_NODE_TEXT || g->type == GUMBO_NODE_CDATA ||
                g->type == GUMBO_NODE_WHITESPACE) {
                if (item.parent < 0) continue;
                Node n;
                n.g = g;
                n.isText = true;
                n.text = g->v.text.text;
                // Measured once here, since the text stays the same between passes and only the
                // set of excluded nodes changes.
                n.own = measure(n.text);
                add(std::move(n), item.parent);
                continue;
            }
            if (g->type != GUMBO_NODE_ELEMENT) continue;
            const GumboTag tag = g->v.element.tag;
            // The root is exempt from this and the role check, so the tree has a node 0 even when
            // the body itself is marked hidden.
            if (item.parent >= 0 && (isRemoved(tag) || isHiddenNode(g))) continue;
            const std::string role = lowerAscii(attr(g, "role"));
            if (item.parent >= 0 && isChromeRole(role)) continue;
            // A site's page header is chrome; an article's own header holds its standfirst.
            if (tag == GUMBO_TAG_HEADER && !item.inArticle) continue;
            Node n;
            n.g = g;
            n.tag = tag;
            n.block = isBlock(tag);
            n.classAndId = lowerAscii(attr(g, "class") + " " + attr(g, "id"));
            const std::string itemprop = lowerAscii(attr(g, "itemprop"));
            const Hints hints = hintsFor(n.classAndId);
            // The articleBody property adds 25, the weight from which dropInside accepts a link
            // density of up to 0.5 instead of 0.2.
            n.weight = hints.weight + (itemprop == "articlebody" ? 25 : 0);
            // Exclusion spreads to all descendants, so an unlucky class name on the body would
            // empty the page. Body, article and main are therefore never unlikely, and neither are
            // links or a marked article body.
            n.unlikely = hints.unlikely && tag != GUMBO_TAG_BODY && tag != GUMBO_TAG_A &&
                         tag != GUMBO_TAG_ARTICLE && tag != GUMBO_TAG_MAIN && itemprop != "articlebody";
            const int index = add(std::move(n), item.parent);
            const bool inArticle = item.inArticle || tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_MAIN ||
                                   role == "main" || role == "article";
            const GumboVector& children = g->v.element.children;
            for (unsigned i = children.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(children.data[i]), index, inArticle});
        }
    }

    Node& at(int i) { return nodes_[static_cast<size_t>(i)]; }

    // Two sweeps replace recursion and work because parents precede children. The forward sweep
    // hands exclusion down; the backward sweep reaches a node only after its descendants have
    // added their totals to it.
    void computeStats(const Flags& flags) {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            Node& n = nodes_[i];
            n.excluded = (n.parent >= 0 && at(n.parent).excluded) || (flags.stripUnlikely && n.unlikely);
            n.scored = false;
            n.score = 0;
            n.len = n.linkLen = n.commas = n.inlineLen = n.inlineCommas = n.paragraphs = n.items = 0;
        }
        // Stops before index 0, the root, which has no parent to add to.
        for (size_t i = nodes_.size(); i-- > 1;) {
            Node& c = nodes_[i];
            if (c.excluded) continue;
            if (c.isText) {
                c.len = c.inlineLen = c.own.length;
                c.commas = c.inlineCommas = c.own.punctuation;
            }
            // Assigned rather than added, so all text in a link counts once, whatever was
            // collected below it.
            if (c.tag == GUMBO_TAG_A) c.linkLen = c.len;
            Node& p = at(c.parent);
            p.len += c.len;
            p.linkLen += c.linkLen;
            p.commas += c.commas;
            p.paragraphs += c.paragraphs + (c.tag == GUMBO_TAG_P ? 1 : 0);
            p.items += c.items + (c.tag == GUMBO_TAG_LI ? 1 : 0);
            // A block child passes on its len above but not its inlineLen, which keeps a container
            // from being credited with its paragraphs' text as if it were its own.
            if (c.isText || !c.block) {
                p.inlineLen += c.inlineLen;
                p.inlineCommas += c.inlineCommas;
            }
        }
    }

    // The share of text that sits in links: 30 of 120 gives 0.25. A node without text yields 0
    // rather than a division by zero.
    double linkDensity(const Node& n) const { return n.len > 0 ? double(n.linkLen) / n.len : 0; }

    // Gives a node its starting score once per pass. Later calls change nothing, so credit already
    // added is kept.
    void touch(Node& n) {
        if (n.scored) return;
        n.scored = true;
        n.score = baseScore(n.tag) + (flags_.weighClasses ? n.weight : 0);
    }

    // A node counts as its own ancestor here, so a runner-up that is itself the common container
    // is included in the count.
    bool isAncestor(int ancestor, int node) {
        for (int p = node; p >= 0; p = at(p).parent)
            if (p == ancestor) return true;
        return false;
    }

    int elementChildren(int i) {
        int count = 0;
        for (int c = at(i).first; c >= 0; c = at(c).next)
            if (!at(c).isText && !at(c).excluded) ++count;
        return count;
    }

    // One full attempt: blocks credit their ancestors, the best candidate is chosen and possibly
    // widened to an ancestor, and then it and its fitting siblings are emitted. An empty result
    // means that no block had enough text.
    std::vector<ContentBlock> pass(const Flags& flags) {
        flags_ = flags;
        computeStats(flags);
        std::vector<int> candidates;
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const Node& n = nodes_[i];
            if (n.excluded || n.isText || !n.block || isHeading(n.tag) || n.inlineLen < kMinParagraph)
                continue;
            // A block of length 250 with 4 punctuation marks is worth 1 + 4 + 2 = 7. The length
            // part is capped at 3, so one huge block cannot win by size alone.
            const double unit = 1 + n.inlineCommas + std::min(n.inlineLen / 100, 3);
            // A paragraph credits its parent first, because the article is the container and not
            // one of its paragraphs. Other blocks start with themselves.
            int a = isParagraphLike(n.tag) && n.parent >= 0 ? n.parent : static_cast<int>(i);
            // Credit shrinks with distance, with divisors 1, 2, 6, 9 and 12. A unit of 12 gives
            // 12, 6, 2, 1.33 and 1 over five levels.
            for (int level = 0; a >= 0 && level < 5; ++level, a = at(a).parent) {
                Node& target = at(a);
                // Must be tested before touch sets the flag; this keeps each node in the candidate
                // list once.
                if (!target.scored) candidates.push_back(a);
                touch(target);
                target.score += unit / (level == 0 ? 1 : level == 1 ? 2 : level * 3);
            }
        }
        if (candidates.empty()) return {};
        // Applied once, after all credit is in: a score of 40 with a quarter of the text in links
        // becomes 30.
        for (int c : candidates)
            at(c).score *= 1 - linkDensity(at(c));
        std::sort(candidates.begin(), candidates.end(),
                  [this](int a, int b) { return at(a).score > at(b).score; });
        int top = candidates.front();

        // Several close runners-up under one ancestor: the article is split in parts.
        std::vector<int> close;
        // Looks at up to four runners-up. With a top score of 40, those at 30 or more count as
        // close, and three are needed to go on.
        for (size_t k = 1; k < std::min<size_t>(candidates.size(), 5); ++k)
            if (at(candidates[k]).score >= at(top).score * 0.75) close.push_back(candidates[k]);
        if (close.size() >= 3) {
            for (int p = at(top).parent; p >= 0; p = at(p).parent) {
                const auto containing =
                    std::count_if(close.begin(), close.end(), [&](int c) { return isAncestor(p, c); });
                if (containing >= 3) {
                    top = p;
                    // The common ancestor may lie beyond the five credited levels and so have no
                    // score yet.
                    touch(at(top));
                    break;
                }
            }
        }
        // A parent that scores about as well holds more of the same article.
        double lastScore = at(top).score;
        // The limit stays at a third of the first score while lastScore follows the climb. From 30
        // the climb ends below 10; with a parent at 20 and a grandparent at 22, the grandparent is
        // taken because 22 exceeds 20.
        const double threshold = lastScore / 3;
        for (int p = at(top).parent; p >= 0; p = at(p).parent) {
            if (!at(p).scored) continue;
            if (at(p).score < threshold) break;
            if (at(p).score > lastScore) {
                top = p;
                break;
            }
            lastScore = at(p).score;
        }
        // An only child has no sibling elements to join it, so the climb goes on to a level where
        // the rest of the article may stand beside it.
        while (at(top).parent >= 0 && elementChildren(at(top).parent) == 1)
            top = at(top).parent;

        std::vector<int> keep;
        const int parent = at(top).parent;
        if (parent < 0) {
            keep.push_back(top);
        } else {
            // A top score of 80 asks siblings for 16, while one of 30 still asks for 10.
            const double siblingThreshold = std::max(10.0, at(top).score * 0.2);
            const std::string& topClass = at(top).classAndId;
            for (int s = at(parent).first; s >= 0; s = at(s).next) {
                const Node& n = at(s);
                if (n.excluded) continue;
                if (s == top) {
                    keep.push_back(s);
                    continue;
                }
                if (n.isText) continue;
                // classAndId always holds the joining space, so a size of 1 means neither class
                // nor id is set, and two unnamed nodes get no bonus for matching.
                const double bonus =
                    topClass.size() > 1 && n.classAndId == topClass ? at(top).score * 0.2 : 0;
                bool append = n.scored && n.score + bonus >= siblingThreshold;
                // Unscored paragraphs, and blocks whose text is all inline, can still belong.
                // Longer ones need few links; ones up to 80 must be free of links and end like a
                // sentence, which keeps out stray labels.
                if (!append && (n.tag == GUMBO_TAG_P || (n.block && n.inlineLen == n.len))) {
                    const double density = linkDensity(n);
                    if (n.len > 80 && density < 0.25)
                        append = true;
                    else if (n.len > 0 && n.len <= 80 && density == 0 && endsSentence(s))
                        append = true;
                }
                if (append) keep.push_back(s);
            }
        }
        std::vector<ContentBlock> blocks;
        for (int k : keep)
            emit(k, blocks);
        return blocks;
    }

    bool endsSentence(int i) {
        std::string text;
        gather(i, text);
        const std::string t = collapse(text);
        if (t.empty()) return false;
        if (t.back() == '.' || t.back() == '!' || t.back() == '?') return true;
        // These marks take several bytes in UTF-8, so the end of the string is compared instead of
        // its last char.
        for (std::string_view end : {"。", "！", "？", "」", "”"})
            if (t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0) return true;
        return false;
    }

    // Appends the text below a node to out without splitting it into blocks. Line breaks and
    // nested blocks add a space so that neighbouring words do not fuse; callers collapse the
    // surplus.
    void gather(int root, std::string& out) {
        std::vector<int> stack{root};
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const Node& n = at(i);
            if (n.excluded) continue;
            if (n.isText) {
                out += n.text;
                continue;
            }
            if (n.tag == GUMBO_TAG_BR || (n.block && !out.empty())) out += ' ';
            std::vector<int> children;
            for (int c = n.first; c >= 0; c = at(c).next)
                children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
        }
    }

    // Containers and lists inside the article that are made of links or named as chrome.
    bool dropInside(const Node& n) {
        if (!flags_.clean) return false;
        const double weight = flags_.weighClasses ? n.weight : 0;
        const double density = linkDensity(n);
        // An empty inline element must get through: a br has no text, yet emit needs it to end a
        // paragraph.
        if (n.len == 0) return n.block;
        if (n.commas < 10 && weight < 0) return true;
        // An item of length 50 with 40 in links has density 0.8 and goes, unless it has three or
        // more punctuation marks.
        if (n.tag == GUMBO_TAG_P || n.tag == GUMBO_TAG_LI)
            return n.commas < 3 && density > 0.6 && n.len < 200;
        if (isHeading(n.tag)) return weight < 0 || density > 0.33;
        switch (n.tag) {
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_UNKNOWN:
            break;
        default:
            return false;
        }
        // A container the pass never scored is judged by its name weight alone.
        if ((n.scored ? n.score : weight) < 0) return true;
        if (n.commas >= 10) return false;
        // With 90 of 300 in links, density 0.3, a container goes if its weight is under 25 and
        // stays from 25 up.
        if (weight < 25 && density > 0.2) return true;
        if (weight >= 25 && density > 0.5) return true;
        return false;
    }

    // Ends the current paragraph. The buffer is cleared before the early returns, so rejected text
    // never leaks into the next block. Text equal to the title is left out whether or not it is a
    // heading.
    void flush(std::vector<ContentBlock>& blocks, bool heading = false) {
        std::string text = collapse(buffer_);
        buffer_.clear();
        if (text.empty()) return;
        if (!title_.empty() && normalize(text) == title_) return;
        blocks.push_back({heading, std::move(text)});
    }

    // Appends the blocks under root to the list, walking with a stack and collecting inline text
    // in buffer_ until something ends the paragraph.
    void emit(int root, std::vector<ContentBlock>& blocks) {
        buffer_.clear();
        // Negative entries mark the end of a block element.
        std::vector<int> stack{root};
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            if (i < 0) {
                flush(blocks);
                continue;
            }
            const Node& n = at(i);
            if (n.excluded) continue;
            if (n.isText) {
                buffer_ += n.text;
                continue;
            }
            // The root was chosen by pass, so it is not tested again; only what lies inside it can
            // be dropped.
            if (i != root && dropInside(n)) continue;
            if (n.tag == GUMBO_TAG_BR || n.tag == GUMBO_TAG_HR) {
                flush(blocks);
                continue;
            }
            // A heading is taken whole through gather and its children are not pushed, so inline
            // markup or a line break inside cannot split it.
            if (isHeading(n.tag)) {
                flush(blocks);
                gather(i, buffer_);
                flush(blocks, true);
                continue;
            }
            // Ends the text that stood before the block, then leaves a marker that pops after all
            // its descendants. Loose text, a paragraph and more loose text thus become three
            // blocks.
            if (n.block) {
                flush(blocks);
                stack.push_back(-1);
            }
            std::vector<int> children;
            for (int c = n.first; c >= 0; c = at(c).next)
                children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
        }
        flush(blocks);
    }
};

} // namespace

// Uses the same measure as the nodes, so the result can be compared with kEnoughText.
int contentLength(const std::vector<ContentBlock>& blocks) {
    int length = 0;
    for (const auto& b : blocks)
        length += measure(b.text).length;
    return length;
}

// The parse tree is only borrowed for the call; the returned blocks own their text.
std::vector<ContentBlock> extractContent(const GumboNode* documentRoot, const std::string& title,
                                         size_t htmlBytes) {
    Extractor extractor(findBody(documentRoot), title, htmlBytes);
    return extractor.run();
}

std::vector<ContentBlock> paragraphsOfText(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '<') {
            plain += text[i];
            continue;
        }
        // An opening bracket with no closing one after it is kept as ordinary text, so the
        // remainder is not lost.
        const size_t end = text.find('>', i);
        if (end == std::string::npos) {
            plain += text[i];
            continue;
        }
        // Four bytes are enough to recognise a break or a paragraph tag, with or without
        // attributes. Other tags vanish without leaving a line break.
        const std::string tag = lowerAscii(text.substr(i, std::min<size_t>(end - i, 4)));
        if (tag.rfind("<br", 0) == 0 || tag.rfind("</p", 0) == 0 || tag.rfind("<p", 0) == 0) plain += '\n';
        i = end;
    }
    std::vector<ContentBlock> blocks;
    size_t start = 0;
    // A start equal to the size is allowed: it is the empty line after a final newline, and substr
    // accepts it. Empty lines yield no block, so one newline and several separate paragraphs
    // alike.
    while (start <= plain.size()) {
        const size_t end = plain.find('\n', start);
        std::string line = collapse(std::string_view(plain).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) blocks.push_back({false, std::move(line)});
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return blocks;
}

} // namespace brimvale::service::extraction
