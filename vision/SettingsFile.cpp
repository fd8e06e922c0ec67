// Settings file access: loading, saving, value texts and attribute readers and writers.
#include "vision/SettingsFile.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include <tinyxml2.h>

#include "vision/AtomicFile.h"
#include "vision/Log.h"
#include "vision/Utf8.h"

namespace {

// Lets a missing element read as a missing attribute, so the readers can take the result of
// Child() directly, even when it is null.
const char* Attribute(const tinyxml2::XMLElement* element, const char* attribute)
{
    return element == nullptr ? nullptr : element->Attribute(attribute);
}

// Keep copies the unit's bytes, Replace writes one U+FFFD for the whole unit, LineEnd writes one
// LF, End stops the text.
enum class Fate { Keep, Replace, LineEnd, End };

// `length` is how many input bytes the unit consumes, not how many it produces.
struct Unit {
    std::size_t length;
    Fate fate;
};

// The character at the start of `s` (`size` >= 1 bytes), or the one byte that
// starts no well-formed UTF-8 sequence, and what becomes of it.
Unit NextUnit(const char* s, std::size_t size)
{
    // Taken unsigned so that bytes from 0x80 up compare as large values and not as negative ones.
    const unsigned char lead = static_cast<unsigned char>(s[0]);
    if (lead >= 0x20 && lead < 0x80) {
        return {1, Fate::Keep};
    }
    if (lead < 0x20) {
        if (lead == '\t' || lead == '\n') {
            return {1, Fate::Keep};
        }
        if (lead == '\r') {
            // CR LF is consumed as one unit, so "a\r\nb" becomes "a\nb" and not "a\n\nb".
            return {size > 1 && s[1] == '\n' ? 2u : 1u, Fate::LineEnd};
        }
        return {1, lead == 0 ? Fate::End : Fate::Replace};
    }
    // A zero length is handled as a lead byte that starts no well-formed sequence, so only that
    // one byte is replaced and the scan resumes at the next byte.
    const std::size_t length = Utf8::SequenceLength(s, size);
    if (length == 0) {
        return {1, Fate::Replace};
    }
    // U+FFFE and U+FFFF are no XML characters.
    if (length == 3 && lead == 0xEF && s[1] == '\xBF' && (s[2] == '\xBE' || s[2] == '\xBF')) {
        return {3, Fate::Replace};
    }
    return {length, Fate::Keep};
}

}  // namespace

// Used by the existence-test writers below. Each text is printed without a line end when a write
// stops at that level.
const SettingsFile::Messages SettingsFile::writerMessages{"Could not find file", "Line App not found",
                                                          "cam1 not found"};

// The document keeps whitespace inside text as it was read, so values are not trimmed or collapsed
// between a load and a save.
SettingsFile::Access::Access(const std::string& path, Opening opening)
    : path(path), document(std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE))
{
    // The stat test comes first, so a missing path reports NoFile without any parse being tried.
    if (opening == Opening::ExistenceTest && !IsRegularFile(path)) {
        status = Status::NoFile;
        return;
    }
    loaded = document->LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS;
    if (!loaded) {
        // Never leave a half-parsed tree behind; a failed load is never saved.
        document->Clear();
        // After a passed existence test the file is known to exist, so a parse failure counts as
        // NoApp; with TestedLoad, a missing file and an unparsable one look alike.
        status = opening == Opening::TestedLoad ? Status::NoFile : Status::NoApp;
        return;
    }
    app = document->FirstChildElement("App");
    if (app == nullptr) {
        status = Status::NoApp;
        return;
    }
    cam1 = app->FirstChildElement("cam1");
    // Status names the first level that is missing; app can be set while cam1 stays null.
    status = cam1 == nullptr ? Status::NoCam1 : Status::Ok;
}

SettingsFile::Access::Access(const std::string& path, Opening opening, const Messages& messages) : Access(path, opening)
{
    // Runs after the delegated constructor has set status, so the message matches how far the load
    // got.
    Report(status, messages);
}

