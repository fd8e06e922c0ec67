// A strict well-formedness check of XML 1.0 bytes: characters first, then the markup.
#include "tests/support/XmlWellFormed.h"

#include <cstdio>
#include <set>
#include <string>

namespace {

// The Char production of XML 1.0: tab, line feed, carriage return and three ranges that leave out
// the surrogates and U+FFFE and U+FFFF.
bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Uppercase hex without a prefix; callers put "0x" or "U+" in front.
std::string Hex(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%lX", value);
    return text;
}

// Decodes by the bit patterns, refusing overlong forms, surrogates, values
// above U+10FFFF and characters that are not XML Chars.
std::string Decode(const std::string& bytes, std::u32string& out)
{
    // i advances by the whole sequence length at the end, so each pass starts at a lead byte.
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        char32_t c = lead;
        char32_t smallest = 0;
        // Bytes below 0x80 stand for themselves; e.g. 0xC3 0xA9 keeps 0x03 from the lead, then
        // (0x03 << 6) | 0x29 gives U+E9.
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                extra = 1;
                c = lead & 0x1F;
                smallest = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                extra = 2;
                c = lead & 0x0F;
                smallest = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                extra = 3;
                c = lead & 0x07;
                smallest = 0x10000;
            } else {
                return "byte " + std::to_string(i) + " (0x" + Hex(lead) + ") starts no UTF-8 sequence";
            }
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            // A sequence running past the last byte is reported the same way as a bad continuation
            // byte.
            if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return "byte " + std::to_string(i) + " starts a cut UTF-8 sequence";
            }
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        // smallest is the least value a sequence of this length may carry; e.g. 0xC0 0x80 decodes
        // to 0, below 0x80, and is refused.
        if (c < smallest) {
            return "byte " + std::to_string(i) + " starts an overlong UTF-8 form";
        }
        // Surrogates and values above U+10FFFF fail IsXmlChar, so they need no check of their own.
        if (!IsXmlChar(c)) {
            return "byte " + std::to_string(i) + " holds U+" + Hex(c) + ", not an XML character";
        }
        out.push_back(c);
        i += extra + 1;
    }
    // An empty message means success; out then holds every decoded character.
    return "";
}

class Checker {
public:
    // Only a reference is kept, so the text must outlive the Checker, as it does within
    // XmlWellFormedFault.
    explicit Checker(const std::u32string& text) : s(text) {}

    std::string Document()
    {
        // The XML declaration is parsed as a processing instruction, so its version and encoding
        // are not checked.
        if (Starts(U"<?xml")) {
            ProcessingInstruction();
        }
        Misc();
        if (!fault.empty()) {
            return fault;
        }
        // Checked after Misc, so a document type declaration is refused even when comments come
        // before it.
        if (Starts(U"<!DOCTYPE")) {
            return Fail("document type declaration");
        }
        if (!Starts(U"<")) {
            return Fail("no root element");
        }
        Element();
        Misc();
        // Runs only when nothing failed earlier, since only the first fault is kept.
        if (fault.empty() && pos != s.size()) {
            Fail("content after the root element");
        }
        return fault;
    }

private:
    // The first fault wins: later calls return the stored message unchanged, so parsing can go on
    // after a failure without hiding its cause. Positions count decoded characters, not bytes.
    std::string Fail(const std::string& what)
    {
        if (fault.empty()) {
            fault = what + " at character " + std::to_string(pos);
        }
        return fault;
    }
    bool Ok() const { return fault.empty(); }
    bool AtEnd() const { return pos >= s.size(); }
    // compare clamps the length, so a prefix running past the end of the text does not match.
    bool Starts(const std::u32string& prefix) const { return s.compare(pos, prefix.size(), prefix) == 0; }
    static bool IsSpace(char32_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }
    static bool IsNameStart(char32_t c)
    {
        // Every character from U+00C0 upward is accepted as a name character.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0xC0;
    }
    static bool IsNameChar(char32_t c)
    {
        return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
    }

    void Spaces()
    {
        while (!AtEnd() && IsSpace(s[pos])) {
            ++pos;
        }
    }

    std::u32string Name()
    {
        const std::size_t start = pos;
        // On failure the name returned is empty and pos stays at the offending character.
        if (AtEnd() || !IsNameStart(s[pos])) {
            Fail("name expected");
            return {};
        }
        while (!AtEnd() && IsNameChar(s[pos])) {
            ++pos;
        }
        return s.substr(start, pos - start);
    }

    // Skips to past `end`.
    void Until(const std::u32string& end, const char* what)
    {
        // The search starts at pos, so a terminator cannot overlap what was already read; on
        // success pos lands just past it.
        const std::size_t found = s.find(end, pos);
        if (found == std::u32string::npos) {
            Fail(std::string("unclosed ") + what);
            return;
        }
        pos = found + end.size();
    }

    void Comment()
    {
        // Past "<!--", the first "--" found must be followed by '>'; e.g. "<!-- a -- b -->" fails
        // at the first "--".
        pos += 4;
        Until(U"--", "comment");
        if (Ok() && !Starts(U">")) {
            Fail("\"--\" inside a comment");
        }
        ++pos;
    }

    void ProcessingInstruction()
    {
        // Past "<?", the target must be a name; everything up to "?>" is skipped.
        pos += 2;
        Name();
        if (Ok()) {
            Until(U"?>", "processing instruction");
        }
    }

