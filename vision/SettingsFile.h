// Access to the settings file and its value texts.
#pragma once

#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

// Access to the settings file ("tessara.xml"). No document is kept between
// accesses: each access loads the whole file into a fresh document, reads or
// changes it and, for a write, saves it whole. Nothing here creates the file,
// its root "App" or the camera element "cam1".
class SettingsFile {
public:
    // How an access opens the file.
    enum class Opening {
        TestedLoad,    // load; a failed load counts as a missing file
        ExistenceTest  // the path must name an existing regular file (links followed), then load;
                       // a file that does not parse counts as a file without "App"
    };

    enum class Status { Ok, NoFile, NoApp, NoCam1 };

    // Texts printed (standard output, no line end) when an access stops at a
    // missing piece; an empty text means silent.
    struct Messages {
        const char* noFile = "";
        const char* noApp = "";
        const char* noCam1 = "";
    };

    // One access: a fresh document that lives as long as this object.
    class Access {
    public:
        Access(const std::string& path, Opening opening);
        // Opens and, when it stops short of "cam1", prints the matching message.
        Access(const std::string& path, Opening opening, const Messages& messages);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

        Status GetStatus() const { return status; }
        bool Ok() const { return status == Status::Ok; }
        // True when the file parsed; only then can it be saved.
        bool Loaded() const { return loaded; }

        tinyxml2::XMLDocument& Document();
        tinyxml2::XMLElement* App() const { return app; }
        // Null unless the status is Ok.
        tinyxml2::XMLElement* Cam1() const { return cam1; }
        // First child of "cam1" with that name, or null.
        tinyxml2::XMLElement* Child(const char* name) const;
        // First child of "cam1" with that name, appended when missing; null without "cam1".
        tinyxml2::XMLElement* EnsureChild(const char* name);

        // Saves the whole document, indented, to the path it was loaded from.
        // Refuses (false) when the load failed. Goes through a temporary file
        // in the target's folder, synced and renamed over the target, so a
        // crash leaves either the old or the new file; a symbolic link is kept.
        bool Save();

        const std::string& Path() const { return path; }

    private:
        std::string path;
        std::unique_ptr<tinyxml2::XMLDocument> document;
        tinyxml2::XMLElement* app = nullptr;
        tinyxml2::XMLElement* cam1 = nullptr;
        Status status = Status::NoFile;
        bool loaded = false;
    };

    // Prints the message of a status other than Ok (no line end); returns status == Ok.
    static bool Report(Status status, const Messages& messages);

    // Existence test: an existing regular file, symbolic links followed.
    static bool IsRegularFile(const std::string& path);

    // First child of that name, or a new element of that name appended to the
    // parent; null when the parent is null.
    static tinyxml2::XMLElement* EnsureChild(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* parent,
                                             const char* name);

    // --- Value texts. Parsers return false and leave the target alone on failure.
    // Integer: like sscanf "%d" (leading blanks and sign, then digits; the rest
    // ignored: "12abc" -> 12, "1.9" -> 1); out-of-range values saturate.
    static bool ParseInt(const char* text, int& value);
    // Double: like sscanf "%lf".
    static bool ParseDouble(const char* text, double& value);
    // Boolean: an integer at the start (non-zero is true), else the whole text
    // equal to "true" or "false" in any letter case.
    static bool ParseBool(const char* text, bool& value);

    static std::string FormatInt(int value);        // "%d"
    static std::string FormatDouble(double value);  // "%.17g"
    static std::string FormatFloat(float value);    // "%.8g"
    static std::string FormatBool(bool value);      // "1" or "0"

    // --- Attribute readers: null element or missing/unparsable attribute leave
    // the target unchanged and return false.
    static bool ReadInt(const tinyxml2::XMLElement* element, const char* attribute, int& value);
    static bool ReadDouble(const tinyxml2::XMLElement* element, const char* attribute, double& value);
    // As ReadDouble, but a value that is not finite ("nan", "inf", "1e309") counts as one that does not parse.
    static bool ReadFiniteDouble(const tinyxml2::XMLElement* element, const char* attribute, double& value);
    static bool ReadFloat(const tinyxml2::XMLElement* element, const char* attribute, float& value);
    static bool ReadBool(const tinyxml2::XMLElement* element, const char* attribute, bool& value);
    static bool ReadText(const tinyxml2::XMLElement* element, const char* attribute, std::string& value);

    // --- Texts as the file keeps them. XML 1.0 cannot hold C0 controls other
    // than tab, LF and CR, U+FFFE, U+FFFF or bytes that are not UTF-8 (overlong
    // forms, surrogates and code points above U+10FFFF included): each such
    // character, and each byte that starts no well-formed sequence (as for the
    // texts sent to the controller), becomes U+FFFD. A NUL ends the text, as the
    // file's zero-terminated value would end it, and CR LF and a lone CR become
    // LF, as the file reads them back. So a kept text reads back as it is.
    // Returns `text` itself when it is kept as it is (no copy); otherwise fills
    // `kept` and returns it.
    static const std::string& KeptText(const std::string& text, std::string& kept);
    // The same rule in place; true when the text changed.
    static bool KeepText(std::string& text);

    // --- Attribute writers (created after the existing attributes when missing);
    // a null element is ignored. Every text goes through KeptText.
    static void WriteInt(tinyxml2::XMLElement* element, const char* attribute, int value);
    static void WriteDouble(tinyxml2::XMLElement* element, const char* attribute, double value);
    static void WriteFloat(tinyxml2::XMLElement* element, const char* attribute, float value);
    static void WriteBool(tinyxml2::XMLElement* element, const char* attribute, bool value);
    static void WriteText(tinyxml2::XMLElement* element, const char* attribute, const std::string& value);

    // --- The generic single-value writers (the vision task's and the detector's
    // WriteToConfig / WriteStringToConfig forward here).
    // A number into the child `element` of "cam1", creating the child when missing.
    static void WriteTaskValue(const std::string& path, const std::string& element, const char* attribute,
                               double value);
    // A text into "camera"; never creates "camera".
    static void WriteTaskString(const std::string& path, const char* attribute, const std::string& value);
    // A number into the child `element` of "cam1"; never creates the child.
    static void WriteDetectorValue(const std::string& path, const std::string& element, const char* attribute,
                                   double value);

    // A number into the existing child `element` of "cam1" (never created):
    // the common part of the component writers. `childMissing` is printed
    // (no line end) when the child is missing; a failed save prints
    // "<owner>: failed to persist value '<attribute>' into <path>" on standard error.
    static void WriteValueToExistingChild(const std::string& path, const std::string& element, const char* attribute,
                                          double value, const char* childMissing, const char* owner);
    // The failure line of a single-value writer.
    static void ReportSaveFailure(const char* owner, const char* attribute, const std::string& path);

    // The usual messages of the existence-test writers.
    static const Messages writerMessages;
};