SettingsFile::Access::~Access() = default;

tinyxml2::XMLDocument& SettingsFile::Access::Document() { return *document; }

tinyxml2::XMLElement* SettingsFile::Access::Child(const char* name) const
{
    return cam1 == nullptr ? nullptr : cam1->FirstChildElement(name);
}

tinyxml2::XMLElement* SettingsFile::Access::EnsureChild(const char* name)
{
    // With no cam1 the shared helper returns null, so nothing is created outside cam1.
    return SettingsFile::EnsureChild(*document, cam1, name);
}

bool SettingsFile::Access::Save()
{
    if (!loaded) {
        return false;
    }
    // Prints into memory (no FILE), not compact, so the saved file is indented.
    tinyxml2::XMLPrinter printer(nullptr, false);
    document->Print(&printer);
    const int size = printer.CStrSize();  // counts the terminating zero
    // One less than CStrSize drops the terminating zero from the file; the size > 0 test keeps 0 -
    // 1 from wrapping to a huge size_t.
    return AtomicFile::Write(path, printer.CStr(), size > 0 ? static_cast<size_t>(size - 1) : 0);
}

bool SettingsFile::Report(Status status, const Messages& messages)
{
    const char* text = nullptr;
    switch (status) {
    case Status::Ok:
        return true;
    case Status::NoFile:
        text = messages.noFile;
        break;
    case Status::NoApp:
        text = messages.noApp;
        break;
    case Status::NoCam1:
        text = messages.noCam1;
        break;
    }
    // An empty or null text makes the report silent, yet the result stays false.
    if (text != nullptr && *text != '\0') {
        Log::OutPart(text);
    }
    return false;
}

