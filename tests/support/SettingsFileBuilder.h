// Builder of settings files for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Builds a "tessara.xml" for a test: root "App" holding "cam1" with the given
// children. Attribute values are written as given, so tests can also feed odd
// or malformed values.
class SettingsFileBuilder {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // A child element of "cam1" with attributes and optional inner XML.
    SettingsFileBuilder& Element(const std::string& name, const Attributes& attributes = {},
                                 const std::string& innerXml = "");
    // Raw XML placed inside "cam1" as it stands.
    SettingsFileBuilder& Raw(const std::string& xml);
    // Raw XML placed inside "App" after "cam1" (for example a second "cam1").
    SettingsFileBuilder& AfterCam1(const std::string& xml);
    // Leaves out "cam1" altogether.
    SettingsFileBuilder& WithoutCam1();

    std::string Xml() const;
    // Writes the file (default "tessara.xml" in the working directory); throws when it cannot.
    void Write(const std::string& path = "tessara.xml") const;

    // One element as XML text, for building inner content.
    static std::string ElementXml(const std::string& name, const Attributes& attributes,
                                  const std::string& innerXml = "");

private:
    std::string cam1Content;
    std::string afterCam1;
    bool withCam1 = true;
};