    void Misc()
    {
        // Loops until a fault or other markup, so spaces, comments and processing instructions may
        // repeat in any order.
        while (Ok()) {
            Spaces();
            if (Starts(U"<!--")) {
                Comment();
            } else if (Starts(U"<?")) {
                ProcessingInstruction();
            } else {
                return;
            }
        }
    }

    // After '&': a predefined entity or a character reference to an XML Char.
    void Reference()
    {
        ++pos;
        if (Starts(U"#")) {
            ++pos;
            // Only a lowercase 'x' selects hex, as XML requires; e.g. "&#x41;" yields 0x41.
            const bool hex = Starts(U"x");
            if (hex) {
                ++pos;
            }
            unsigned long value = 0;
            std::size_t digits = 0;
            for (; !AtEnd() && s[pos] != ';'; ++pos, ++digits) {
                const char32_t c = s[pos];
                int digit = -1;
                if (c >= '0' && c <= '9') {
                    digit = static_cast<int>(c - '0');
                } else if (hex && c >= 'a' && c <= 'f') {
                    digit = static_cast<int>(c - 'a' + 10);
                } else if (hex && c >= 'A' && c <= 'F') {
                    digit = static_cast<int>(c - 'A' + 10);
                }
                if (digit < 0) {
                    Fail("bad character reference");
                    return;
                }
                value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
                // Checked after each digit, so a long run of digits fails before value can
                // overflow.
                if (value > 0x10FFFF) {
                    Fail("character reference out of range");
                    return;
                }
            }
            // AtEnd means no ';' was found and no digits means "&#;"; "&#0;" fails too, since U+0
            // is not an XML character.
            if (AtEnd() || digits == 0 || !IsXmlChar(static_cast<char32_t>(value))) {
                Fail("character reference to U+" + Hex(value) + ", not an XML character");
                return;
            }
            ++pos;
            return;
        }
        // Named references: only the five predefined entities, each closed by ';'.
        const std::u32string name = Name();
        if (!Ok()) {
            return;
        }
        if (AtEnd() || s[pos] != ';' ||
            (name != U"lt" && name != U"gt" && name != U"amp" && name != U"apos" && name != U"quot")) {
            Fail("undeclared entity");
            return;
        }
        ++pos;
    }

    void AttributeValue()
    {
        if (AtEnd() || (s[pos] != '"' && s[pos] != '\'')) {
            Fail("attribute value not quoted");
            return;
        }
        // The opening quote is also the closing one, so the other kind may appear inside.
        const char32_t quote = s[pos++];
        while (Ok()) {
            if (AtEnd()) {
                Fail("unclosed attribute value");
            } else if (s[pos] == quote) {
                ++pos;
                return;
            } else if (s[pos] == '<') {
                Fail("'<' in an attribute value");
            } else if (s[pos] == '&') {
                Reference();
            } else {
                ++pos;
            }
        }
    }

    void Element()
    {
        ++pos;
        const std::u32string name = Name();
        std::set<std::u32string> attributes;
        while (Ok()) {
            // before marks where spaces would start, so an attribute glued to the element name or
            // to the previous value is refused, e.g. a="1"b="2".
            const std::size_t before = pos;
            Spaces();
            if (Starts(U"/>")) {
                pos += 2;
                return;
            }
            if (Starts(U">")) {
                ++pos;
                break;
            }
            if (pos == before) {
                Fail("white space expected before an attribute");
                return;
            }
            const std::u32string attribute = Name();
            // The set belongs to one element, so a="1" a="2" fails while the same name on a child
            // element is fine.
            if (Ok() && !attributes.insert(attribute).second) {
                Fail("attribute repeated");
            }
            Spaces();
            if (Ok() && !Starts(U"=")) {
                Fail("'=' expected");
            }
            ++pos;
            Spaces();
            if (Ok()) {
                AttributeValue();
            }
        }
        // Content stops at "</" without reading it; the two characters are skipped next.
        Content();
        if (!Ok()) {
            return;
        }
        pos += 2;
        // Name() runs first, so when the end tag has no valid name its own fault is kept rather
        // than a mismatch.
        if (Name() != name && Ok()) {
            Fail("end tag does not match");
        }
        Spaces();
        if (Ok() && !Starts(U">")) {
            Fail("'>' expected");
        }
        ++pos;
    }

    // Up to the "</" of the enclosing element's end tag.
    void Content()
    {
        // Plain text is skipped one character at a time; only '<', '&' and "]]>" need a check.
        while (Ok()) {
            if (AtEnd()) {
                Fail("unclosed element");
            } else if (Starts(U"</")) {
                return;
            } else if (Starts(U"<!--")) {
                Comment();
            } else if (Starts(U"<![CDATA[")) {
                pos += 9;
                Until(U"]]>", "CDATA section");
            } else if (Starts(U"<?")) {
                ProcessingInstruction();
            } else if (Starts(U"<")) {
                Element();
            } else if (s[pos] == '&') {
                Reference();
            } else if (Starts(U"]]>")) {
                Fail("\"]]>\" in text");
            } else {
                ++pos;
            }
        }
    }

    const std::u32string& s;
    std::size_t pos = 0;
    std::string fault;
};

}  // namespace

// Decoding finishes before parsing, so a bad byte is reported by its byte index and a markup fault
// by its character index.
std::string XmlWellFormedFault(const std::string& bytes)
{
    std::u32string text;
    const std::string fault = Decode(bytes, text);
    if (!fault.empty()) {
        return fault;
    }
    return Checker(text).Document();
}