bool SettingsFile::IsRegularFile(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes; a directory or a dangling
    // link fails.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

tinyxml2::XMLElement* SettingsFile::EnsureChild(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent,
                                                const char* name)
{
    if (parent == nullptr) {
        return nullptr;
    }
    // Only the first child of that name is reused; any later duplicates are left as they are.
    tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    if (child == nullptr) {
        child = document.NewElement(name);
        parent->InsertEndChild(child);
    }
    return child;
}

bool SettingsFile::ParseInt(const char* text, int& value)
{
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    // Parsed as long long and then clamped, so "3000000000" gives INT_MAX; text beyond the long
    // long range comes back from strtoll saturated and clamps the same way.
    const long long parsed = std::strtoll(text, &end, 10);
    // No digits were consumed ("", "abc", " -"), so the target stays unchanged.
    if (end == text) {
        return false;
    }
    if (parsed > INT_MAX) {
        value = INT_MAX;
    } else if (parsed < INT_MIN) {
        value = INT_MIN;
    } else {
        value = static_cast<int>(parsed);
    }
    return true;
}

bool SettingsFile::ParseDouble(const char* text, double& value)
{
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    // strtod also accepts "nan", "inf" and hex forms; an overflow such as "1e309" gives an
    // infinity and still counts as parsed, which is why ReadFiniteDouble exists.
    const double parsed = std::strtod(text, &end);
    if (end == text) {
        return false;
    }
    value = parsed;
    return true;
}

bool SettingsFile::ParseBool(const char* text, bool& value)
{
    int number = 0;
    // Tried first, so "2" gives true and "1abc" true, while "0x1" gives false (the parse stops at
    // 'x').
    if (ParseInt(text, number)) {
        value = number != 0;
        return true;
    }
    if (text == nullptr) {
        return false;
    }
    // Lower-case a bounded copy; anything longer than "false" cannot match.
    char word[6] = {};
    // The buffer holds five letters plus the zero. A sixth character returns false before anything
    // is written, so "FALSE" matches and "falsey" fails. Leading blanks are not skipped: " true"
    // fails.
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        if (length == sizeof(word) - 1) {
            return false;
        }
        const unsigned char c = static_cast<unsigned char>(text[length]);
        word[length] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    if (std::strcmp(word, "true") == 0) {
        value = true;
        return true;
    }
    if (std::strcmp(word, "false") == 0) {
        value = false;
        return true;
    }
    return false;
}

std::string SettingsFile::FormatInt(int value) { return std::to_string(value); }

std::string SettingsFile::FormatDouble(double value)
{
    char buffer[64];
    // 17 significant digits read back through strtod as the same double: 0.1 is written as
    // "0.10000000000000001".
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return buffer;
}

std::string SettingsFile::FormatFloat(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.8g", static_cast<double>(value));
    return buffer;
}

// Written as digits, which ParseBool reads back through its integer path.
std::string SettingsFile::FormatBool(bool value) { return value ? "1" : "0"; }

bool SettingsFile::ReadInt(const tinyxml2::XMLElement* element, const char* attribute, int& value)
{
    return ParseInt(Attribute(element, attribute), value);
}

bool SettingsFile::ReadDouble(const tinyxml2::XMLElement* element, const char* attribute, double& value)
{
    return ParseDouble(Attribute(element, attribute), value);
}

bool SettingsFile::ReadFiniteDouble(const tinyxml2::XMLElement* element, const char* attribute, double& value)
{
    double read = 0;
    // Read into a local first, so the target keeps its old value when the text parses to NaN or an
    // infinity.
    if (!ReadDouble(element, attribute, read) || !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

bool SettingsFile::ReadFloat(const tinyxml2::XMLElement* element, const char* attribute, float& value)
{
    double parsed = 0;
    if (!ReadDouble(element, attribute, parsed)) {
        return false;
    }
    // Out-of-range doubles become infinities rather than an undefined conversion.
    if (std::isfinite(parsed) && std::fabs(parsed) > FLT_MAX) {
        // For example "1e39" is a finite double above FLT_MAX and becomes +inf; a NaN or infinity
        // that was parsed goes through the cast unchanged.
        value = parsed > 0 ? HUGE_VALF : -HUGE_VALF;
    } else {
        value = static_cast<float>(parsed);
    }
    return true;
}

bool SettingsFile::ReadBool(const tinyxml2::XMLElement* element, const char* attribute, bool& value)
{
    return ParseBool(Attribute(element, attribute), value);
}

bool SettingsFile::ReadText(const tinyxml2::XMLElement* element, const char* attribute, std::string& value)
{
    const char* text = Attribute(element, attribute);
    if (text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

// Two passes. The first only scans for the first unit that is not kept; when there is none, `text`
// itself comes back with no allocation. Otherwise the kept prefix is copied and the rest is
// rebuilt unit by unit. For example, "a\rb" stops at the CR with at = 1, giving "a", then "\n",
// then "b".
const std::string& SettingsFile::KeptText(const std::string& text, std::string& kept)
{
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
    Unit unit{0, Fate::Keep};
    while (at < size) {
        unit = NextUnit(bytes + at, size - at);
        if (unit.fate != Fate::Keep) {
            break;
        }
        at += unit.length;
    }
    if (at == size) {
        return text;
    }
    kept.assign(text, 0, at);
    while (at < size) {
        unit = NextUnit(bytes + at, size - at);
        switch (unit.fate) {
        case Fate::Keep:
            kept.append(text, at, unit.length);
            break;
        case Fate::Replace:
            // One U+FFFD stands for the whole unit: a lone invalid byte yields one, and the three
            // bytes of U+FFFE also yield just one.
            kept.append("\xEF\xBF\xBD");
            break;
        case Fate::LineEnd:
            kept.push_back('\n');
            break;
        case Fate::End:
            // Everything after a NUL is dropped: "ab\0cd" becomes "ab".
            return kept;
        }
        at += unit.length;
    }
    return kept;
}

bool SettingsFile::KeepText(std::string& text)
{
    std::string kept;
    // Comparing addresses shows whether KeptText returned the input untouched, with no string
    // comparison.
    if (&KeptText(text, kept) == &text) {
        return false;
    }
    text = std::move(kept);
    return true;
}

void SettingsFile::WriteInt(tinyxml2::XMLElement* element, const char* attribute, int value)
{
    WriteText(element, attribute, FormatInt(value));
}

void SettingsFile::WriteDouble(tinyxml2::XMLElement* element, const char* attribute, double value)
{
    WriteText(element, attribute, FormatDouble(value));
}

void SettingsFile::WriteFloat(tinyxml2::XMLElement* element, const char* attribute, float value)
{
    WriteText(element, attribute, FormatFloat(value));
}

void SettingsFile::WriteBool(tinyxml2::XMLElement* element, const char* attribute, bool value)
{
    WriteText(element, attribute, FormatBool(value));
}

void SettingsFile::WriteText(tinyxml2::XMLElement* element, const char* attribute, const std::string& value)
{
    if (element != nullptr) {
        std::string kept;
        // `kept` lives to the end of the block, so the pointer from c_str is still valid while
        // SetAttribute reads it, even when KeptText returned the copy.
        element->SetAttribute(attribute, KeptText(value, kept).c_str());
    }
}

void SettingsFile::ReportSaveFailure(const char* owner, const char* attribute, const std::string& path)
{
    Log::Err(std::string(owner) + ": failed to persist value '" + attribute + "' into " + path);
}

void SettingsFile::WriteTaskValue(const std::string& path, const std::string& element, const char* attribute,
                                  double value)
{
    // Each writer loads its own document, edits it and saves it whole; when it stops early, the
    // message of the level that was missing is printed.
    Access access(path, Opening::ExistenceTest, writerMessages);
    if (!access.Ok()) {
        return;
    }
    tinyxml2::XMLElement* child = access.Child(element.c_str());
    if (child == nullptr) {
        // The child is reported missing and then created, unlike WriteValueToExistingChild, which
        // stops.
        Log::Out(" Child Type not found " + element);
        child = access.EnsureChild(element.c_str());
    }
    WriteDouble(child, attribute, value);
    // A failed save is only reported; the edited document is dropped along with `access`, and the
    // file on disk stays as it was.
    if (!access.Save()) {
        ReportSaveFailure("VisionTask", attribute, path);
    }
}

void SettingsFile::WriteTaskString(const std::string& path, const char* attribute, const std::string& value)
{
    Access access(path, Opening::ExistenceTest, writerMessages);
    if (!access.Ok()) {
        return;
    }
    tinyxml2::XMLElement* camera = access.Child("camera");
    if (camera == nullptr) {
        // Printed without a line end, unlike the success line below.
        Log::OutPart(" camera not found");
        return;
    }
    WriteText(camera, attribute, value);
    if (!access.Save()) {
        ReportSaveFailure("VisionTask", attribute, path);
        return;
    }
    Log::Out("Write to Config camera done");
}

void SettingsFile::WriteValueToExistingChild(const std::string& path, const std::string& element, const char* attribute,
                                             double value, const char* childMissing, const char* owner)
{
    Access access(path, Opening::ExistenceTest, writerMessages);
    if (!access.Ok()) {
        return;
    }
    tinyxml2::XMLElement* child = access.Child(element.c_str());
    if (child == nullptr) {
        Log::OutPart(childMissing);
        return;
    }
    WriteDouble(child, attribute, value);
    if (!access.Save()) {
        ReportSaveFailure(owner, attribute, path);
    }
}

void SettingsFile::WriteDetectorValue(const std::string& path, const std::string& element, const char* attribute,
                                      double value)
{
    // Shares the existing-child rule; only the missing-child text and the owner named in the
    // failure line are the detector's.
    WriteValueToExistingChild(path, element, attribute, value, " Detector Type not found", "Detector");
}
